// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/disc/imagewrite.h"
#include "ui/progressrun.h"

#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <string>

namespace splitmere {

class AllocationTableModel;

/// Writes the images on the thread it lives in; each row's result and the end arrive queued.
class ImageWorker : public QObject
{
    Q_OBJECT
public:
    ImageWorker(const std::atomic<bool>* cancel, CopyLive* live, std::atomic<std::int64_t>* total)
        : m_cancel(cancel)
        , m_live(live)
        , m_total(total)
    {
    }

public slots:
    void write(std::shared_ptr<const splitmere::ImageJob> job);

signals:
    void rowWritten(int row, const splitmere::CopyOutcome& outcome);
    /// result is null when error is set.
    void finished(
        std::exception_ptr error, std::shared_ptr<const splitmere::ImageRunResult> result);

private:
    const std::atomic<bool>* m_cancel;
    CopyLive* m_live;
    std::atomic<std::int64_t>* m_total;
};

/// File > Write disc images: the images written on a thread of their own, the progress dialog
/// polled from the bytes written, each row's outcome in the table's result column.
class ImageRun : public ProgressRun
{
    Q_OBJECT
public:
    ImageRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window);
    ~ImageRun() override;

    /// Starts job and shows the progress; the table must have its result column.
    void start(std::shared_ptr<const ImageJob> job);
    /// How the last run ended; null after an error.
    const ImageRunResult* result() const { return m_result.get(); }

signals:
    void finished(std::exception_ptr error);

private:
    void showProgress() override;
    void rowDone(int row, const CopyOutcome& outcome);
    void workerFinished(std::exception_ptr error, std::shared_ptr<const ImageRunResult> result);

    AllocationTableModel& m_model;
    ImageWorker* m_worker = nullptr;
    CopyLive m_live;
    std::atomic<std::int64_t> m_totalBytes { 0 };
    std::shared_ptr<const ImageRunResult> m_result;
};

/// What the window tells once the images are written: the failures, the groups moved on, the
/// index's problem; empty when there is nothing to tell.
QString ImageEndText(const ImageRunResult& result);

} // namespace splitmere

Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::ImageJob>)
Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::ImageRunResult>)
