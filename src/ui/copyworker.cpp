// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copyworker.h"

namespace splitmere {

// Runs one copy to its end on the worker's own thread. An exception must not leave the slot, so it
// travels in finished, emitted once per job on either path.
void CopyWorker::copy(std::shared_ptr<const DestinationCopy> job)
{
    std::exception_ptr error;
    std::shared_ptr<CopyReport> report;
    try {
        const CopyObserver observer {
            [this](int row, const CopyOutcome& outcome) { emit rowCopied(row, outcome); }, m_live
        };
        report = std::make_shared<CopyReport>(RunCopy(*job, observer, m_cancel));
    } catch (...) {
        error = std::current_exception();
    }
    emit finished(error, report);
}

} // namespace splitmere
