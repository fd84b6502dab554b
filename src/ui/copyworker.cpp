#include "ui/copyworker.h"

namespace splitmere {

void CopyWorker::copy(std::shared_ptr<const CopyJob> job)
{
    std::exception_ptr error;
    try {
        CopyOptions options;
        options.cancel = m_cancel;
        options.live = m_live;
        options.splitLimitBytes = job->splitLimitBytes;
        CopyGroups(job->rows, job->sourceRoot, job->destination, options,
            [this](int row, const CopyOutcome& outcome) { emit rowCopied(row, outcome); });
    } catch (...) {
        error = std::current_exception();
    }
    emit finished(error);
}

} // namespace splitmere
