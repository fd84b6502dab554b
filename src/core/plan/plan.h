// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

inline constexpr std::int64_t UnallocatedFolder = -1;
inline constexpr std::int64_t TooLargeFolder = -2;

/// What a group row carries: the surveyed folder's own files, or a folder with the sub-folders
/// listed after it. With splitting on, a piece of a folder too big for one numbered folder: its
/// own files, or a run of them (Plan::runs holds the run's first and last names).
enum class GroupKind : std::uint8_t { RootFiles, Subtree, OwnFiles, FileRun };

/// True for a folder number (from 1); false for UnallocatedFolder and TooLargeFolder.
inline bool HasFolder(std::int64_t folder) { return folder > 0; }

/// One group row of a plan. Its path lies in Plan::paths.
struct PlanRow
{
    std::uint64_t pathOffset = 0;
    std::uint32_t pathSize = 0;
    GroupKind kind = GroupKind::Subtree;
    std::int64_t bytes = 0;
    /// 1.., UnallocatedFolder or TooLargeFolder.
    std::int64_t folder = 0;
    /// Into Plan::notes: why a too-large row cannot go to the target (empty: none given), and for
    /// a piece its label and a FileRun's names.
    std::uint32_t noteIndex = NoNote;
    /// A folder of the row could not be read by the survey (or by the split): bytes may be short.
    bool unreadable = false;

    static constexpr std::uint32_t NoNote = UINT32_MAX;

    bool hasFolder() const { return HasFolder(folder); }
};

/// A folder that planning needed to read and could not.
struct UnreadableFolder
{
    std::string path; // relative to the surveyed folder, ending in '/'; "" for the folder itself
    std::string error; // the system's reason, e.g. "Permission denied"

    bool operator==(const UnreadableFolder&) const = default;
};

/// The plan as data: rows[i] is the group shown in table row i + 1, in the table's order.
struct Plan
{
    std::vector<PlanRow> rows;
    /// Every row's group path, back to back: relative to the surveyed folder and ending in '/';
    /// empty for the root files row.
    std::string paths;
    /// What only a few rows need, indexed by PlanRow::noteIndex.
    struct Note
    {
        std::string reason {};
        std::string label {}; // a piece's table label
        std::string kindText {}; // a piece's kind as the command line's fifth column shows it
        std::string firstName {}; // FileRun: its first and last file, name order
        std::string lastName {};
    };
    std::vector<Note> notes;
    /// Folders split-large could not read to cut their group into pieces, in reading order.
    std::vector<UnreadableFolder> unreadable;

    const Note* note(const PlanRow& row) const
    {
        return row.noteIndex < notes.size() ? &notes[row.noteIndex] : nullptr;
    }

    std::string_view path(const PlanRow& row) const
    {
        return std::string_view(paths).substr(row.pathOffset, row.pathSize);
    }
    void clear()
    {
        rows.clear();
        paths.clear();
        notes.clear();
        unreadable.clear();
    }
};

} // namespace splitmere
