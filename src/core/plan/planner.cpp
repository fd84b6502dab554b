// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"

#include "core/plan/balance.h"
#include "core/plan/splitlarge.h"
#include "core/table/scratchallocator.h"
#include "core/text/figuretext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace splitmere {

namespace {

    std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
    {
        std::int64_t sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
        return sum;
    }

    // Remaining room of every folder in a max-tree, so the first folder with room for a group is
    // found in O(log n) instead of one pass over all waiting groups per folder. Folders not yet
    // used hold the full capacity, so the first of them is the next new folder.
    class RoomTree
    {
    public:
        RoomTree(std::size_t folders, std::int64_t capacity)
        {
            m_leaves = 1;
            while (m_leaves < folders)
                m_leaves *= 2;
            m_room.assign(2 * m_leaves, capacity);
        }

        /// Index from 0 of the first folder with at least bytes of room.
        std::size_t firstWithRoom(std::int64_t bytes) const
        {
            if (m_room[1] < bytes)
                throw std::logic_error("first-fit ran out of folders");
            std::size_t node = 1;
            while (node < m_leaves)
                node = m_room[2 * node] >= bytes ? 2 * node : 2 * node + 1;
            return node - m_leaves;
        }

        std::int64_t room(std::size_t folder) const { return m_room[m_leaves + folder]; }

        void take(std::size_t folder, std::int64_t bytes)
        {
            std::size_t node = m_leaves + folder;
            m_room[node] -= bytes;
            for (node /= 2; node >= 1; node /= 2)
                m_room[node] = std::max(m_room[2 * node], m_room[2 * node + 1]);
        }

    private:
        std::size_t m_leaves;
        std::vector<std::int64_t> m_room;
    };

    // The labels of the assignment passes, one group at a time in table order. A pass fills one
    // folder and visits every waiting group, so a group gets the first folder whose running total,
    // when that folder's pass reaches the group, leaves room for it: first-fit over the numbered
    // folders.
    class FirstFit
    {
    public:
        /// Counts the groups that take room in a folder, which bounds the number of folders.
        struct Sizing
        {
            std::int64_t capacity;
            std::size_t groups = 0;
            unsigned __int128 bytes = 0;

            void add(std::int64_t groupBytes)
            {
                if (groupBytes > 0 && groupBytes <= capacity) {
                    ++groups;
                    bytes += static_cast<std::uint64_t>(groupBytes);
                }
            }
        };

        explicit FirstFit(const Sizing& sizing)
            : m_capacity(sizing.capacity)
            , m_room(folderBound(sizing), sizing.capacity)
        {
        }

        std::int64_t place(std::int64_t bytes, bool rootMarker)
        {
            // Empty groups fit the first folder whenever anything fits, and go there when nothing
            // does; counts are never negative, and a negative one is put with them.
            if (bytes <= 0)
                return 1;
            if (bytes > m_capacity)
                return rootMarker ? UnallocatedFolder : TooLargeFolder;
            // Only the first pass reaches a root marker row: it is labelled there or left
            // unallocated.
            if (rootMarker && m_room.room(0) < bytes)
                return UnallocatedFolder;
            const std::size_t folder = rootMarker ? 0 : m_room.firstWithRoom(bytes);
            m_room.take(folder, bytes);
            return static_cast<std::int64_t>(folder) + 1;
        }

    private:
        // First-fit leaves at most one folder at most half full (a later one's groups would have
        // fitted into it), so it never uses more than 2 * bytes / capacity + 1 folders.
        static std::size_t folderBound(const Sizing& sizing)
        {
            if (sizing.capacity <= 0 || sizing.groups == 0)
                return 1;
            const unsigned __int128 bound
                = 2 * sizing.bytes / static_cast<unsigned __int128>(sizing.capacity) + 2;
            return static_cast<std::size_t>(std::min<unsigned __int128>(bound, sizing.groups));
        }

        std::int64_t m_capacity;
        RoomTree m_room;
    };

    // Next-fit: one folder open at a time, closed for good by the first group that does not fit
    // it, so that the folders hold the groups in listing order. A group that takes no room stays
    // in the open folder; the root files, and groups too large for any folder, follow first-fit's
    // rules.
    class NextFit
    {
    public:
        explicit NextFit(std::int64_t capacity)
            : m_capacity(capacity)
            , m_room(capacity)
        {
        }

        std::int64_t place(std::int64_t bytes, bool rootMarker)
        {
            if (bytes <= 0)
                return rootMarker ? 1 : m_folder;
            if (bytes > m_capacity)
                return rootMarker ? UnallocatedFolder : TooLargeFolder;
            // The root files go to the first folder or nowhere, as with first-fit.
            if (rootMarker && (m_folder != 1 || m_room < bytes))
                return UnallocatedFolder;
            if (m_room < bytes) {
                ++m_folder;
                m_room = m_capacity;
            }
            m_room -= bytes;
            return m_folder;
        }

