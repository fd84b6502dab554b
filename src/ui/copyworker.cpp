// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copyworker.h"

namespace splitmere {

// Runs one copy from start to end, emitting each row's outcome as it comes. An exception is caught
// into error and leaves result null, so finished() is emitted once on either path.
void CopyWorker::copy(std::shared_ptr<const CopyJob> job)
{
    std::exception_ptr error;
    std::shared_ptr<DestinationCopyResult> result;
    try {
        CopyOptions options;
        options.cancel = m_cancel;
        options.live = m_live;
        VerifyOptions verify;
        verify.cancel = m_cancel;
        result = std::make_shared<DestinationCopyResult>(CopyToDestination(
            *job, options,
            [this](int row, const CopyOutcome& outcome) { emit rowCopied(row, outcome); }, verify));
    } catch (...) {
        error = std::current_exception();
    }
    emit finished(error, result);
}

} // namespace splitmere
