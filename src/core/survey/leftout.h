// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace splitmere {

/// The files a left-out folder holds and their bytes, as the survey would have counted them.
struct LeftOutFigures
{
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

/// What one walking thread left out for the patterns, with the first few entries.
struct LeftOut
{
    std::int64_t entries = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> paths;

    void add(const LeftOutFigures& figures)
    {
        files += figures.files;
        bytes += figures.bytes;
    }
};

/// Counts the folder name below the open folder dir and everything in it, entering at most levels
/// of folders below it (never through a link and, with oneFileSystem, never into another mount),
/// and keeping nothing else: what it cannot read counts as nothing.
LeftOutFigures CountLeftOutFolder(int dir, const char* name, std::int64_t levels,
    bool oneFileSystem, const std::atomic<bool>* cancel);

} // namespace splitmere
