// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// A regular file with more than one name, as the survey met one of its names.
struct LinkedFile
{
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;

    bool sameFile(const LinkedFile& other) const { return dev == other.dev && ino == other.ino; }
};

/// The names of files with several names, by the folder holding each name: nothing for a tree
/// without such files. Folder paths are the listing's (ending in '/').
class HardLinkTable
{
public:
    /// Adds the linked names found in one folder.
    void addFolder(std::string_view folderPath, std::span<const LinkedFile> files);
    /// Takes every folder of other.
    void merge(HardLinkTable&& other);

    bool empty() const { return m_folders.empty(); }
    std::size_t folderCount() const { return m_folders.size(); }
    std::string_view folderPath(std::size_t i) const { return m_folders[i].path; }
    std::span<const LinkedFile> files(std::size_t i) const;

private:
    struct Folder
    {
        std::string path;
        std::size_t first = 0; // into m_files
        std::size_t count = 0;
    };
    std::vector<Folder> m_folders;
    std::vector<LinkedFile> m_files;
};

} // namespace splitmere
