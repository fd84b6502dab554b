#include "ui/copyrun.h"

#include "core/pipeline/splitsession.h"
#include "core/survey/sizetext.h"
#include "ui/allocationtablemodel.h"
#include "ui/verifyrun.h"

#include <QPushButton>
#include <algorithm>
#include <mutex>
#include <optional>

namespace splitmere {

namespace {

    QString FromBytes(const std::string& text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

} // namespace

CopyRun::CopyRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window)
    : QObject(window)
    , m_model(model)
    , m_decimalSeparator(std::move(decimalSeparator))
    , m_window(window)
{
    qRegisterMetaType<std::shared_ptr<const CopyJob>>();
    qRegisterMetaType<std::shared_ptr<const DestinationCopyResult>>();
    qRegisterMetaType<std::exception_ptr>();
    m_worker = new CopyWorker(&m_cancel, &m_live);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CopyWorker::rowCopied, this, &CopyRun::rowDone);
    connect(m_worker, &CopyWorker::finished, this, &CopyRun::workerFinished);
    m_thread.setObjectName(QStringLiteral("copy"));
    m_thread.start();
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CopyRun::showProgress);
}

CopyRun::~CopyRun() { stop(); }

void CopyRun::start(std::shared_ptr<const CopyJob> job)
{
    m_rows = job->rowsToCopy();
    m_totalBytes = CopyTotalBytes(m_rows);
    m_job = job;
    m_failedRows.clear();
    m_result.reset();
    m_reachedRow = 0;
    m_live.bytesDone = 0;
    m_live.filesDone = 0;
    {
        std::lock_guard lock(m_live.pathMutex);
        m_live.currentPath.clear();
    }
    m_cancel = false;
    m_running = true;
    if (!m_progress) {
        m_progress = new CopyProgressDialog(m_window);
        connect(m_progress, &CopyProgressDialog::canceled, this, &CopyRun::cancel);
    }
    m_progress->cancelButton()->setEnabled(true);
    m_progress->show();
    m_clock.start();
    showProgress();
    m_timer.start();
    QMetaObject::invokeMethod(m_worker, "copy", Qt::QueuedConnection,
        Q_ARG(std::shared_ptr<const splitmere::CopyJob>, std::move(job)));
}

void CopyRun::cancel()
{
    m_cancel = true;
    if (m_progress && m_running)
        m_progress->showCancelling();
}

void CopyRun::stop()
{
    // Nothing is half-written by stopping: the copy renames a file into place only when it is
    // whole.
    m_stopped = true;
    m_timer.stop();
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
    if (m_progress)
        m_progress->hide();
}

void CopyRun::showProgress()
{
    if (!m_progress || m_cancel)
        return;
    const std::int64_t done = m_live.bytesDone.load(std::memory_order_relaxed);
    const std::int64_t files = m_live.filesDone.load(std::memory_order_relaxed);
    std::string path;
    {
        std::lock_guard lock(m_live.pathMutex);
        path = m_live.currentPath;
    }
    const std::int64_t total = std::max<std::int64_t>(m_totalBytes, 1);
    QString left = QStringLiteral("estimating");
    if (const std::optional<double> secondsLeft
        = CopySecondsLeft(static_cast<double>(m_clock.elapsed()) / 1000.0, done, m_totalBytes)) {
        const auto seconds = static_cast<qint64>(*secondsLeft);
        left = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    m_progress->showProgress(QStringLiteral("Copied %1 of %2")
                                 .arg(FromBytes(FormatSize(done, m_decimalSeparator)),
                                     FromBytes(FormatSize(m_totalBytes, m_decimalSeparator))),
        files, FromBytes(path), left,
        static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
}

void CopyRun::rowDone(int row, const CopyOutcome& outcome)
{
    const AllocationTable& table = m_model.table();
    if (m_stopped || row <= 0 || row >= table.rowCount() || table.colCount() < 5)
        return;
    m_reachedRow = std::max(m_reachedRow, row);
    if (!outcome.copied())
        m_failedRows.insert(row);
    QString reason;
    if (!outcome.reason.empty() && !outcome.copied())
        reason = FromBytes(outcome.path + ": " + outcome.reason);
    m_model.setResult(row, ResultText(outcome), reason);
    // The window fits its columns once row 1 is done, before row 2 shows its result.
    if (row == 1)
        emit firstRowDone();
}

void CopyRun::workerFinished(
    std::exception_ptr error, std::shared_ptr<const DestinationCopyResult> result)
{
    m_timer.stop();
    m_running = false;
    if (m_progress)
        m_progress->hide();
    if (m_stopped)
        return;
    // Rows a cancel kept the copy from reaching say so, rather than keeping an empty cell.
    const AllocationTable& table = m_model.table();
    if (m_cancel && m_job && table.colCount() >= 5) {
        for (const CopyRow& row : m_rows) {
            if (row.row <= m_reachedRow || row.row >= table.rowCount())
                continue;
            CopyOutcome outcome;
            outcome.paths = RowPathsOf(row, m_job->sourceRoot, m_job->destination);
            outcome.reason = CancelledReason;
            outcome.path = outcome.paths.source;
            m_model.setResult(
                row.row, ResultText(outcome), FromBytes(outcome.path + ": " + outcome.reason));
        }
    }
    // The volumes copied again show how they read back, except on rows whose copy failed.
    if (result && result->verified && table.colCount() >= 5)
        ShowVolumeResults(m_model, m_rows, *result->verified, m_failedRows);
    m_result = std::move(result);
    m_job.reset();
    emit finished(error);
}

} // namespace splitmere
