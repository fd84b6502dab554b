// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/jobs/destinationcopy.h"
#include "core/jobs/runs.h"

#include <QObject>
#include <atomic>
#include <exception>
#include <memory>

namespace splitmere {

/// Copies the groups on the thread it lives in; each row's result and the end arrive queued.
class CopyWorker : public QObject
{
    Q_OBJECT
public:
    CopyWorker(const std::atomic<bool>* cancel, CopyLive* live)
        : m_cancel(cancel)
        , m_live(live)
    {
    }

public slots:
    void copy(std::shared_ptr<const splitmere::DestinationCopy> job);

signals:
    void rowCopied(int row, const splitmere::CopyOutcome& outcome);
    /// report is null when error is set.
    void finished(std::exception_ptr error, std::shared_ptr<const splitmere::CopyReport> report);

private:
    const std::atomic<bool>* m_cancel;
    CopyLive* m_live;
};

} // namespace splitmere

Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::DestinationCopy>)
Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::CopyReport>)
Q_DECLARE_METATYPE(splitmere::CopyOutcome)
Q_DECLARE_METATYPE(std::exception_ptr)
