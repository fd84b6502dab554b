// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/medium.h"
#include "core/survey/hardlinks.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace splitmere {

/// Whether a target of this kind keeps several names of one file as one (FAT and exFAT do not).
bool HoldsHardLinks(FileSystemKind fileSystem);

/// What a second name of a file of size bytes does not take on the medium: the file's data.
std::int64_t LinkedNameSavingBytes(const MediumModel& medium, std::int64_t size);

/// Counts each file with several names once per group, and once per numbered folder: a group's
/// folders are added one by one, then the group is finished; joining a folder gives back what the
/// folder holds already of the group's files.
class LinkedSizes
{
public:
    LinkedSizes(const HardLinkTable& table, const MediumModel& medium);

    /// Adds the linked names of one listing folder to the group in hand.
    void addFolder(std::string_view folderPath);
    /// Ends the group in hand: the bytes its repeated names take beyond the first of each file.
    std::int64_t finishGroup();
    /// The files of the group last finished, each once.
    std::span<const LinkedFile> groupFiles() const { return m_unique; }
    /// As finishGroup for a piece of the group last finished: the listing folder folderPath alone,
    /// or with subtree everything below it too. groupFiles() then holds the piece's files.
    std::int64_t finishPiece(std::string_view folderPath, bool subtree);

    /// What the repeated names of the groups finished so far took beyond the first of each file.
    std::int64_t groupRepeats() const { return m_groupRepeats; }
    /// What every name of the table takes beyond the first of its file.
    std::int64_t treeRepeats() const;

    /// Records files as held by folder and returns the bytes of those it held already.
    std::int64_t joinFolder(std::int64_t folder, std::span<const LinkedFile> files);
    /// Forgets what every folder holds.
    void clearFolders() { m_held.clear(); }

private:
    struct FileKey
    {
        std::size_t operator()(const LinkedFile& file) const
        {
            return std::hash<std::uint64_t>()(file.ino * 0x9E3779B97F4A7C15ULL ^ file.dev);
        }
        bool operator()(const LinkedFile& a, const LinkedFile& b) const { return a.sameFile(b); }
    };

    const HardLinkTable& m_table;
    MediumModel m_medium;
    std::unordered_map<std::string_view, std::size_t> m_folderIndex;
    std::int64_t countOnce(std::vector<LinkedFile>& names);

    std::vector<LinkedFile> m_group;
    // The group's listing folders with linked names, kept until the next group starts.
    std::vector<std::pair<std::string_view, std::size_t>> m_groupFolders;
    bool m_groupDone = false;
    std::int64_t m_groupRepeats = 0;
    std::vector<LinkedFile> m_unique;
    std::unordered_map<std::int64_t, std::unordered_set<LinkedFile, FileKey, FileKey>> m_held;
};

} // namespace splitmere
