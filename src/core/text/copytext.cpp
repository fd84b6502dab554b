// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/copytext.h"

#include "core/model/folders.h"
#include "core/text/figuretext.h"

namespace splitmere {

// Turns the verdicts, row outcomes and totals of a copy into the sentences shown for them. A row's
// result picks between the copied, cancelled and failed wording, and the summary joins the problem
// counts, size, time and rate into one line. The functions keep no state, so they can be called in
// any order.
std::string_view RefusalText(DestinationVerdict verdict)
{
    switch (verdict) {
    case DestinationVerdict::SameFolder:
        return SameFolderMessage;
    case DestinationVerdict::InsideSource:
        return InsideSourceMessage;
    case DestinationVerdict::Accepted:
        break;
    }
    return {};
}

std::string CopiedText(const CopyRowPaths& paths)
{
    return "Directory Copied " + paths.source + " to " + paths.destination;
}

std::string NotCopiedText(const CopyRowPaths& paths)
{
    return "Error:Could Not Copy directory " + paths.source + " to " + paths.destination;
}

std::string ResultText(const CopyOutcome& outcome)
{
    if (outcome.copied())
        return CopiedText(outcome.paths);
    // A row the cancel stopped did not fail: its text must not read as a failure's.
    if (outcome.status == CopyStatus::NotCopied && outcome.reason == CancelledReason)
        return std::string(CancelledText);
    return NotCopiedText(outcome.paths);
}

std::string NoManifestText(int volume, int failedRows)
{
    return FolderLabel(volume) + ": no manifest: " + std::to_string(failedRows)
        + (failedRows == 1 ? " row failed" : " rows failed");
}

namespace {

    // Appends one problem to the list. An empty text means this is the first, which takes the
    // colon; later ones take a comma: 1 failed and 2 cancelled give ": 1 row failed, 2 rows
    // cancelled".
    void AddCount(
        std::string& text, std::int64_t count, std::string_view one, std::string_view many)
    {
        // A zero count leaves the text untouched, so a copy without problems shows no colon.
        if (count <= 0)
            return;
        text += text.empty() ? ": " : ", ";
        text += CountText(count, one, many);
    }

} // namespace

std::string CopySummaryText(const CopyTally& tally, std::string_view decimalSeparator)
{
    // Collected apart because AddCount recognizes the first problem by the text still being empty.
    std::string problems;
    AddCount(problems, tally.rowsFailed, "row failed", "rows failed");
    AddCount(problems, tally.rowsCancelled, "row cancelled", "rows cancelled");
    AddCount(problems, tally.rowsNotCopied, "row has no folder", "rows have no folder");
    AddCount(problems, tally.volumesWithoutManifest, "volume has no manifest",
        "volumes have no manifest");
    // The plural follows the total, not the copied count: "Copied 1 of 8 folders".
    std::string text = "Copied " + std::to_string(tally.foldersCopied) + " of "
        + std::to_string(tally.folders) + (tally.folders == 1 ? " folder" : " folders") + problems
        + ". " + FormatSize(tally.bytes, decimalSeparator) + " in " + DurationText(tally.seconds);
    // Guards the division; without a measured time the rate is left out. It uses the unrounded
    // seconds, so a copy of 0.4 s shows 0:00:00 and still has a rate.
    if (tally.seconds > 0) {
        const auto rate
            = static_cast<std::int64_t>(static_cast<double>(tally.bytes) / tally.seconds);
        text += ", " + FormatSize(rate, decimalSeparator) + "/s";
    }
    return text + ".";
}

} // namespace splitmere
