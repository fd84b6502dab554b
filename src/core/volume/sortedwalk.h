// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/fd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// Walks what lies below a numbered folder in the order of the paths' bytes, the manifest's
/// order, holding one sorted folder per level: merged with the manifest as both are read, neither
/// needs to be in memory whole. Folders are entered, never links, at most maxDepth levels down.
class SortedWalk
{
public:
    struct Item
    {
        enum class Kind { File, Other, Unreadable };
        Kind kind = Kind::File;
        /// Below the top; an unreadable folder's ends in '/', the top's is "".
        std::string path;
        /// File: its size.
        std::int64_t size = 0;
        /// Unreadable: why.
        std::string detail;
    };

    /// enteredFolder, when given, is called with each folder's path as the walk enters it.
    SortedWalk(
        int topDir, std::size_t maxDepth, std::function<void(std::string_view)> enteredFolder = {});

    /// The next regular file, other entry (link, FIFO, socket, device) or folder that could not
    /// be read; false once everything was met.
    bool next(Item& item);

private:
    struct Entry
    {
        /// The name, followed by '/' for a folder: so it sorts among its neighbours as the paths
        /// below it do.
        std::string key;
        bool folder = false;
        bool regular = false;
        std::int64_t size = 0;
    };
    struct Level
    {
        Fd dir;
        std::string prefix;
        std::vector<Entry> entries;
        std::size_t at = 0;
    };

    /// Reads dir's entries as a new level; false, with item telling why, when they could not all
    /// be read (those that were still come).
    bool enter(Fd dir, std::string prefix, Item& item);

    static constexpr std::size_t OpenLevels = 16;

    std::size_t m_maxDepth;
    std::function<void(std::string_view)> m_enteredFolder;
    std::vector<Level> m_levels;
    bool m_pendingTop = true;
    int m_topDir;
};

} // namespace splitmere
