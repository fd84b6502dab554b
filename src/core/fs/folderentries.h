// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace splitmere {

/// Calls each with the name and d_type (DT_UNKNOWN where the file system does not tell) of every
/// entry of the open folder dir but "." and "..", from its first entry whatever was read through
/// dir before; dir stays open. 0 once the whole folder was read, else the errno of what failed
/// (the entries read before it were given).
int ReadDirectory(int dir, const std::function<void(const char* name, unsigned char type)>& each);

/// One entry of a folder as the survey counts it: a folder (never a link to one) or anything else
/// with its size (0 when its size cannot be read).
struct FolderEntry
{
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

/// Fills entry from one entry ReadDirectory gave of the open folder dirFd; false when it is gone
/// since the folder was read.
bool TakeFolderEntry(int dirFd, const char* name, unsigned char type, FolderEntry& entry);

/// Reads the entries of the open folder dirFd (not "." and ".."), leaving dirFd open and its
/// position at the end. False with errno set when the folder cannot be read; what was read stays in
/// out.
bool ReadFolderEntries(int dirFd, std::vector<FolderEntry>& out);

} // namespace splitmere
