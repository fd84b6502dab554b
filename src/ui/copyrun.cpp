// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copyrun.h"

#include "core/text/copytext.h"
#include "ui/allocationtablemodel.h"
#include "ui/bytestext.h"
#include "ui/verifyrun.h"

#include <mutex>

namespace splitmere {

// Runs a copy, or a check that precedes one, on a worker and shows its progress and results in the
// allocation table. check() and start() both reset their state, call begin() and post the work as
// a queued call; the ends come back to this object, where end() decides whether they still count.
// During a copy each row's outcome arrives in rowDone(), and workerFinished() adds the rows never
// reached, the read-back results and the summary. The live figures are shared with the worker,
// with a mutex for the path.
CopyRun::CopyRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window)
    : ProgressRun(std::move(decimalSeparator), QStringLiteral("Copying — Splitmere"),
        QStringLiteral("CopyProgress"), window)
    , m_model(model)
{
    // A queued signal can carry an argument only if Qt's metatype system knows its type.
    qRegisterMetaType<std::shared_ptr<const DestinationCopy>>();
    qRegisterMetaType<std::shared_ptr<const CopyReport>>();
    qRegisterMetaType<std::exception_ptr>();
    m_worker = new CopyWorker(&m_cancel, &m_live);
    adopt(m_worker);
    connect(m_worker, &CopyWorker::rowCopied, this, &CopyRun::rowDone);
    connect(m_worker, &CopyWorker::finished, this, &CopyRun::workerFinished);
}

// Stops the run here, before the members of this class are destroyed.
CopyRun::~CopyRun() { stop(); }