    private:
        std::int64_t m_capacity;
        std::int64_t m_room;
        std::int64_t m_folder = 1;
    };

    // The folder of each group in turn, first-fit or in listing order; for the kept order
    // first-fit runs beside it, to count what the order costs.
    class Placement
    {
    public:
        Placement(const FirstFit::Sizing& sizing, bool keepOrder)
            : m_firstFit(sizing)
            , m_keepOrder(keepOrder)
            , m_nextFit(sizing.capacity)
        {
        }

        std::int64_t place(std::int64_t bytes, bool rootMarker)
        {
            const std::int64_t firstFit = m_firstFit.place(bytes, rootMarker);
            m_firstFitFolders = std::max(m_firstFitFolders, firstFit);
            if (!m_keepOrder)
                return firstFit;
            const std::int64_t kept = m_nextFit.place(bytes, rootMarker);
            m_keptFolders = std::max(m_keptFolders, kept);
            return kept;
        }

        /// The folders the kept order takes beyond first-fit's (0 without it).
        std::int64_t keepOrderCost() const
        {
            return m_keepOrder ? std::max<std::int64_t>(0, m_keptFolders - m_firstFitFolders) : 0;
        }

    private:
        FirstFit m_firstFit;
        bool m_keepOrder;
        NextFit m_nextFit;
        // The highest folder numbers given; the special folders are below every number.
        std::int64_t m_firstFitFolders = 0;
        std::int64_t m_keptFolders = 0;
    };

    // Spreads the rows first-fit placed over as many folders, evenly; placed holds what each row
    // takes in its folder. The root files stay in folder 1, rows that take no room where they are.
    // Returns what each folder holds.
    std::vector<std::int64_t> SpreadRows(
        Plan& plan, const std::vector<std::int64_t>& placed, std::int64_t capacity)
    {
        std::int64_t folders = 0;
        for (const PlanRow& row : plan.rows)
            folders = std::max(folders, row.folder);
        std::vector<std::int64_t> loads(static_cast<std::size_t>(folders), 0);
        std::vector<std::size_t> rows, start;
        std::vector<std::int64_t> sizes;
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            const PlanRow& row = plan.rows[i];
            if (!row.hasFolder())
                continue;
            const auto folder = static_cast<std::size_t>(row.folder - 1);
            if (row.kind == GroupKind::RootFiles || placed[i] <= 0) {
                loads[folder] += std::max<std::int64_t>(placed[i], 0);
                continue;
            }
            rows.push_back(i);
            sizes.push_back(placed[i]);
            start.push_back(folder);
        }
        const std::vector<std::size_t> spread = SpreadEvenly(sizes, loads, capacity, start);
        for (std::size_t k = 0; k < rows.size(); ++k)
            plan.rows[rows[k]].folder = static_cast<std::int64_t>(spread[k]) + 1;
        return loads;
    }

    // Whether a piece holds one of the folders (relative, ending in '/'): a subtree everything
    // below its path, a folder's own files only that folder.
    bool PieceHoldsAny(const GroupPiece& piece, const std::vector<UnreadableFolder>& folders)
    {
        return std::any_of(folders.begin(), folders.end(), [&](const UnreadableFolder& folder) {
            return piece.kind == GroupKind::Subtree ? folder.path.starts_with(piece.path)
                                                    : folder.path == piece.path;
        });
    }

    // Calls visit with every group of the listing in order; see GroupListing.
    // medium, when given and not Plain, counts each folder's size on it.
    template <typename Visit>
    void ForEachGroup(const DirectoryListing* listing, std::string_view rootPath, Visit&& visit,
        const MediumModel* medium = nullptr)
    {
        if (medium && medium->fileSystem == FileSystemKind::Plain)
            medium = nullptr;
        const auto finish = [&](PlanGroup& group) {
            if (medium && !group.rootMarker)
                group.bytes = SaturatingAdd(group.bytes, GroupPathBytes(*medium, group.path));
            visit(group);
        };
        PlanGroup current { RootMarker, true, 0 };
        const std::size_t count = listing ? listing->count() : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const ListingEntry entry = listing->entry(i);
            const std::string_view relative
                = entry.path.substr(std::min(rootPath.size(), entry.path.size()));
            // The root group takes only the walked folder's own entry: a folder whose name merely
            // begins with the root marker's text is a group of its own.
            const bool joins
                = current.rootMarker ? relative.empty() : relative.starts_with(current.path);
            if (!joins) {
                finish(current);
                current = relative.empty() ? PlanGroup { RootMarker, true, 0 }
                                           : PlanGroup { relative, false, 0 };
            }
            if (medium) {
                current.bytes = SaturatingAdd(
                    current.bytes, FolderBytesOnMedium(*medium, *entry.footprint, entry.bytes));
                current.largestFile = std::max(current.largestFile, entry.footprint->largestFile);
            } else {
                current.bytes = SaturatingAdd(current.bytes, entry.bytes);
            }
            current.manifestBytes = SaturatingAdd(current.manifestBytes, entry.manifestBytes);
            current.unreadable = current.unreadable || entry.unreadable;
        }
        finish(current);
    }

    // Why a group cannot go to the target whatever the split size: a file over its file limit.
    std::string GroupFileLimitReason(const MediumModel& medium, const PlanGroup& group)
    {
        if (medium.fileSystem == FileSystemKind::Plain)
            return {};
        return FileLimitReason(medium.fileSystem, group.largestFile);
    }

} // namespace

