// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/copytext.h"

#include "core/model/folders.h"

namespace splitmere {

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

} // namespace splitmere
