// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/exclusion.h"
#include "core/fs/fd.h"
#include "core/fs/volumedir.h"
#include "core/model/folders.h"
#include "core/model/outcome.h"
#include "core/model/plan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// Compares the real folders (symlinks and .. resolved, whole components) of source and
/// destination, then the folders themselves, so that a bind mount of the source is seen too; a
/// destination not made yet is judged by its nearest folder that exists. Makes nothing.
DestinationVerdict CheckDestination(std::string_view source, std::string_view destination);

/// Running figures of a copy in progress, written by the copy and polled by the window.
struct CopyLive
{
    std::atomic<std::int64_t> bytesDone { 0 };
    std::atomic<std::int64_t> filesDone { 0 };
    std::mutex pathMutex;
    std::string currentPath;
};

struct CopyOptions
{
    /// Threads copying files while one more walks the tree; 0: the walking thread copies alone.
    int threads = 2;
    const std::atomic<bool>* cancel = nullptr;
    CopyLive* live = nullptr;
    /// Deepest level carried, the source folder at 1: what the survey did not measure is not
    /// carried, and a row that meets it fails.
    std::int64_t maxDepth = DefaultMaxDepth;
    /// Writes SPLITMERE.SHA256 at the top of each numbered folder once all its rows are copied,
    /// hashed from the bytes as they are written; a row whose source holds that name fails.
    bool manifest = false;
    /// Bytes a numbered folder may hold; 0: not checked. A row that would take its folder past it,
    /// counting what the folder already holds outside this plan, fails without writing more.
    std::int64_t splitLimitBytes = 0;
    /// Directory N may hold volumeLimitBytes[N - 1], the last entry for every later folder, in
    /// place of splitLimitBytes; empty: splitLimitBytes for every folder.
    std::vector<std::int64_t> volumeLimitBytes {};
    /// The source folder as the survey opened it: the copy reads that folder only, and fails every
    /// row when another stands at sourceRoot now. None: whatever sourceRoot names.
    std::optional<FolderIdentity> sourceIdentity {};
    /// Folders on another file system than the one holding them (mount points) are neither
    /// measured nor copied, as a survey that stayed on the source's file system left them out.
    bool oneFileSystem = false;
    /// Entries these patterns match (on their paths below the source folder) are neither measured
    /// nor copied, as the survey left them out.
    Exclusion exclusion {};
    /// The other names of a file in a numbered folder are made links of its first name there
    /// (where the target holds links), bringing no bytes.
    bool hardLinks = false;
    /// Called with each folder's path on the thread walking it and each file's path on the thread
    /// copying it, before the copy; tests make it throw to see a failure fail its row.
    std::function<void(std::string_view path)> entryHook {};
};

/// One group row as the copy needs it, taken from the plan before the copy starts.
struct CopyRow
{
    int row = 0; // the table row it shows in
    std::string groupPath; // relative, ending in '/'; empty for the root files row
    GroupKind kind = GroupKind::Subtree;
    std::int64_t folder = 0; // 1.., UnallocatedFolder or TooLargeFolder
    std::int64_t bytes = 0;
    /// FileRun: the first and last file of the run, in FileNameLess order ({} so that rows
    /// written without them stay short).
    std::string firstName {};
    std::string lastName {};

    /// A row without a numbered folder is never made nor copied.
    bool hasFolder() const { return HasFolder(folder); }
};

/// The plan's rows, table row 1 first.
std::vector<CopyRow> CopyRowsOf(const Plan& plan);

/// Sum of the bytes of the rows that are copied.
std::int64_t CopyTotalBytes(const std::vector<CopyRow>& rows);

CopyRowPaths RowPathsOf(
    const CopyRow& row, std::string_view sourceRoot, std::string_view destination);

inline constexpr std::string_view NoFolderReason = "no numbered folder holds this row";
inline constexpr std::string_view SourceReplacedReason
    = "the source folder was replaced since the survey; survey it again";

/// Copies every row's group into its numbered folder below destination, rows top to bottom, and
/// reports each row's result text as the row finishes. sourceRoot is the surveyed folder.
/// A row is reported copied only when every entry arrived and its data reached the device; a
/// failing entry fails its row while the rest is still copied. Cancel abandons the file in hand,
/// fails the row in work and reports nothing for the rows after it. Expects PrepareProcess() to
/// have run, so that an oversized write fails its row instead of ending the process.
void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    std::string_view destination, const CopyOptions& options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone);

/// As above, below a destination the caller opened once.
void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    const DestinationDir& destination, const CopyOptions& options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone);

} // namespace splitmere
