// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/folders.h"
#include "core/model/medium.h"
#include "core/model/sizes.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// What a group row or a piece of a split group carries.
enum class GroupKind : std::uint8_t {
    RootFiles, // the surveyed folder's own files
    Subtree, // a folder with everything below it (the sub-folders listed after it)
    OwnFiles, // a piece: the files directly in a folder, none of its sub-folders
    FileRun, // a piece: a run of a folder's files (its note holds the first and last names)
};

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

/// What a plan was made with, as the planner was given it: what the copy, the index and the
/// checks before a copy need, without the controls or arguments that asked for the plan.
struct PlanSettings
{
    /// The folder the survey walked, ending in '/' (empty before any survey).
    std::string sourceRoot;
    /// That folder as the survey opened it, so that a copy can tell it from another put there
    /// since; none: whatever sourceRoot names.
    std::optional<FolderIdentity> sourceIdentity;
    /// In unit, as the user gave it (a disc's capacity when the medium set it).
    double splitSize = 0;
    SizeUnit unit = SizeUnit::MB;
    /// The most bytes a volume of the split size holds (SplitCapacity).
    std::int64_t capacityBytes = 0;
    /// The room the rows were packed into: the capacity less what the medium keeps for itself.
    std::int64_t roomBytes = 0;
    /// The target as chosen (the index records its name) and as the plan counted it.
    MediumKind mediumKind = MediumKind::PlainSize;
    MediumModel medium;
    bool manifest = false;
    bool splitLarge = false;
    /// Groups fill the numbered folders in listing order, none put back into an earlier folder.
    bool keepOrder = false;
    /// The groups are spread over first-fit's number of folders as evenly as they go.
    bool balance = false;
    /// The deepest level the survey walked and a split reads, the source folder at 1.
    std::int64_t maxDepth = 0;
    /// The collation the rows were sorted with; empty for the root collation.
    std::string collationLocale;
    /// The survey stayed on the source folder's file system; a split and the copy do too.
    bool oneFileSystem = false;
    /// Patterns of what the survey left out (see Exclusion); a split and the copy leave it too.
    std::vector<std::string> exclude {};
    /// A file's other names in a numbered folder are links of its first there, counted once.
    bool hardLinks = false;
    /// The volumes' sizes in turn, the last for every later volume; empty: each has the split
    /// size. With a list, splitSize, unit, capacityBytes and roomBytes are the first volume's.
    std::vector<VolumeSize> volumeSizes;
    /// With volumeSizes: each one's capacity and the room it leaves the groups, in its order.
    std::vector<std::int64_t> volumeCapacities;
    std::vector<std::int64_t> volumeRooms;

    /// The most bytes numbered folder `folder` (from 1) holds, and the room it has for groups.
    std::int64_t capacityOf(std::int64_t folder) const
    {
        return volumeCapacities.empty() ? capacityBytes : VolumeEntry(volumeCapacities, folder);
    }
    std::int64_t roomOf(std::int64_t folder) const
    {
        return volumeRooms.empty() ? roomBytes : VolumeEntry(volumeRooms, folder);
    }
    /// Each volume becomes a disc image: counted as its image lays it out, with a manifest.
    bool images = false;

    bool operator==(const PlanSettings&) const = default;
};

/// The plan as data: rows[i] is the group shown in table row i + 1, in the table's order. Made
/// once by the planner; the front ends then hold it as a std::shared_ptr<const Plan>, so that a
/// new plan replaces the pointer and whoever holds the old one keeps it whole.
struct Plan
{
    PlanSettings settings;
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
    /// With keepOrder: how many more numbered folders the kept order takes than first-fit would.
    std::int64_t keepOrderCost = 0;
    /// With balance: the bytes placed in each numbered folder, Directory 1 first.
    std::vector<std::int64_t> filledBytes;
    /// Hard links were asked for a target that cannot hold them: every name counts in full.
    bool hardLinksNotHeld = false;

    const Note* note(const PlanRow& row) const
    {
        return row.noteIndex < notes.size() ? &notes[row.noteIndex] : nullptr;
    }

    std::string_view path(const PlanRow& row) const
    {
        return std::string_view(paths).substr(row.pathOffset, row.pathSize);
    }
    /// How many numbered folders the rows really use: the highest folder a row goes to.
    std::int64_t foldersUsed() const
    {
        std::int64_t most = 0;
        for (const PlanRow& row : rows)
            if (row.hasFolder() && row.folder > most)
                most = row.folder;
        return most;
    }
    void clear()
    {
        settings = {};
        rows.clear();
        paths.clear();
        notes.clear();
        unreadable.clear();
        keepOrderCost = 0;
        filledBytes.clear();
        hardLinksNotHeld = false;
    }
};

} // namespace splitmere
