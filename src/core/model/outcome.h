// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

enum class DestinationVerdict { Accepted, SameFolder, InsideSource };

/// The paths of one row, as its result text shows them. Parts are joined with one '/' (none
/// added after a base that already ends in '/', such as "/"), and a group path's trailing '/' is
/// dropped. A root row reads the source folder's own files into the allocated folder itself. A row
/// without a folder keeps the paths its label would give, though nothing is made for it.
struct CopyRowPaths
{
    std::string allocatedFolder; // destination/label
    std::string source; // sourceRoot/groupPath, or sourceRoot (no trailing '/') on a root row
    std::string destination; // destination/label/groupPath, or the allocated folder on a root row
};

enum class CopyStatus { Copied, Failed, NotCopied };

/// How one row's copy ended. Failed: something went wrong at path; NotCopied: the row has no
/// numbered folder, or a cancel stopped it.
struct CopyOutcome
{
    CopyStatus status = CopyStatus::NotCopied;
    CopyRowPaths paths;
    /// The system's error text, or a short text of our own; empty when copied.
    std::string reason;
    /// Where the first failure happened.
    std::string path;
    /// What went wrong without failing the row.
    std::vector<std::string> warnings;

    bool copied() const { return status == CopyStatus::Copied; }
};

/// The reason of a row that a cancel stopped before it was done.
inline constexpr std::string_view CancelledReason = "cancelled";

} // namespace splitmere
