#pragma once

#include "core/copy/copy.h"
#include "ui/copyprogressdialog.h"
#include "ui/copyworker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace splitmere {

class AllocationTableModel;

/// The window's copy, one at a time on a thread of its own: the progress dialog polled from the
/// live figures, each finished row's outcome written into the table's result column in place.
class CopyRun : public QObject
{
    Q_OBJECT
public:
    CopyRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window);
    ~CopyRun() override;

    /// Starts job and shows the progress; the table must have its result column.
    void start(std::shared_ptr<const CopyJob> job);
    /// What the progress dialog's Cancel does: the copy stops at once.
    void cancel();
    /// Ends the copy and its thread for good; nothing more is shown or reported.
    void stop();
    bool running() const { return m_running; }
    CopyProgressDialog* progress() const { return m_progress; }
    /// How the last copy ended beyond its rows: the volumes read back, the index; null after an
    /// error.
    const DestinationCopyResult* result() const { return m_result.get(); }

signals:
    /// Row 1 has its result.
    void firstRowDone();
    /// The copy worked through its rows, was cancelled or stopped at error (null when none).
    void finished(std::exception_ptr error);

private:
    void showProgress();
    void rowDone(int row, const CopyOutcome& outcome);
    void workerFinished(
        std::exception_ptr error, std::shared_ptr<const DestinationCopyResult> result);

    AllocationTableModel& m_model;
    std::string m_decimalSeparator;
    QWidget* m_window;
    QThread m_thread;
    CopyWorker* m_worker = nullptr;
    std::atomic<bool> m_cancel { false };
    CopyLive m_live;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<CopyProgressDialog> m_progress;
    std::shared_ptr<const CopyJob> m_job; // the copy in work
    std::vector<CopyRow> m_rows; // the rows it copies
    std::set<int> m_failedRows;
    std::shared_ptr<const DestinationCopyResult> m_result;
    std::int64_t m_totalBytes = 0;
    int m_reachedRow = 0; // the last row it reported
    bool m_running = false;
    bool m_stopped = false;
};

} // namespace splitmere
