// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace splitmere {

/// One entry of a folder as the survey counts it: a folder (never a link to one) or anything else
/// with its size (0 when its size cannot be read).
struct FolderEntry
{
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

/// Reads the entries of the open folder dirFd (not "." and ".."), leaving dirFd open and its
/// position at the end. False with errno set when the folder cannot be read; what was read stays in
/// out.
bool ReadFolderEntries(int dirFd, std::vector<FolderEntry>& out);

} // namespace splitmere
