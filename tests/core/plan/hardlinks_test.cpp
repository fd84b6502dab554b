// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"
#include "core/text/plantext.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace splitmere;

namespace {

constexpr std::int64_t MiB = 1 << 20;

/// A listing below /r/ as a survey with hard links keeps it: per folder its unlinked bytes and
/// the names of linked files (an inode number each, sizes in inodeSizes).
struct LinkedTree
{
    struct Folder
    {
        std::string path;
        std::int64_t ownBytes = 0;
        std::vector<std::uint64_t> names;
    };
    std::vector<Folder> folders;
    std::map<std::uint64_t, std::int64_t> inodeSizes;

    void build(DirectoryListing& listing, HardLinkTable& links) const
    {
        for (const Folder& folder : folders) {
            std::int64_t bytes = folder.ownBytes;
            std::vector<LinkedFile> files;
            for (const std::uint64_t ino : folder.names) {
                bytes += inodeSizes.at(ino);
                files.push_back(LinkedFile { 1, ino, inodeSizes.at(ino) });
            }
            listing.append(folder.path, bytes);
            links.addFolder(folder.path, files);
        }
        listing.setSorted(true);
    }

    /// Bytes the folders of these groups really hold together: each inode once.
    std::int64_t uniqueBytes(const std::set<std::string>& groups) const
    {
        std::int64_t bytes = 0;
        std::set<std::uint64_t> seen;
        for (const Folder& folder : folders) {
            const std::string relative = folder.path.substr(3);
            const bool inGroup = std::any_of(groups.begin(), groups.end(), [&](const auto& g) {
                return g.empty() ? relative.empty() : relative.starts_with(g);
            });
            if (!inGroup)
                continue;
            bytes += folder.ownBytes;
            for (const std::uint64_t ino : folder.names)
                if (seen.insert(ino).second)
                    bytes += inodeSizes.at(ino);
        }
        return bytes;
    }
};

struct Planned
{
    Plan plan;
    std::string caption;
};

Planned PlanTree(const LinkedTree& tree, double splitMB, bool hardLinks, bool keepOrder = false,
    bool balance = false, MediumKind medium = MediumKind::PlainSize,
    std::vector<VolumeSize> volumeSizes = {})
{
    DirectoryListing listing;
    HardLinkTable links;
    tree.build(listing, links);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = "/r/";
    for (std::size_t i = 0; i < listing.count(); ++i)
        input.totalSize += listing.entry(i).bytes;
    input.splitSize = splitMB;
    input.keepOrder = keepOrder;
    input.balance = balance;
    input.mediumKind = medium;
    input.hardLinks = hardLinks;
    input.links = &links;
    input.volumeSizes = std::move(volumeSizes);
    AllocationTable table;
    Planned planned;
    static const std::unique_ptr<Collator> collator = MakeCollator("C");
    planned.caption = PlanAllocation(input, table, planned.plan, *collator);
    return planned;
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>> RowsOf(const Plan& plan)
{
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
    for (const PlanRow& row : plan.rows)
        rows[std::string(plan.path(row))] = { row.folder, row.bytes };
    return rows;
}

// a/ holds two names of one file; b/ and c/ one name each of another, c/ more of its own.
LinkedTree SmallTree()
{
    LinkedTree tree;
    tree.inodeSizes = { { 1, 400000 }, { 2, 300000 } };
    tree.folders = { { "/r/", 0, {} }, { "/r/a/", 0, { 1, 1 } }, { "/r/b/", 0, { 2 } },
        { "/r/c/", 100000, { 2 } } };
    return tree;
}

} // namespace

TEST(HardLinkPlan, ALinkedFileCountsOncePerNumberedFolder)
{
    struct Case
    {
        const char* name;
        double splitMB;
        bool hardLinks;
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows; // folder, bytes
        // Of 1,500,000 bytes of names, or 800,000 of files counted once (rounded).
        const char* estimate;
    };
    const Case cases[] = {
        { "every name in full", 1, false,
            { { "", { 1, 0 } }, { "a/", { 1, 800000 } }, { "b/", { 2, 300000 } },
                { "c/", { 2, 400000 } } },
            "Est No. Dirs:1" },
        // a/ counts its file once, so b/ fits beside it; c/ then goes to another folder, where
        // it counts the file it shares with b/ again.
        { "in two folders", 1, true,
            { { "", { 1, 0 } }, { "a/", { 1, 400000 } }, { "b/", { 1, 300000 } },
                { "c/", { 2, 400000 } } },
            "Est No. Dirs:1" },
        // In one folder c/ brings only its own bytes: b/ brought the shared file.
        { "in one folder", 2, true,
            { { "", { 1, 0 } }, { "a/", { 1, 400000 } }, { "b/", { 1, 300000 } },
                { "c/", { 1, 100000 } } },
            "Est No. Dirs:0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planned planned = PlanTree(SmallTree(), c.splitMB, c.hardLinks);
        EXPECT_EQ(RowsOf(planned.plan), c.rows);
        EXPECT_EQ(planned.caption, c.estimate);
        EXPECT_EQ(planned.plan.settings.hardLinks, c.hardLinks);
        EXPECT_EQ(PlanOptionNote(planned.plan), "");
    }
}

TEST(HardLinkPlan, TargetsWithoutLinksCountEveryName)
{
    for (const MediumKind kind : { MediumKind::UsbFat32, MediumKind::UsbExFat }) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Planned with = PlanTree(SmallTree(), 2, true, false, false, kind);
        const Planned without = PlanTree(SmallTree(), 2, false, false, false, kind);
        EXPECT_FALSE(with.plan.settings.hardLinks);
        EXPECT_EQ(RowsOf(with.plan), RowsOf(without.plan));
        EXPECT_EQ(with.caption, without.caption);
        EXPECT_EQ(PlanOptionNote(with.plan),
            "FAT and exFAT hold no hard links: every name is copied and counted in full");
        EXPECT_EQ(PlanOptionNote(without.plan), "");
    }
    // A target that holds links counts them on its own clusters.
    const Planned ext4 = PlanTree(SmallTree(), 2, true, false, false, MediumKind::DriveExt4);
    const Planned ext4Without
        = PlanTree(SmallTree(), 2, false, false, false, MediumKind::DriveExt4);
    EXPECT_TRUE(ext4.plan.settings.hardLinks);
    EXPECT_LT(RowsOf(ext4.plan)["a/"].second, RowsOf(ext4Without.plan)["a/"].second);
}

// Random trees with files shared inside and across groups: in every way to fill the folders,
// with one size or a list of them, each folder really holds (each file once) no more than its own
// room, and its rows' sizes add up to exactly that (the fills of a spread plan too).
TEST(HardLinkPlan, EveryFolderHoldsWhatItsRowsSayWithinItsRoom)
{
    std::mt19937_64 random(22);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        LinkedTree tree;
        const std::int64_t inodes = pick(1, 8);
        for (std::int64_t i = 1; i <= inodes; ++i)
            tree.inodeSizes[static_cast<std::uint64_t>(i)] = pick(1, MiB / 2);
        const auto someNames = [&] {
            std::vector<std::uint64_t> names;
            for (std::int64_t n = pick(0, 3); n > 0; --n)
                names.push_back(static_cast<std::uint64_t>(pick(1, inodes)));
            return names;
        };
        tree.folders.push_back({ "/r/", pick(0, 1) * pick(0, MiB / 4), someNames() });
        for (std::int64_t g = pick(1, 10); g > 0; --g) {
            const std::string group = "/r/g" + std::to_string(g) + "/";
            tree.folders.push_back({ group, pick(0, MiB / 3), someNames() });
            if (pick(0, 1))
                tree.folders.push_back({ group + "s/", pick(0, MiB / 3), someNames() });
        }
        std::sort(tree.folders.begin(), tree.folders.end(),
            [](const auto& a, const auto& b) { return ListingPathLess(a.path, b.path); });
        // A small first volume, a larger second and the split size repeating.
        const std::vector<VolumeSize> list { { 0.5, SizeUnit::MB }, { 1.5, SizeUnit::MB },
            { 1, SizeUnit::MB } };
        for (const int fill : { 0, 1, 2, 3, 4 }) {
            SCOPED_TRACE("fill " + std::to_string(fill));
            const Plan plan = PlanTree(tree, 1, true, fill % 3 == 1, fill == 2,
                MediumKind::PlainSize, fill >= 3 ? list : std::vector<VolumeSize> {})
                                  .plan;
            EXPECT_EQ(plan.settings.volumeRooms.size(), fill >= 3 ? list.size() : 0U);
            std::map<std::int64_t, std::set<std::string>> groups;
            std::map<std::int64_t, std::int64_t> rowBytes;
            for (const PlanRow& row : plan.rows) {
                if (!row.hasFolder())
                    continue;
                groups[row.folder].insert(std::string(plan.path(row)));
                rowBytes[row.folder] += row.bytes;
            }
            for (const auto& [folder, paths] : groups) {
                const std::int64_t real = tree.uniqueBytes(paths);
                EXPECT_LE(real, plan.settings.roomOf(folder)) << "folder " << folder;
                EXPECT_EQ(rowBytes[folder], real) << "folder " << folder;
                if (fill == 2) {
                    EXPECT_EQ(plan.filledBytes.at(static_cast<std::size_t>(folder - 1)), real);
                }
            }
        }
    }
}
