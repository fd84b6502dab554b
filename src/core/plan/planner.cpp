// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"

#include "core/plan/balance.h"
#include "core/plan/linkedsizes.h"
#include "core/plan/splitlarge.h"
#include "core/plan/volumesizes.h"
#include "core/table/scratchallocator.h"
#include "core/text/figuretext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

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

    // The room each numbered folder has for groups: one for all, or a list of sizes whose last
    // entry stands for every later folder. Every placement asks here.
    class VolumeRooms
    {
    public:
        explicit VolumeRooms(std::int64_t room)
            : VolumeRooms(std::vector<std::int64_t> { room })
        {
        }

        explicit VolumeRooms(std::vector<std::int64_t> rooms)
            : m_rooms(std::move(rooms))
            , m_largestFrom(m_rooms.size())
        {
            std::int64_t largest = m_rooms.back();
            for (std::size_t i = m_rooms.size(); i-- > 0;)
                m_largestFrom[i] = largest = std::max(largest, m_rooms[i]);
        }

        /// The room of folder (from 0).
        std::int64_t roomOf(std::size_t folder) const
        {
            return m_rooms[std::min(folder, m_rooms.size() - 1)];
        }
        /// The largest room of folder (from 0) and those after it.
        std::int64_t largestFrom(std::size_t folder) const
        {
            return m_largestFrom[std::min(folder, m_rooms.size() - 1)];
        }
        std::int64_t largest() const { return m_largestFrom.front(); }
        /// The room that repeats, and how many folders the list names before it repeats.
        std::int64_t repeating() const { return m_rooms.back(); }
        std::size_t listed() const { return m_rooms.size(); }

    private:
        std::vector<std::int64_t> m_rooms;
        std::vector<std::int64_t> m_largestFrom;
    };

    // Remaining room of every folder in a max-tree, so the first folder with room for a group is
    // found in O(log n) instead of one pass over all waiting groups per folder. Folders not yet
    // used hold their full room, so the first of them with room enough is the next new folder.
    class RoomTree
    {
    public:
        RoomTree(std::size_t folders, const VolumeRooms& rooms)
        {
            m_leaves = 1;
            while (m_leaves < folders)
                m_leaves *= 2;
            m_room.resize(2 * m_leaves);
            for (std::size_t folder = 0; folder < m_leaves; ++folder)
                m_room[m_leaves + folder] = rooms.roomOf(folder);
            for (std::size_t node = m_leaves; node-- > 1;)
                m_room[node] = std::max(m_room[2 * node], m_room[2 * node + 1]);
        }

        bool anyWithRoom(std::int64_t bytes) const { return m_room[1] >= bytes; }

        /// Index from 0 of the first folder with at least bytes of room.
        std::size_t firstWithRoom(std::int64_t bytes) const
        {
            if (!anyWithRoom(bytes))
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
            VolumeRooms rooms;
            std::size_t groups = 0;
            unsigned __int128 bytes = 0;

            void add(std::int64_t groupBytes)
            {
                if (groupBytes > 0 && groupBytes <= rooms.largest()) {
                    ++groups;
                    bytes += static_cast<std::uint64_t>(groupBytes);
                }
            }
        };

        explicit FirstFit(const Sizing& sizing)
            : m_largest(sizing.rooms.largest())
            , m_repeating(sizing.rooms.repeating())
            , m_room(folderBound(sizing), sizing.rooms)
        {
        }

        std::int64_t place(std::int64_t bytes, bool rootMarker)
        {
            // Empty groups fit the first folder whenever anything fits, and go there when nothing
            // does; counts are never negative, and a negative one is put with them.
            if (bytes <= 0)
                return 1;
            if (bytes > m_largest)
                return rootMarker ? UnallocatedFolder : TooLargeFolder;
            // Only the first pass reaches a root marker row: it is labelled there or left
            // unallocated.
            if (rootMarker && m_room.room(0) < bytes)
                return UnallocatedFolder;
            // Larger than the repeating room: once the list's larger volumes are full, nothing
            // holds it.
            if (!rootMarker && bytes > m_repeating && !m_room.anyWithRoom(bytes))
                return TooLargeFolder;
            const std::size_t folder = rootMarker ? 0 : m_room.firstWithRoom(bytes);
            m_room.take(folder, bytes);
            return static_cast<std::int64_t>(folder) + 1;
        }

        /// Gives back room in folder (from 1) that a group placed there turned out not to take.
        void giveBack(std::int64_t folder, std::int64_t bytes)
        {
            if (folder >= 1 && bytes > 0)
                m_room.take(static_cast<std::size_t>(folder - 1), -bytes);
        }

    private:
        // First-fit leaves at most one of the folders of the repeating room at most half full (a
        // later one's groups would have fitted into it), so it never uses more than
        // 2 * bytes / room + 1 of them after the ones the list names first.
        static std::size_t folderBound(const Sizing& sizing)
        {
            const std::size_t before = sizing.rooms.listed() - 1;
            const std::int64_t room = sizing.rooms.repeating();
            if (room <= 0 || sizing.groups == 0)
                return before + 1;
            const unsigned __int128 bound
                = 2 * sizing.bytes / static_cast<unsigned __int128>(room) + 2;
            return before
                + static_cast<std::size_t>(std::min<unsigned __int128>(bound, sizing.groups));
        }

        std::int64_t m_largest;
        std::int64_t m_repeating;
        RoomTree m_room;
    };

    // Next-fit: one folder open at a time, closed for good by the first group that does not fit
    // it, so that the folders hold the groups in listing order. A group that takes no room stays
    // in the open folder; the root files, and groups too large for any folder, follow first-fit's
    // rules.
    class NextFit
    {
    public:
        explicit NextFit(const VolumeRooms& rooms)
            : m_rooms(rooms)
            , m_room(rooms.roomOf(0))
        {
        }

        std::int64_t place(std::int64_t bytes, bool rootMarker)
        {
            if (bytes <= 0)
                return rootMarker ? 1 : m_folder;
            if (bytes > m_rooms.largest())
                return rootMarker ? UnallocatedFolder : TooLargeFolder;
            // The root files go to the first folder or nowhere, as with first-fit.
            if (rootMarker && (m_folder != 1 || m_room < bytes))
                return UnallocatedFolder;
            if (m_room < bytes) {
                const auto next = static_cast<std::size_t>(m_folder);
                if (m_rooms.largestFrom(next) < bytes)
                    return TooLargeFolder;
                // A volume of the list too small for the group is passed over, left empty.
                do {
                    ++m_folder;
                    m_room = m_rooms.roomOf(static_cast<std::size_t>(m_folder - 1));
                } while (m_room < bytes);
            }
            m_room -= bytes;
            return m_folder;
        }

    private:
        VolumeRooms m_rooms;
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
            , m_nextFit(sizing.rooms)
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

        /// First-fit only: the kept order runs its first-fit beside it to count, not to place.
        void giveBack(std::int64_t folder, std::int64_t bytes)
        {
            if (!m_keepOrder)
                m_firstFit.giveBack(folder, bytes);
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

    // Takes from each row what earlier rows of its folder, in table order, hold of its files: the
    // order the copy writes them in, so that each row's size is what it brings.
    void CountSharedOnce(Plan& plan,
        const std::unordered_map<std::string_view, std::vector<LinkedFile>>& rowLinks,
        LinkedSizes& links)
    {
        links.clearFolders();
        for (PlanRow& row : plan.rows) {
            if (!row.hasFolder() || row.kind == GroupKind::FileRun)
                continue;
            const auto found = rowLinks.find(plan.path(row));
            if (found == rowLinks.end())
                continue;
            const std::int64_t held = links.joinFolder(row.folder, found->second);
            row.bytes -= held;
            if (static_cast<std::size_t>(row.folder) <= plan.filledBytes.size())
                plan.filledBytes[static_cast<std::size_t>(row.folder - 1)] -= held;
        }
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
    // medium, when given and not Plain, counts each folder's size on it; links, when given,
    // counts the names of a file with several once per group, its files left in groupFiles().
    template <typename Visit>
    void ForEachGroup(const DirectoryListing* listing, std::string_view rootPath, Visit&& visit,
        const MediumModel* medium = nullptr, LinkedSizes* links = nullptr)
    {
        if (medium && medium->fileSystem == FileSystemKind::Plain)
            medium = nullptr;
        const auto finish = [&](PlanGroup& group) {
            if (medium && !group.rootMarker)
                group.bytes = SaturatingAdd(group.bytes, GroupPathBytes(*medium, group.path));
            if (links)
                group.bytes = std::max<std::int64_t>(0, group.bytes - links->finishGroup());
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
            if (links)
                links->addFolder(entry.path);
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

namespace {

    std::vector<std::int64_t> AssignFoldersInto(
        const std::vector<PlanGroup>& groups, const VolumeRooms& rooms, bool keepOrder)
    {
        FirstFit::Sizing sizing { rooms };
        for (const PlanGroup& g : groups)
            sizing.add(g.bytes);
        Placement placement(sizing, keepOrder);
        std::vector<std::int64_t> folders;
        folders.reserve(groups.size());
        for (const PlanGroup& g : groups)
            folders.push_back(placement.place(g.bytes, g.rootMarker));
        return folders;
    }

} // namespace

std::vector<std::int64_t> AssignFolders(
    const std::vector<PlanGroup>& groups, double splitLimit, bool keepOrder)
{
    return AssignFoldersInto(groups, VolumeRooms(CapacityOf(splitLimit)), keepOrder);
}

std::vector<std::int64_t> AssignFolders(
    const std::vector<PlanGroup>& groups, const std::vector<std::int64_t>& rooms, bool keepOrder)
{
    return AssignFoldersInto(groups, VolumeRooms(rooms), keepOrder);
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

namespace {

    // The plan's settings from what it was asked: the one conversion of the split size (or of
    // each volume's) to bytes, and the medium the plan counts on. Everything after counts with
    // these.
    PlanSettings SettingsOf(const PlanInput& input)
    {
        const std::vector<VolumeSize>& sizes = input.volumeSizes;
        const VolumeSize first = sizes.empty() ? VolumeSize { input.splitSize, input.unit }
                                               : ShownSplitSize(sizes.front());
        std::vector<std::int64_t> capacities;
        capacities.reserve(sizes.size());
        for (const VolumeSize& size : sizes)
            capacities.push_back(VolumeCapacity(size));
        const std::int64_t volumeBytes
            = sizes.empty() ? SplitCapacity(input.splitSize, input.unit) : capacities.front();
        // A disc in the list is the target when no other is chosen. The model's allocation unit
        // is the one of the largest volume: files never take less room in larger clusters.
        const MediumKind mediumKind = input.mediumKind == MediumKind::PlainSize && !input.medium
            ? DiscOfSizes(sizes)
            : input.mediumKind;
        const std::int64_t modelBytes
            = sizes.empty() ? volumeBytes : *std::max_element(capacities.begin(), capacities.end());
        const MediumModel medium = input.medium
            ? *input.medium
            : ModelFor(mediumKind, modelBytes, input.clusterBytes, input.destination);
        const bool onMedium = medium.fileSystem != FileSystemKind::Plain;
        // A volume keeps the file system's own reserve; the groups get the rest.
        const auto roomOf
            = [&](std::int64_t bytes) { return onMedium ? VolumeRoomBytes(medium, bytes) : bytes; };
        std::vector<std::int64_t> rooms;
        rooms.reserve(capacities.size());
        for (const std::int64_t bytes : capacities)
            rooms.push_back(roomOf(bytes));
        return PlanSettings { std::string(input.rootPath), input.sourceIdentity, first.size,
            first.unit, volumeBytes, roomOf(volumeBytes), mediumKind, medium, input.manifest,
            input.splitLarge, input.keepOrder, input.balance && !input.keepOrder && sizes.empty(),
            input.maxDepth, std::string(input.collationLocale), input.oneFileSystem, input.exclude,
            input.hardLinks && HoldsHardLinks(medium.fileSystem), sizes, std::move(capacities),
            std::move(rooms), input.images };
    }

    // The estimate counts what the groups take on the medium against the room a volume leaves;
    // with linked names, each file once in the whole tree.
    std::string EstimateOf(const PlanInput& input, const PlanSettings& settings,
        std::int64_t totalOnMedium, const LinkedSizes* links)
    {
        const bool onMedium = settings.medium.fileSystem != FileSystemKind::Plain;
        std::int64_t estimated = onMedium ? totalOnMedium : input.totalSize;
        if (links) {
            const std::int64_t repeats
                = links->treeRepeats() - (onMedium ? links->groupRepeats() : 0);
            estimated = std::max<std::int64_t>(0, estimated - repeats);
        }
        if (!settings.volumeSizes.empty())
            return EstimateCaptionOf(
                VolumesFor(estimated, onMedium ? settings.volumeRooms : settings.volumeCapacities));
        if (onMedium)
            return EstimateCaption(estimated,
                static_cast<double>(settings.roomBytes) / UnitFactor(input.unit), input.unit);
        return EstimateCaption(estimated, input.splitSize, input.unit);
    }

} // namespace

std::string PlanAllocation(
    const PlanInput& input, AllocationTable& table, Plan& plan, const Collator& collator)
{
    ResetAllocationTable(table);
    plan.clear();
    plan.settings = SettingsOf(input);
    const MediumModel& medium = plan.settings.medium;
    const std::int64_t capacity = plan.settings.roomBytes;
    const VolumeRooms volumeRooms = plan.settings.volumeRooms.empty()
        ? VolumeRooms(capacity)
        : VolumeRooms(plan.settings.volumeRooms);
    plan.hardLinksNotHeld = input.hardLinks && !plan.settings.hardLinks;
    std::optional<LinkedSizes> linkedSizes;
    if (plan.settings.hardLinks && input.links && !input.links->empty())
        linkedSizes.emplace(*input.links, medium);
    LinkedSizes* links = linkedSizes ? &*linkedSizes : nullptr;

    // Two walks over the listing: one to size the table and the folder tree, one to fill the rows,
    // so that no list of a million groups is built in between. Groups cut into pieces are the
    // exception: few, and read from disk once, in the first walk.
    // With manifests, each group also brings its files' lines of its numbered folder's manifest.
    auto placedBytes = [&](const PlanGroup& group) {
        return input.manifest ? SaturatingAdd(group.bytes, group.manifestBytes) : group.bytes;
    };
    FirstFit::Sizing sizing { volumeRooms };
    // A group is cut only when no volume holds it; its pieces fit the room that repeats, so that
    // each has a folder however full the list's others are.
    const std::int64_t pieceRoom
        = volumeRooms.repeating() > 0 ? volumeRooms.repeating() : volumeRooms.largest();
    std::size_t groups = 0;
    std::size_t pathBytes = 0;
    std::int64_t totalOnMedium = 0;
    std::vector<SplitResult> splits;
    std::size_t groupIndex = 0;
    std::vector<std::size_t> splitAt; // group index of each split, in order
    const auto cutIntoPieces = [&](const PlanGroup& group) {
        return input.splitLarge && !group.rootMarker && placedBytes(group) > volumeRooms.largest()
            && pieceRoom > 0 && GroupFileLimitReason(medium, group).empty();
    };
    ForEachGroup(
        input.listing, input.rootPath,
        [&](const PlanGroup& group) {
            totalOnMedium = SaturatingAdd(totalOnMedium, group.bytes);
            if (cutIntoPieces(group)) {
                SplitResult split
                    = SplitLargeGroup(std::string(input.rootPath), group.path, pieceRoom, medium,
                        input.maxDepth, input.manifest, input.oneFileSystem, input.exclude);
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
        &medium, links);
    if (groups >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("too many folder groups for the table");
    std::string caption = EstimateOf(input, plan.settings, totalOnMedium, links);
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
    // The files of each row with linked names, by its path, to count them once more in table order.
    std::unordered_map<std::string_view, std::vector<LinkedFile>> rowLinks;
    // First-fit alone places into the room a folder's shared files leave; the other two ways
    // count a group's files in full wherever it goes.
    const bool creditFolders = !input.keepOrder && !plan.settings.balance;
    // The row just placed in folder holds groupFiles(): what the folder holds of them already
    // is room given back.
    const auto keepLinks = [&](std::int64_t folder, std::string_view path) {
        const std::span<const LinkedFile> files = links->groupFiles();
        if (files.empty())
            return;
        const std::int64_t held = links->joinFolder(folder, files);
        if (creditFolders)
            placement.giveBack(folder, held);
        rowLinks.emplace(path, std::vector<LinkedFile>(files.begin(), files.end()));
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
                    // The names of a run are not known here: a run counts every one.
                    const bool linked = links && piece.kind != GroupKind::FileRun;
                    if (linked)
                        piece.bytes = std::max<std::int64_t>(0,
                            piece.bytes
                                - links->finishPiece(std::string(input.rootPath) + piece.path,
                                    piece.kind == GroupKind::Subtree));
                    typed.bytes = piece.bytes;
                    // A file too large for the repeating size may still go to a larger volume
                    // of the list.
                    const std::int64_t pieceBytes = SaturatingAdd(piece.bytes, piece.manifestBytes);
                    typed.folder = piece.tooLarge && pieceBytes > volumeRooms.largest()
                        ? TooLargeFolder
                        : place(pieceBytes, false);
                    if (typed.hasFolder())
                        piece.reason.clear();
                    if (linked && typed.hasFolder())
                        keepLinks(typed.folder, piece.path);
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
                if (links && typed.hasFolder())
                    keepLinks(typed.folder, group.rootMarker ? std::string_view() : group.path);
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
        &medium, links);
    plan.keepOrderCost = placement.keepOrderCost();
    if (plan.settings.balance)
        plan.filledBytes = SpreadRows(plan, placed, capacity);

    SortRowsByLabel(plan, input.decimalSeparator, collator);
    if (links)
        CountSharedOnce(plan, rowLinks, *links);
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
