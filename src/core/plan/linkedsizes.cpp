// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/linkedsizes.h"

#include "core/medium/medium.h"

#include <algorithm>
#include <limits>

namespace splitmere {

namespace {

    bool InodeLess(const LinkedFile& a, const LinkedFile& b)
    {
        // Inode numbers are unique only within one device, so the device decides first. Sorting
        // this way puts the names of one file side by side, which the counting below relies on.
        return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    }

} // namespace

bool HoldsHardLinks(FileSystemKind fileSystem)
{
    // A disc image stores each name's bytes of its own.
    return fileSystem != FileSystemKind::Fat && fileSystem != FileSystemKind::ExFat
        && fileSystem != FileSystemKind::DiscImage;
}

std::int64_t LinkedNameSavingBytes(const MediumModel& medium, std::int64_t size)
{
    if (size <= 0)
        return 0;
    // Without a usable cluster size there is nothing to round to, so the plain byte count is the
    // answer.
    if (medium.fileSystem == FileSystemKind::Plain || !ValidClusterBytes(medium.clusterBytes))
        return size;
    // A file of one name, as the medium's model counts its data; a small file that lives in its
    // NTFS record saves nothing.
    FolderFootprint one;
    AddFile(one, {}, static_cast<std::uint64_t>(size));
    std::uint64_t clusters = ClustersAt(one, medium.clusterBytes);
    if (medium.fileSystem == FileSystemKind::Ntfs)
        clusters -= std::min<std::uint64_t>(clusters, one.residentFiles);
    const auto unit = static_cast<std::uint64_t>(medium.clusterBytes);
    // Dividing the limit keeps the check itself from overflowing. A model count of 2 clusters of
    // 4096 bytes passes and gives 8192.
    if (clusters > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / unit)
        return size;
    return static_cast<std::int64_t>(clusters * unit);
}

LinkedSizes::LinkedSizes(const HardLinkTable& table, const MediumModel& medium)
    : m_table(table)
    , m_medium(medium)
{
    // The table is held by reference, so it must outlive this object.
    m_folderIndex.reserve(table.folderCount());
    for (std::size_t i = 0; i < table.folderCount(); ++i)
        m_folderIndex.emplace(table.folderPath(i), i);
}

void LinkedSizes::addFolder(std::string_view folderPath)
{
    if (m_folderIndex.empty())
        return;
    // The finished group's folders are dropped only now because finishPiece still reads them after
    // finishGroup. This comes before the lookup, so that a folder without linked names also starts
    // the new group.
    if (m_groupDone) {
        m_groupFolders.clear();
        m_groupDone = false;
    }
    const auto found = m_folderIndex.find(folderPath);
    if (found == m_folderIndex.end())
        return;
    m_groupFolders.emplace_back(m_table.folderPath(found->second), found->second);
    const std::span<const LinkedFile> files = m_table.files(found->second);
    m_group.insert(m_group.end(), files.begin(), files.end());
}

std::int64_t LinkedSizes::countOnce(std::vector<LinkedFile>& names)
{
    m_unique.clear();
    std::sort(names.begin(), names.end(), InodeLess);
    std::int64_t repeated = 0;
    for (const LinkedFile& file : names) {
        // After the sort, comparing with the last kept file is enough. Three names of one 100-byte
        // file on a Plain medium leave one entry in m_unique and return 200.
        if (!m_unique.empty() && m_unique.back().sameFile(file))
            repeated += LinkedNameSavingBytes(m_medium, file.size);
        else
            m_unique.push_back(file);
    }
    names.clear();
    return repeated;
}

std::int64_t LinkedSizes::finishGroup()
{
    m_groupDone = true;
    const std::int64_t repeats = countOnce(m_group);
    // The total is not reset, so a second walk over the same groups would count them twice;
    // PlanAllocation reads it between its two walks.
    m_groupRepeats += repeats;
    return repeats;
}

std::int64_t LinkedSizes::treeRepeats() const
{
    std::vector<LinkedFile> names;
    for (std::size_t i = 0; i < m_table.folderCount(); ++i) {
        const std::span<const LinkedFile> files = m_table.files(i);
        names.insert(names.end(), files.begin(), files.end());
    }
    std::sort(names.begin(), names.end(), InodeLess);
    std::int64_t repeats = 0;
    // Compares neighbours across the whole table, so it also finds names of one file that lie in
    // different groups.
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i].sameFile(names[i - 1]))
            repeats += LinkedNameSavingBytes(m_medium, names[i].size);
    return repeats;
}

std::int64_t LinkedSizes::finishPiece(std::string_view folderPath, bool subtree)
{
    for (const auto& [path, index] : m_groupFolders) {
        // The prefix test relies on folderPath ending in '/', or "a/b" would also take in "a/bc/".
        // The result stays out of m_groupRepeats, as finishGroup has already counted the whole
        // group.
        if (subtree ? path.starts_with(folderPath) : path == folderPath) {
            const std::span<const LinkedFile> files = m_table.files(index);
            m_group.insert(m_group.end(), files.begin(), files.end());
        }
    }
    return countOnce(m_group);
}

std::int64_t LinkedSizes::joinFolder(std::int64_t folder, std::span<const LinkedFile> files)
{
    if (files.empty())
        return 0;
    // files should name each file once, as groupFiles() does: a repeat within it would count as
    // already held.
    auto& held = m_held[folder];
    std::int64_t already = 0;
    for (const LinkedFile& file : files)
        if (!held.insert(file).second)
            already += LinkedNameSavingBytes(m_medium, file.size);
    return already;
}

} // namespace splitmere
