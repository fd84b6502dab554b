// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/exclusion.h"
#include "core/model/folders.h"
#include "core/survey/directorylisting.h"
#include "core/survey/hardlinks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace splitmere {

/// The survey totals as the window keeps them.
struct SurveyTotals
{
    std::int64_t TotalSize = 0;
    std::int64_t FileCount = 0;
    std::int64_t FolderCount = 0;
    std::int64_t Depth = 0;
    std::int64_t MaxDepth = 0;
};

/// Running figures of a walk in progress: reset when the walk starts, then updated every few
/// folders and at the end, so the window can poll them while it waits.
struct ScanLive
{
    std::atomic<std::int64_t> totalSize { 0 };
    std::atomic<std::int64_t> fileCount { 0 };
    std::atomic<std::int64_t> folderCount { -1 };
};

struct ScanOptions
{
    /// Walking threads. Above 1, the walk adds more (up to 8) while it waits on the disk.
    int threads = 2;
    std::int64_t maxDepth = DefaultMaxDepth;
    const std::atomic<bool>* cancel = nullptr;
    ScanLive* live = nullptr;
    /// Batch the file stats of big folders (and of every folder while the walk waits on the disk)
    /// through io_uring; the walk falls back to fstatat by itself when the kernel or a sandbox
    /// refuses io_uring.
    bool useIoUring = true;
    /// Folders with at least this many names to stat always use the ring; 0 leaves it to the walk,
    /// which measures whether the ring pays.
    std::size_t ringMinBatch = 0;
    /// Folder handles kept open for sub-folders still to be walked; 0 derives it from the fd limit.
    /// Past it, sub-folders are reopened from the source folder down, one level at a time.
    int maxOpenFolders = 0;
    /// Called on the walking thread with each folder's path, once the folder is open; tests make
    /// it throw to see a failure reach the caller.
    std::function<void(std::string_view folderPath)> folderHook {};
    /// Keeps per folder the bytes its files add to a volume manifest (ManifestBytesOf).
    bool manifestBytes = false;
    /// Folders on another file system than the source folder's (mount points) are not entered:
    /// left out with all they hold, and counted. Costs one statx per folder.
    bool oneFileSystem = false;
    /// Entries these patterns match are left out with all they hold: not listed nor counted in
    /// the totals, but counted apart. Without patterns the walk matches nothing.
    Exclusion exclusion {};
    /// Keeps the names of regular files with more than one name (ScanResult::hardLinks); other
    /// files cost nothing more.
    bool hardLinks = false;
};

struct ScanResult
{
    SurveyTotals totals;
    /// The walked folder's path: the folder text plus '/' unless it ends in one; "/" for "".
    std::string rootPath;
    /// The folder walked, as the walk opened it; none when it could not be opened.
    std::optional<FolderIdentity> root;
    bool cancelled = false;
    /// Whether io_uring did the file stats (false when it was off or refused).
    bool usedIoUring = false;

    /// Folders whose names could not be read (open or read failed: EACCES, EIO, ...). They keep
    /// their entry with the bytes counted before the failure, 0 when none.
    std::int64_t unreadableFolders = 0;
    /// Names a folder lists whose size could not be read; each counts as a file of 0 bytes.
    std::int64_t unreadableEntries = 0;
    /// The first few unreadable paths as bytes, sorted like the listing: a folder's ends in '/'.
    std::vector<std::string> unreadablePaths;
    /// Sub-folders found in folders at the depth limit and left out with all they hold.
    std::int64_t foldersPastDepthLimit = 0;
    /// The first few of them, as bytes, ending in '/'.
    std::vector<std::string> pastDepthLimitPaths;
    /// The walk stayed on the source folder's file system (ScanOptions::oneFileSystem).
    bool oneFileSystem = false;
    /// Mount points it left out with all they hold, and the first few, ending in '/'.
    std::int64_t foldersOnOtherFileSystems = 0;
    std::vector<std::string> otherFileSystemPaths;
    /// The patterns the walk left out (ScanOptions::exclusion), as given.
    std::vector<std::string> exclude {};
    /// Entries they matched, and the files and bytes those held (a folder's as deep as the walk
    /// goes), and the first few of those entries, a folder's ending in '/'.
    std::int64_t leftOutEntries = 0;
    std::int64_t leftOutFiles = 0;
    std::int64_t leftOutBytes = 0;
    std::vector<std::string> leftOutPaths;
    /// With ScanOptions::hardLinks: the names of files with several names, by folder.
    bool keptHardLinks = false;
    HardLinkTable hardLinks;

    std::int64_t unreadableCount() const { return unreadableFolders + unreadableEntries; }
};

/// How many paths of each kind a ScanResult keeps.
inline constexpr std::size_t KeptProblemPaths = 10;

/// The folder path a walk of folderText starts from.
std::string SurveyRootPath(std::string_view folderText);

/// Walks folderText and every folder below it (links not followed), appending one entry per folder
/// to listing, unsorted. Folders that cannot be read still get an entry. A raised cancel flag ends
/// the walk within a folder or so, with cancelled set and what was walked so far. An exception on
/// any walking thread stops every walker and is rethrown here once all of them have stopped.
ScanResult ScanFolder(
    std::string_view folderText, DirectoryListing& listing, const ScanOptions& options = {});

} // namespace splitmere
