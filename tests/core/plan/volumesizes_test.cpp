// SPDX-License-Identifier: GPL-3.0-or-later
// Volumes of different sizes: the list as the user writes it, first-fit and next-fit into each
// volume's own room, and the plan, its estimate and its pieces against the list.
#include "core/plan/planner.h"
#include "core/plan/volumesizes.h"
#include "core/text/figuretext.h"
#include "support/files.h"
#include "support/randomgroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using namespace splitmere;

namespace {

constexpr std::int64_t MiB = 1 << 20;

TEST(VolumeSizes, ReadsAListAndSaysWhatIsWrong)
{
    struct Case
    {
        const char* text;
        std::vector<VolumeSize> sizes;
        const char* error; // a part of the message; "" when the text reads
    };
    const Case cases[] = {
        { "2GB,25GB", { { 2, SizeUnit::GB }, { 25, SizeUnit::GB } }, "" },
        { " 1.5tb , 700MB ", { { 1.5, SizeUnit::TB }, { 700, SizeUnit::MB } }, "" },
        { "2GB,bd-25,BD-50",
            { { 2, SizeUnit::GB }, { 0, SizeUnit::MB, MediumKind::BdR25 },
                { 0, SizeUnit::MB, MediumKind::BdR50 } },
            "" },
        // The last size repeats anyway: saying it again changes nothing.
        { "2GB,25GB,25GB,25GB", { { 2, SizeUnit::GB }, { 25, SizeUnit::GB } }, "" },
        { "25GB,25GB", { { 25, SizeUnit::GB } }, "" },
        { "  ", {}, "" },
        { "2", {}, "\"2\" has no unit" },
        { "2XB", {}, "unknown unit" },
        { "2 GB", {}, "unknown unit" },
        { "0.5GB", {}, "below 1 GB" },
        { "2GB,,25GB", {}, "an empty entry" },
        { "2GB,", {}, "an empty entry" },
        { "-2GB", {}, "is not a size" },
        { "GB", {}, "is not a size" },
        { "1e3MB", {}, "unknown unit" },
        { "1..5GB", {}, "is not a size" },
        { "fat32", {}, "\"fat32\" has no size of its own" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const VolumeSizesRead read = ReadVolumeSizes(c.text);
        EXPECT_EQ(read.sizes, c.sizes);
        if (*c.error == '\0') {
            EXPECT_EQ(read.error, "");
            // The text the index records reads back as the same list.
            EXPECT_EQ(ReadVolumeSizes(VolumeSizesText(read.sizes)).sizes, c.sizes);
        } else {
            EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
        }
    }
    EXPECT_EQ(VolumeSizesText(ReadVolumeSizes("2gb, 1.5TB,dvd").sizes), "2GB,1.5TB,dvd");
}

// First-fit and next-fit as a user would state them over a list of rooms: folder N has
// rooms[N - 1], the last for every later one; a group goes to the first folder with room for it
// (first-fit) or to the open folder, else the first later one that holds it (next-fit).
std::vector<std::int64_t> ListReference(
    const std::vector<PlanGroup>& groups, const std::vector<std::int64_t>& rooms, bool keepOrder)
{
    const auto roomOf
        = [&](std::size_t folder) { return rooms[std::min(folder, rooms.size() - 1)]; };
    const std::int64_t largest = *std::max_element(rooms.begin(), rooms.end());
    std::vector<std::int64_t> left { roomOf(0) }; // of the folders opened so far
    std::size_t open = 0; // next-fit's
    std::vector<std::int64_t> folders;
    for (const PlanGroup& g : groups) {
        const std::int64_t bytes = g.bytes;
        std::int64_t folder = TooLargeFolder;
        if (bytes <= 0) {
            folder = g.rootMarker || !keepOrder ? 1 : static_cast<std::int64_t>(open) + 1;
        } else if (bytes > largest) {
            folder = g.rootMarker ? UnallocatedFolder : TooLargeFolder;
        } else if (g.rootMarker) {
            folder = open == 0 && left[0] >= bytes ? 1 : UnallocatedFolder;
        } else if (keepOrder && left[open] >= bytes) {
            folder = static_cast<std::int64_t>(open) + 1;
        } else {
            // Folders past those opened are fresh, and past the list all alike: a list's length
            // of them is enough to try.
            const std::size_t from = keepOrder ? open + 1 : 0;
            const std::size_t to = left.size() + rooms.size();
            for (std::size_t f = from; f < to; ++f) {
                while (left.size() <= f)
                    left.push_back(roomOf(left.size()));
                if (left[f] >= bytes) {
                    folder = static_cast<std::int64_t>(f) + 1;
                    open = keepOrder ? f : open;
                    break;
                }
            }
        }
        if (bytes > 0 && folder >= 1)
            left[static_cast<std::size_t>(folder - 1)] -= bytes;
        folders.push_back(folder);
    }
    return folders;
}

TEST(VolumeSizes, AssignFoldersFillsEachVolumeToItsOwnRoom)
{
    std::mt19937_64 random(20270102);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    std::vector<std::string> paths;
    std::int64_t passedOver = 0, tooLargeLate = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const auto count = static_cast<std::size_t>(pick(1, trial % 10 == 0 ? 300 : 30));
        const std::int64_t scale = pick(1, 1000);
        const std::vector<PlanGroup> groups = test::RandomGroups(pick, count, scale, paths);
        std::vector<std::int64_t> rooms(static_cast<std::size_t>(pick(1, 4)));
        for (std::int64_t& room : rooms)
            room = pick(0, 3) == 0 ? pick(0, scale / 2) : pick(scale / 2, 3 * scale);
        const bool keepOrder = trial % 2 == 1;
        SCOPED_TRACE("trial " + std::to_string(trial));

        const std::vector<std::int64_t> got = AssignFolders(groups, rooms, keepOrder);
        ASSERT_EQ(got, ListReference(groups, rooms, keepOrder));
        // A list of one room is the split size.
        if (rooms.size() == 1) {
            ASSERT_EQ(got, AssignFolders(groups, static_cast<double>(rooms[0]), keepOrder));
        }
        // The cases worth having: a group in a later volume than one it could not fit, and one
        // too large only because the larger volumes were full.
        for (std::size_t i = 0; i < groups.size(); ++i) {
            passedOver += got[i] > 1 && groups[i].bytes > rooms[0];
            tooLargeLate += got[i] == TooLargeFolder
                && groups[i].bytes <= *std::max_element(rooms.begin(), rooms.end());
        }
    }
    EXPECT_GT(passedOver, 100);
    EXPECT_GT(tooLargeLate, 10);
}

TEST(VolumeSizes, VolumesForCountsTheListThenTheLastRoom)
{
    struct Case
    {
        std::int64_t total;
        std::vector<std::int64_t> rooms;
        double volumes;
    };
    const double inf = INFINITY;
    const Case cases[] = {
        { 0, { 2, 3 }, 0 },
        { 1, { 2, 3 }, 0.5 },
        { 2, { 2, 3 }, 1 },
        { 5, { 2, 3 }, 2 },
        { 8, { 2, 3 }, 3 },
        { 9, { 4, 1 }, 6 },
        { 4, { 0, 2 }, 3 }, // a volume with no room counts whole and holds nothing
        { 1, { 2, 0 }, 0.5 },
        { 3, { 2, 0 }, inf },
        { 7, { 2 }, 3.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(VolumesFor(c.total, c.rooms), c.volumes);
    }
}

/// A plan of a listing made in memory: root files, then groups of the given MiB each.
struct ListedPlan
{
    DirectoryListing listing;
    Plan plan;
    std::string caption;

    ListedPlan(const std::vector<std::pair<std::string, double>>& groups, const std::string& sizes,
        bool keepOrder = false, bool balance = false)
    {
        listing.append("/r/", 0);
        std::int64_t total = 0;
        for (const auto& [name, mib] : groups) {
            const auto bytes = static_cast<std::int64_t>(mib * MiB);
            listing.append("/r/" + name + "/", bytes);
            total += bytes;
        }
        listing.setSorted(true);
        PlanInput input;
        input.listing = &listing;
        input.rootPath = "/r/";
        input.totalSize = total;
        input.volumeSizes = ReadVolumeSizes(sizes).sizes;
        input.keepOrder = keepOrder;
        input.balance = balance;
        AllocationTable table;
        caption = PlanAllocation(input, table, plan, *MakeCollator("C"));
    }

    std::map<std::string, std::int64_t> folders() const
    {
        std::map<std::string, std::int64_t> of;
        for (const PlanRow& row : plan.rows)
            of[std::string(plan.path(row))] = row.folder;
        return of;
    }
};

TEST(VolumeSizes, AGroupTooLargeForAVolumeGoesToTheNextThatHoldsIt)
{
    // 2 MB first, then 3 MB again and again: a/ passes over Directory 1, c/ and d/ open
    // volumes of the repeating size.
    const ListedPlan first({ { "a", 3 }, { "b", 1.5 }, { "c", 1 }, { "d", 2.5 } }, "2MB,3MB");
    using Folders = std::map<std::string, std::int64_t>;
    EXPECT_EQ(first.folders(),
        (Folders { { "", 1 }, { "a/", 2 }, { "b/", 1 }, { "c/", 3 }, { "d/", 4 } }));
    // 8 MiB: 2 + 3, then 3 of the last size.
    EXPECT_EQ(first.caption, "Est No. Dirs:3");
    const PlanSettings& settings = first.plan.settings;
    EXPECT_EQ(settings.splitSize, 2);
    EXPECT_EQ(settings.unit, SizeUnit::MB);
    EXPECT_EQ(settings.capacityBytes, 2 * MiB);
    EXPECT_EQ(settings.capacityOf(1), 2 * MiB);
    EXPECT_EQ(settings.roomOf(2), 3 * MiB);
    EXPECT_EQ(settings.roomOf(40), 3 * MiB);
    EXPECT_EQ(VolumeSizesText(settings.volumeSizes), "2MB,3MB");

    // The kept order passes over a volume too small for the next group, and never goes back.
    const ListedPlan kept({ { "a", 3 }, { "b", 1.5 }, { "c", 1 }, { "d", 2.5 } }, "2MB,3MB", true);
    EXPECT_EQ(kept.folders(),
        (Folders { { "", 1 }, { "a/", 2 }, { "b/", 3 }, { "c/", 3 }, { "d/", 4 } }));

    // A larger first volume: what fits only there goes there while it has room, and is too large
    // once it has none.
    const ListedPlan shrinking({ { "a", 3 }, { "b", 3 }, { "c", 1 } }, "4MB,1MB");
    EXPECT_EQ(shrinking.folders(),
        (Folders { { "", 1 }, { "a/", 1 }, { "b/", TooLargeFolder }, { "c/", 1 } }));

    // Spreading evenly is for volumes of one size: left off with a list.
    const ListedPlan spread({ { "a", 1 }, { "b", 1 } }, "2MB,3MB", false, true);
    EXPECT_FALSE(spread.plan.settings.balance);
    EXPECT_TRUE(spread.plan.filledBytes.empty());
}

TEST(VolumeSizes, ADiscInTheListIsTheTargetUnlessAnotherIsChosen)
{
    test::TempDir dir;
    test::MakeFile(dir / "a/f", 3 * MiB);
    DirectoryListing listing;
    const ScanResult scan = ScanFolder(dir.path(), listing, {});
    listing.setSorted(true);
    struct Case
    {
        const char* name;
        const char* sizes;
        MediumKind chosen;
        MediumKind planned;
        MediumModel model;
    };
    const Case cases[] = {
        { "a disc in the list", "2MB,dvd", MediumKind::PlainSize, MediumKind::DvdR,
            { FileSystemKind::DiscUdf, 2048 } },
        // exFAT's usual unit at 64 GiB is 128 KiB; at 2 MiB it would be 32 KiB.
        { "the largest volume's unit", "2MB,64GB", MediumKind::UsbExFat, MediumKind::UsbExFat,
            { FileSystemKind::ExFat, 128 << 10 } },
        // The disc gives its capacity alone; exFAT's unit at 4.4 GiB is 32 KiB.
        { "another medium chosen", "2MB,dvd", MediumKind::UsbExFat, MediumKind::UsbExFat,
            { FileSystemKind::ExFat, 32 << 10 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanInput input;
        input.listing = &listing;
        input.rootPath = scan.rootPath;
        input.totalSize = scan.totals.TotalSize;
        input.mediumKind = c.chosen;
        input.volumeSizes = ReadVolumeSizes(c.sizes).sizes;
        AllocationTable table;
        Plan plan;
        PlanAllocation(input, table, plan, *MakeCollator("C"));
        const PlanSettings& settings = plan.settings;
        EXPECT_EQ(settings.mediumKind, c.planned);
        EXPECT_EQ(settings.medium, c.model);
        EXPECT_EQ(settings.capacityOf(1), 2 * MiB);
        EXPECT_EQ(settings.capacityOf(2), VolumeCapacity(input.volumeSizes[1]));
        for (const std::int64_t folder : { 1, 2, 3 })
            EXPECT_EQ(settings.roomOf(folder),
                VolumeRoomBytes(settings.medium, settings.capacityOf(folder)));
        // a/ takes more than 2 MiB leaves on any of them: it goes to the second volume.
        ASSERT_EQ(plan.rows.size(), 2u);
        EXPECT_EQ(plan.rows[1].folder, 2);
        if (input.volumeSizes[1].disc != MediumKind::PlainSize) {
            EXPECT_EQ(settings.capacityOf(2), PresetOf(MediumKind::DvdR).capacityBytes);
        }
    }
    // Which target media a list goes with: a disc in it needs a disc, or none chosen.
    const std::vector<VolumeSize> withDisc = ReadVolumeSizes("2MB,dvd").sizes;
    const std::vector<VolumeSize> plainOnly = ReadVolumeSizes("2MB,4GB").sizes;
    EXPECT_TRUE(SizesFitMedium(withDisc, MediumKind::PlainSize));
    EXPECT_TRUE(SizesFitMedium(withDisc, MediumKind::BdR25));
    EXPECT_FALSE(SizesFitMedium(withDisc, MediumKind::UsbFat32));
    EXPECT_FALSE(SizesFitMedium(withDisc, MediumKind::SameAsDestination));
    EXPECT_TRUE(SizesFitMedium(plainOnly, MediumKind::UsbFat32));

    // The box shows a disc first in the list as choosing the disc would.
    const VolumeSize shown = ShownSplitSize({ 0, SizeUnit::MB, MediumKind::DvdR });
    EXPECT_EQ(shown.unit, SizeUnit::GB);
    EXPECT_EQ(shown.size,
        DiscSplitSize(PresetOf(MediumKind::DvdR).capacityBytes, UnitFactor(SizeUnit::GB), 2));
}

// Split-large against the list: a group that a later volume holds is neither cut nor too large;
// one that no volume holds is cut into pieces, each within the room of the volume it goes to.
TEST(VolumeSizes, SplitLargeCutsOnlyWhatNoVolumeHolds)
{
    test::TempDir dir;
    for (const char* name : { "1", "2", "3" })
        test::MakeFile(dir / (std::string("a/") + name), 3 * MiB / 2);
    test::MakeFile(dir / "b/f", 5 * MiB / 2);
    test::MakeFile(dir / "c/f", MiB / 2);
    DirectoryListing listing;
    const ScanResult scan = ScanFolder(dir.path(), listing, {});
    listing.setSorted(true);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = scan.rootPath;
    input.totalSize = scan.totals.TotalSize;
    input.volumeSizes = ReadVolumeSizes("2MB,3MB").sizes;
    input.splitLarge = true;
    AllocationTable table;
    Plan plan;
    PlanAllocation(input, table, plan, *MakeCollator("C"));

    std::map<std::int64_t, std::int64_t> filled;
    std::vector<std::string> rows;
    for (const PlanRow& row : plan.rows) {
        ASSERT_TRUE(row.hasFolder()) << plan.path(row);
        filled[row.folder] += row.bytes;
        rows.push_back(
            std::string(plan.path(row)) + (row.kind == GroupKind::Subtree ? " subtree" : " piece"));
    }
    for (const auto& [folder, bytes] : filled)
        EXPECT_LE(bytes, plan.settings.roomOf(folder)) << folder;
    // b/ (2.5 MiB) fits the 3 MiB volumes whole; a/ (4.5 MiB) fits none and is cut.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "b/ subtree"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "a/ subtree"), 0);
    EXPECT_GE(std::count(rows.begin(), rows.end(), "a/ piece"), 2);
    EXPECT_TRUE(plan.settings.splitLarge);

    // A larger volume first: pieces are cut to the repeating 1 MB, and the file larger than that
    // goes to the 4 MB volume rather than being too large.
    test::TempDir shrinking;
    test::MakeFile(shrinking / "a/1", 3 * MiB);
    test::MakeFile(shrinking / "a/2", MiB / 2);
    test::MakeFile(shrinking / "a/3", 3 * MiB / 4);
    DirectoryListing shrinkingListing;
    const ScanResult shrinkingScan = ScanFolder(shrinking.path(), shrinkingListing, {});
    shrinkingListing.setSorted(true);
    input.listing = &shrinkingListing;
    input.rootPath = shrinkingScan.rootPath;
    input.totalSize = shrinkingScan.totals.TotalSize;
    input.volumeSizes = ReadVolumeSizes("4MB,1MB").sizes;
    Plan cut;
    PlanAllocation(input, table, cut, *MakeCollator("C"));
    std::map<std::int64_t, std::int64_t> cutFilled;
    for (const PlanRow& row : cut.rows) {
        ASSERT_TRUE(row.hasFolder()) << cut.path(row);
        cutFilled[row.folder] += row.bytes;
    }
    EXPECT_EQ(cutFilled,
        (std::map<std::int64_t, std::int64_t> { { 1, 7 * MiB / 2 }, { 2, 3 * MiB / 4 } }));
}

} // namespace
