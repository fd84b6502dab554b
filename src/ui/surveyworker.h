// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/survey/directorylisting.h"
#include "core/survey/scan.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace splitmere {

/// What a walk hands back to the window: the unsorted listing and the totals, or the error.
struct SurveyOutcome
{
    DirectoryListing listing;
    ScanResult result;
    std::exception_ptr error;
};

/// Walks a source folder on the thread it lives in; the window polls live and gets one queued
/// walked() at the end.
class SurveyWorker : public QObject
{
    Q_OBJECT
public:
    SurveyWorker(const std::atomic<bool>* cancel, ScanLive* live)
        : m_cancel(cancel)
        , m_live(live)
    {
    }

public slots:
    void walk(const QByteArray& folderText, bool oneFileSystem = false,
        const std::vector<std::string>& exclude = {}, bool hardLinks = false);

signals:
    void walked(std::shared_ptr<splitmere::SurveyOutcome> outcome);

private:
    const std::atomic<bool>* m_cancel;
    ScanLive* m_live;
};

} // namespace splitmere

Q_DECLARE_METATYPE(std::shared_ptr<splitmere::SurveyOutcome>)
