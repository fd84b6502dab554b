// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/text/copytext.h"
#include "ui/copyworker.h"
#include "ui/progressrun.h"

#include <QElapsedTimer>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace splitmere {

class AllocationTableModel;

/// The window's copy, one at a time on a thread of its own: the progress dialog polled from the
/// live figures, each finished row's outcome written into the table's result column in place.
class CopyRun : public ProgressRun
{
    Q_OBJECT
public:
    CopyRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window);
    ~CopyRun() override;

    /// Starts job and shows the progress; the table must have its result column.
    void start(std::shared_ptr<const DestinationCopy> job);
    /// Disk work before a copy (the destination's file system and index, the source's names):
    /// runs work on the copy's thread, the progress saying what with Cancel live, then hides the
    /// progress and calls done on the window's thread (never after stop()).
    void check(const QString& what, std::function<void(const std::atomic<bool>& cancel)> work,
        std::function<void(bool cancelled, std::exception_ptr error)> done);
    /// Runs first in every check, on the copy's thread: tests hold the disk work there.
    void setCheckHook(std::function<void()> hook) { m_checkHook = std::move(hook); }
    /// How the last copy ended beyond its rows: the volumes read back, the index; null after an
    /// error.
    const CopyReport* result() const { return m_result.get(); }
    /// What the last copy did, in one line; empty when it ended at an error.
    const QString& summary() const { return m_summary; }

signals:
    /// Row 1 has its result.
    void firstRowDone();
    /// The copy worked through its rows, was cancelled or stopped at error (null when none).
    void finished(std::exception_ptr error);

private:
    void showProgress() override;
    void rowDone(int row, const CopyOutcome& outcome);
    void workerFinished(std::exception_ptr error, std::shared_ptr<const CopyReport> result);
    CopyTally tally(const CopyReport& report) const;

    AllocationTableModel& m_model;
    CopyWorker* m_worker = nullptr;
    CopyLive m_live;
    std::vector<CopyRow> m_rows; // the rows it copies
    std::set<int> m_failedRows;
    std::map<int, CopyOutcome> m_outcomes; // by row, as reported
    QElapsedTimer m_clock;
    QString m_summary;
    std::shared_ptr<const CopyReport> m_result;
    std::int64_t m_totalBytes = 0;
    QString m_checking; // what the check in work reads; empty while copying
    std::function<void()> m_checkHook;
};

} // namespace splitmere