void CopyRun::check(const QString& what, std::function<void(const std::atomic<bool>& cancel)> work,
    std::function<void(bool cancelled, std::exception_ptr error)> done)
{
    // A text that is not empty makes showProgress() show this step instead of byte figures.
    m_checking = what;
    begin();
    // The outcome comes back queued to this object: a run stopped and destroyed meanwhile drops
    // it with the object.
    QMetaObject::invokeMethod(
        m_worker,
        [this, work = std::move(work), done = std::move(done), hook = m_checkHook]() mutable {
            // An exception must not escape into the worker's event loop, so it is caught and
            // handed to done as a pointer, null when the work succeeded. The hook runs inside the
            // same guard.
            std::exception_ptr error;
            try {
                if (hook)
                    hook();
                work(m_cancel);
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                this,
                [this, done = std::move(done), error] {
                    // Cleared before done runs, so that a run begun from there does not find the
                    // old step's text. When end() returns false, done is not called at all.
                    m_checking.clear();
                    if (end())
                        done(cancelled(), error);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CopyRun::start(std::shared_ptr<const DestinationCopy> job)
{
    // The rows and the total are taken from the job before it is moved into the queued call below.
    // Results and counters of an earlier run are cleared before begin(), so they cannot show up as
    // this copy's progress.
    m_checking.clear();
    m_rows = job->rowsToCopy();
    m_totalBytes = CopyTotalBytes(m_rows);
    m_failedRows.clear();
    m_outcomes.clear();
    m_summary.clear();
    m_clock.start();
    m_result.reset();
    m_live.bytesDone = 0;
    m_live.filesDone = 0;
    {
        // The path is a string the worker may be replacing, so unlike the atomic counters it needs
        // the lock.
        std::lock_guard lock(m_live.pathMutex);
        m_live.currentPath.clear();
    }
    begin();
    // The queued call holds a share of the job, which keeps it alive until the worker gets to it.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, job = std::move(job)] { worker->copy(job); },
        Qt::QueuedConnection);
}

void CopyRun::showProgress()
{
    if (!m_checking.isEmpty()) {
        progress()->showStep(m_checking);
        return;
    }
    std::string path;
    {
        // Held just long enough to copy the path, so drawing the figures does not hold up the
        // worker.
        std::lock_guard lock(m_live.pathMutex);
        path = m_live.currentPath;
    }
    showFigures(QStringLiteral("Copied"), m_live.bytesDone.load(std::memory_order_relaxed),
        m_totalBytes, m_live.filesDone.load(std::memory_order_relaxed), path);
}

void CopyRun::rowDone(int row, const CopyOutcome& outcome)
{
    const AllocationTable& table = m_model.table();
    // An outcome can arrive after a stop, or for a table that no longer has the row or the result
    // columns; it is dropped then. Rows to copy start at 1.
    if (stopped() || row <= 0 || row >= table.rowCount() || table.colCount() < 5)
        return;
    if (!outcome.copied())
        m_failedRows.insert(row);
    m_outcomes[row] = outcome;
    QStringList notes;
    // The reason is noted for a row that was not copied, while warnings are shown for copied rows
    // too.
    if (!outcome.reason.empty() && !outcome.copied())
        notes << FromBytes(outcome.path + ": " + outcome.reason);
    for (const std::string& warning : outcome.warnings)
        notes << FromBytes(warning);
    const QString reason = notes.join(QLatin1Char('\n'));
    m_model.setResult(row, ResultText(outcome), reason, !outcome.copied());
    // The window fits its columns once row 1 is done, before row 2 shows its result.
    if (row == 1)
        emit firstRowDone();
}

void CopyRun::workerFinished(std::exception_ptr error, std::shared_ptr<const CopyReport> result)
{
    if (!end())
        return;
    // Rows a cancel kept the copy from reaching say so, rather than keeping an empty cell.
    const AllocationTable& table = m_model.table();
    if (result && table.colCount() >= 5) {
        for (const auto& [row, outcome] : result->unreached)
            if (row < table.rowCount())
                m_model.setResult(row, ResultText(outcome),
                    FromBytes(outcome.path + ": " + outcome.reason), true);
    }
    // The volumes copied again show how they read back, except on rows whose copy failed.
    if (result && result->verified && table.colCount() >= 5)
        ShowVolumeResults(m_model, m_rows, *result->verified, m_failedRows);
    if (result) {
        // Recorded before tally() runs, so that unreached rows are counted, even when the table
        // was too narrow to show them.
        for (const auto& [row, outcome] : result->unreached)
            m_outcomes[row] = outcome;
        m_summary = FromBytes(CopySummaryText(tally(*result), decimalSeparator()));
    }
    // Stored before the signal, so whoever handles finished() finds the result in place; it is
    // null when the worker delivered none.
    m_result = std::move(result);
    emit finished(error);
}

CopyTally CopyRun::tally(const CopyReport& report) const
{
    CopyTally tally;
    std::map<std::int64_t, bool> folders; // whether every row of the folder was copied
    for (const CopyRow& row : m_rows) {
        // A row without any outcome adds to none of the row counts, yet it keeps its folder from
        // counting as copied.
        const auto outcome = m_outcomes.find(row.row);
        const bool copied = outcome != m_outcomes.end() && outcome->second.copied();
        if (row.folder > 0) {
            // The first row of a folder starts it at true and each row can only lower it: copied,
            // failed, copied gives true, false, false. Rows with folder 0 or below belong to no
            // folder count.
            auto [folder, added] = folders.try_emplace(row.folder, true);
            folder->second = folder->second && copied;
        }
        if (copied || outcome == m_outcomes.end())
            continue;
        // The status is tested before the reason, so a failed row counts as failed whatever its
        // reason says.
        if (outcome->second.status == CopyStatus::Failed)
            ++tally.rowsFailed;
        else if (outcome->second.reason == CancelledReason)
            ++tally.rowsCancelled;
        else
            ++tally.rowsNotCopied;
    }
    tally.folders = static_cast<std::int64_t>(folders.size());
    // Adds 1 for each folder whose rows were all copied; with 3 folders and one failed row the
    // count is 2.
    for (const auto& [folder, copied] : folders)
        tally.foldersCopied += copied;
    tally.volumesWithoutManifest = static_cast<std::int64_t>(report.withoutManifest.size());
    tally.bytes = m_live.bytesDone.load(std::memory_order_relaxed);
    // Measured from start(), so the time spent in check() is left out.
    tally.seconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
    return tally;
}

} // namespace splitmere
