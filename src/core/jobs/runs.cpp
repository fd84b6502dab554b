// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/runs.h"

#include "core/jobs/imagejob.h"

#include <set>

namespace splitmere {

CopyReport RunCopy(
    const DestinationCopy& copy, const CopyObserver& observer, const std::atomic<bool>* cancel)
{
    CopyOptions options;
    options.cancel = cancel;
    options.live = observer.live;
    VerifyOptions verify;
    verify.cancel = cancel;
    std::set<int> reported;
    CopyReport report;
    // Assigns the base part alone, so unreached stays empty unless the code after a cancel fills
    // it.
    static_cast<DestinationCopyResult&>(report) = CopyToDestination(
        copy, options,
        [&](int row, const CopyOutcome& outcome) {
            // Noted even when no rowDone is set; otherwise a cancelled run would list finished
            // rows as unreached.
            reported.insert(row);
            if (observer.rowDone)
                observer.rowDone(row, outcome);
        },
        verify);
    if (!report.cancelled)
        return report;
    // The rows to copy less those reported: with rows 1 to 4 and a cancel after 1 and 3 were
    // reported, unreached gets 2 and 4.
    for (const CopyRow& row : copy.rowsToCopy()) {
        if (reported.count(row.row))
            continue;
        CopyOutcome outcome;
        outcome.paths = RowPathsOf(row, copy.sourceRoot, copy.destination);
        outcome.reason = CancelledReason;
        outcome.path = outcome.paths.source;
        report.unreached.emplace_back(row.row, std::move(outcome));
    }
    return report;
}

// Goes through VerifyFoldersAndImages, so the destination's disc images are read back along with
// its folders.
VerifyReport RunVerify(const std::string& destination, const std::vector<int>& volumes,
    VerifyLive* live, const std::atomic<bool>* cancel)
{
    VerifyOptions options;
    options.cancel = cancel;
    options.live = live;
    return VerifyFoldersAndImages(destination, volumes, options);
}

} // namespace splitmere
