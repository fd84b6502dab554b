// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/outcome.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace splitmere {

/// What a refused destination is told.
inline constexpr std::string_view SameFolderMessage = "Cannot copy to the same directory";
inline constexpr std::string_view InsideSourceMessage
    = "Cannot have destination as a sub-directory of the Source!";

/// SameFolderMessage or InsideSourceMessage; empty when the verdict accepts the destination.
std::string_view RefusalText(DestinationVerdict verdict);

std::string CopiedText(const CopyRowPaths& paths);
std::string NotCopiedText(const CopyRowPaths& paths);

inline constexpr std::string_view CancelledText = "Not copied: cancelled";

/// The row's result cell: CopiedText when copied, CancelledText when a cancel stopped it before
/// it was done, NotCopiedText otherwise.
std::string ResultText(const CopyOutcome& outcome);

/// "Directory 2: no manifest: 1 row failed".
std::string NoManifestText(int volume, int failedRows);

/// What a finished copy did, for its summary.
struct CopyTally
{
    std::int64_t folders = 0; // numbered folders the copy had rows for
    std::int64_t foldersCopied = 0; // of them, those whose every row was copied
    std::int64_t rowsFailed = 0;
    std::int64_t rowsCancelled = 0;
    std::int64_t rowsNotCopied = 0; // rows without a numbered folder
    std::int64_t volumesWithoutManifest = 0;
    std::int64_t bytes = 0;
    double seconds = 0;
};

/// "Copied 7 of 8 folders: 1 row failed, 1 volume has no manifest. 3.20 GB in 0:01:12, 45.51
/// MB/s."
std::string CopySummaryText(const CopyTally& tally, std::string_view decimalSeparator = ".");

/// Follows a numbered folder's label when IndexCheck::overfilled names it.
inline constexpr std::string_view OverfilledText
    = " holds files of the old plan that, with this plan's, pass the split size: its rows are not "
      "copied; remove them or copy into an empty folder";

} // namespace splitmere
