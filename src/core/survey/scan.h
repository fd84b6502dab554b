#pragma once

#include "core/survey/directorylisting.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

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

inline constexpr std::int64_t DefaultMaxDepth = 1000;

/// Running figures of a walk in progress, written by the walk and polled by the window.
struct ScanLive
{
    std::atomic<std::int64_t> totalSize { 0 };
    std::atomic<std::int64_t> fileCount { 0 };
    std::atomic<std::int64_t> folderCount { -1 };
};

struct ScanOptions
{
    int threads = 2;
    std::int64_t maxDepth = DefaultMaxDepth;
    const std::atomic<bool> *cancel = nullptr;
    ScanLive *live = nullptr;
};

struct ScanResult
{
    SurveyTotals totals;
    /// The walked folder's path: the folder text with '/' appended unless it ends in one; "/" for "".
    std::string rootPath;
    bool cancelled = false;
};

/// The folder path a walk of folderText starts from.
std::string SurveyRootPath(std::string_view folderText);

/// Walks folderText and every folder below it (links not followed), appending one entry per folder
/// to listing, unsorted. Folders that cannot be read still get an entry.
ScanResult ScanFolder(std::string_view folderText, DirectoryListing &listing, const ScanOptions &options = {});

} // namespace splitmere
