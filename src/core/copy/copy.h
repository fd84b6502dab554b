#pragma once

#include "core/plan/allocationtable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

enum class DestinationVerdict { Accepted, SameFolder, InsideSource };

/// Compares the real folders (symlinks and .. resolved, whole components) of source and destination.
DestinationVerdict CheckDestination(std::string_view source, std::string_view destination);

inline constexpr std::string_view SameFolderMessage = "Cannot copy to the same directory";
inline constexpr std::string_view InsideSourceMessage = "Cannot have destination as a sub-directory of the Source!";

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
    int threads = 2;
    const std::atomic<bool> *cancel = nullptr;
    CopyLive *live = nullptr;
};

/// One table row as the copy needs it, taken from the table before the copy starts.
struct CopyRow
{
    int row = 0;
    std::string groupPath; // column 0
    std::string label; // column 2
    std::int64_t bytes = 0; // column 3
};

std::vector<CopyRow> CopyRowsOf(const AllocationTable &table);

/// Copies every row's group into its numbered folder below destination, rows top to bottom, and
/// reports each row's result text as the row finishes. sourceRoot is the surveyed folder.
void CopyGroups(const std::vector<CopyRow> &rows, std::string_view sourceRoot, std::string_view destination,
    const CopyOptions &options, const std::function<void(int row, std::string resultText)> &rowDone);

} // namespace splitmere
