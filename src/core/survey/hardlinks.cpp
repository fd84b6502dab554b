// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/hardlinks.h"

namespace splitmere {

// Keeps all folders' linked files in one array, each folder holding the start and length of its
// run; a span from files() is good only until the table next changes.
void HardLinkTable::addFolder(std::string_view folderPath, std::span<const LinkedFile> files)
{
    if (files.empty())
        return;
    m_folders.push_back(Folder { std::string(folderPath), m_files.size(), files.size() });
    m_files.insert(m_files.end(), files.begin(), files.end());
}

void HardLinkTable::merge(HardLinkTable&& other)
{
    if (m_folders.empty()) {
        *this = std::move(other);
        return;
    }
    for (Folder& folder : other.m_folders) {
        // Must run before other's files are appended: with 5 files already here, a run starting at
        // 2 moves to 7.
        folder.first += m_files.size();
        m_folders.push_back(std::move(folder));
    }
    m_files.insert(m_files.end(), other.m_files.begin(), other.m_files.end());
    other = HardLinkTable {};
}

std::span<const LinkedFile> HardLinkTable::files(std::size_t i) const
{
    return std::span<const LinkedFile>(m_files).subspan(m_folders[i].first, m_folders[i].count);
}

} // namespace splitmere