std::vector<PlanGroup> GroupListing(const DirectoryListing& listing, std::string_view rootPath)
{
    std::vector<PlanGroup> groups;
    ForEachGroup(&listing, rootPath, [&](const PlanGroup& group) { groups.push_back(group); });
    return groups;
}

std::vector<std::int64_t> AssignFolders(
    const std::vector<PlanGroup>& groups, double splitLimit, bool keepOrder)
{
    FirstFit::Sizing sizing { CapacityOf(splitLimit) };
    for (const PlanGroup& g : groups)
        sizing.add(g.bytes);
    Placement placement(sizing, keepOrder);
    std::vector<std::int64_t> folders;
    folders.reserve(groups.size());
    for (const PlanGroup& g : groups)
        folders.push_back(placement.place(g.bytes, g.rootMarker));
    return folders;
}

void ResetAllocationTable(AllocationTable& table)
{
    // A table showing a plan lets go of it unread: the plan may be gone already.
    if (table.shownPlan())
        table.clearAll();
    // Cutting the rows keeps row 1's texts and cutting the columns drops a copy's results.
    table.setRowCount(2);
    table.setColCount(4);
    for (int c = 0; c < 4; ++c)
        table.setCell(c, 1, std::string());
    table.writeHeadings();
}

std::string PlanAllocation(
    const PlanInput& input, AllocationTable& table, Plan& plan, const Collator& collator)
{
    // The one conversion of the split size to bytes: everything after counts with the plan's.
    const std::int64_t volumeBytes = SplitCapacity(input.splitSize, input.unit);
    const MediumModel medium = input.medium
        ? *input.medium
        : ModelFor(input.mediumKind, volumeBytes, input.clusterBytes, input.destination);
    const bool onMedium = medium.fileSystem != FileSystemKind::Plain;
    // A volume of the split size keeps the file system's own reserve; the groups get the rest.
    const std::int64_t capacity = onMedium ? VolumeRoomBytes(medium, volumeBytes) : volumeBytes;

    ResetAllocationTable(table);
    plan.clear();
    plan.settings = PlanSettings { std::string(input.rootPath), input.sourceIdentity,
        input.splitSize, input.unit, volumeBytes, capacity, input.mediumKind, medium,
        input.manifest, input.splitLarge, input.keepOrder, input.balance && !input.keepOrder,
        input.maxDepth, std::string(input.collationLocale), input.oneFileSystem, input.images };

    // Two walks over the listing: one to size the table and the folder tree, one to fill the rows,
    // so that no list of a million groups is built in between. Groups cut into pieces are the
    // exception: few, and read from disk once, in the first walk.
    // With manifests, each group also brings its files' lines of its numbered folder's manifest.
    auto placedBytes = [&](const PlanGroup& group) {
        return input.manifest ? SaturatingAdd(group.bytes, group.manifestBytes) : group.bytes;
    };
    FirstFit::Sizing sizing { capacity };
    std::size_t groups = 0;
    std::size_t pathBytes = 0;
    std::int64_t totalOnMedium = 0;
    std::vector<SplitResult> splits;
    std::size_t groupIndex = 0;
    std::vector<std::size_t> splitAt; // group index of each split, in order
    const auto cutIntoPieces = [&](const PlanGroup& group) {
        return input.splitLarge && !group.rootMarker && placedBytes(group) > capacity
            && capacity > 0 && GroupFileLimitReason(medium, group).empty();
    };
    ForEachGroup(
        input.listing, input.rootPath,
        [&](const PlanGroup& group) {
            totalOnMedium = SaturatingAdd(totalOnMedium, group.bytes);
            if (cutIntoPieces(group)) {
                SplitResult split = SplitLargeGroup(std::string(input.rootPath), group.path,
                    capacity, medium, input.maxDepth, input.manifest, input.oneFileSystem);
                for (const GroupPiece& piece : split.pieces) {
                    ++groups;
                    if (!piece.tooLarge)
                        sizing.add(SaturatingAdd(piece.bytes, piece.manifestBytes));
                    pathBytes += piece.path.size();
                }
                plan.unreadable.insert(
                    plan.unreadable.end(), split.unreadable.begin(), split.unreadable.end());
                splits.push_back(std::move(split));
                splitAt.push_back(groupIndex++);
                return;
            }
            ++groupIndex;
            ++groups;
            if (GroupFileLimitReason(medium, group).empty())
                sizing.add(placedBytes(group));
            if (!group.rootMarker)
                pathBytes += group.path.size();
        },
        &medium);
    if (groups >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("too many folder groups for the table");
    // The estimate counts what the groups take on the medium against the room a volume leaves.
    std::string caption = onMedium ? EstimateCaption(totalOnMedium,
                              static_cast<double>(capacity) / UnitFactor(input.unit), input.unit)
                                   : EstimateCaption(input.totalSize, input.splitSize, input.unit);
    plan.rows.resize(groups);
    plan.paths.reserve(pathBytes);

    Placement placement(sizing, input.keepOrder);
    std::size_t row = 1;
    // What each row takes in its folder, for spreading them once all are placed.
    std::vector<std::int64_t> placed(plan.settings.balance ? groups : 0, 0);
    const auto place = [&](std::int64_t bytes, bool rootMarker) {
        if (!placed.empty())
            placed[row - 1] = bytes;
        return placement.place(bytes, rootMarker);
    };
    const auto addNote = [&](PlanRow& typed, Plan::Note note) {
        typed.noteIndex = static_cast<std::uint32_t>(plan.notes.size());
        plan.notes.push_back(std::move(note));
    };
    std::size_t nextSplit = 0;
    groupIndex = 0;
    ForEachGroup(
        input.listing, input.rootPath,
        [&](const PlanGroup& group) {
            if (nextSplit < splitAt.size() && splitAt[nextSplit] == groupIndex++) {
                for (GroupPiece& piece : splits[nextSplit].pieces) {
                    PlanRow& typed = plan.rows[row - 1];
                    typed.kind = piece.kind;
                    typed.bytes = piece.bytes;
                    typed.folder = piece.tooLarge
                        ? TooLargeFolder
                        : place(SaturatingAdd(piece.bytes, piece.manifestBytes), false);
                    typed.pathOffset = plan.paths.size();
                    typed.pathSize = static_cast<std::uint32_t>(piece.path.size());
                    plan.paths.append(piece.path);
                    typed.unreadable = PieceHoldsAny(piece, splits[nextSplit].unreadable);
                    addNote(typed,
                        Plan::Note { std::move(piece.reason), PieceLabel(piece),
                            PieceKindText(piece), std::move(piece.firstName),
                            std::move(piece.lastName) });
                    ++row;
                }
                ++nextSplit;
                return;
            }
            PlanRow& typed = plan.rows[row - 1];
            typed.kind = group.rootMarker ? GroupKind::RootFiles : GroupKind::Subtree;
            typed.bytes = group.bytes;
            typed.unreadable = group.unreadable;
            std::string reason = GroupFileLimitReason(medium, group);
            if (reason.empty()) {
                typed.folder = place(placedBytes(group), group.rootMarker);
            } else {
                typed.folder = group.rootMarker ? UnallocatedFolder : TooLargeFolder;
                addNote(typed, Plan::Note { std::move(reason) });
            }
            typed.pathOffset = plan.paths.size();
            typed.pathSize = group.rootMarker ? 0 : static_cast<std::uint32_t>(group.path.size());
            if (!group.rootMarker)
                plan.paths.append(group.path);
            ++row;
        },
        &medium);
    plan.keepOrderCost = placement.keepOrderCost();
    if (plan.settings.balance)
        plan.filledBytes = SpreadRows(plan, placed, capacity);

    SortRowsByLabel(plan, input.decimalSeparator, collator);
    // The table formats its cells from the typed rows when asked: a million rows keep no text.
    table.showPlan(plan, std::string(input.decimalSeparator));
    return caption;
}

std::string PlanAllocation(const PlanInput& input, AllocationTable& table, const Collator& collator)
{
    Plan plan;
    std::string caption = PlanAllocation(input, table, plan, collator);
    table.keepTexts();
    return caption;
}

} // namespace splitmere
