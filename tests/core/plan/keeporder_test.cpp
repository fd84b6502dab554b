// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"
#include "core/text/plantext.h"
#include "support/files.h"
#include "support/randomgroups.h"
#include "support/smallplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace splitmere;

namespace {

// Next-fit as a user would state it: one folder open at a time; a group that does not fit closes
// it and opens the next. The root files go to the first folder or nowhere, as with first-fit.
std::vector<std::int64_t> NextFitReference(
    const std::vector<PlanGroup>& groups, std::int64_t capacity)
{
    // The result holds one folder number per group, in input order. With a capacity of 10 and
    // sizes 6, 5 and 4, the 6 goes into folder 1, the 5 would make 11 and so opens folder 2, and
    // the 4 joins it at 9. First-fit would have put that 4 back into folder 1.
    std::vector<std::int64_t> folders;
    std::int64_t open = 1, used = 0;
    for (const PlanGroup& g : groups) {
        const std::int64_t bytes = std::max<std::int64_t>(g.bytes, 0);
        std::int64_t folder;
        // An oversize group leaves open and used alone, so the next group goes on filling the
        // folder that was open before it.
        if (bytes > capacity) {
            folder = g.rootMarker ? UnallocatedFolder : TooLargeFolder;
        } else if (g.rootMarker) {
            // Root files with bytes may join only while folder 1 is still the open one. An empty
            // marker goes to folder 1 even after later folders were opened, since it adds nothing
            // to the sum.
            const bool fits = open == 1 && used + bytes <= capacity;
            folder = bytes == 0 ? 1 : fits ? 1 : UnallocatedFolder;
            if (fits)
                used += bytes;
        } else {
            // Groups above the capacity were taken out earlier, so a newly opened folder is sure
            // to hold this one and a single step of open is enough.
            if (used + bytes > capacity) {
                ++open;
                used = 0;
            }
            used += bytes;
            folder = open;
        }
        folders.push_back(folder);
    }
    return folders;
}

std::int64_t HighestFolder(const std::vector<std::int64_t>& folders)
{
    // The list must not be empty, because max_element would then return end(). The floor of 0
    // stands for a plan in which no group got a folder.
    return std::max<std::int64_t>(0, *std::max_element(folders.begin(), folders.end()));
}

// Random groups: empty, oversize, root markers (also out of first place), limits at and around
// the sizes.
TEST(KeepOrder, AssignFoldersIsNextFitOnRandomGroups)
{
    std::mt19937_64 random(20270101);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    std::vector<std::string> paths;
    std::int64_t costly = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const auto count = static_cast<std::size_t>(pick(1, trial % 10 == 0 ? 300 : 30));
        // About a quarter of the trials draw a scale of 1 to 4, which keeps the limits drawn from
        // 3 * scale at 12 or less; the rest go up to 2^40.
        const std::int64_t scale = pick(0, 3) == 0 ? pick(1, 4) : pick(1, std::int64_t(1) << 40);
        const std::vector<PlanGroup> groups = test::RandomGroups(pick, count, scale, paths);
        const std::int64_t some
            = groups[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(count) - 1))].bytes;
        // About a third of the limits lie within one byte of a real group's size, where a wrong
        // comparison would show. An empty group minus 1 would give a negative limit, hence the
        // clamp.
        const std::int64_t capacity
            = std::max<std::int64_t>(0, pick(0, 2) == 0 ? some + pick(-1, 1) : pick(0, 3 * scale));
        SCOPED_TRACE("trial " + std::to_string(trial) + " capacity " + std::to_string(capacity));

        const std::vector<std::int64_t> expected = NextFitReference(groups, capacity);
        const auto limit = static_cast<double>(capacity);
        ASSERT_EQ(AssignFolders(groups, limit, true), expected);
        const std::int64_t cost
            = HighestFolder(expected) - HighestFolder(AssignFolders(groups, limit));
        costly += cost > 0;
    }
    // The trials must also hold plans where the order costs folders.
    EXPECT_GT(costly, 100);
}

// The whole run: grouping, next-fit, the label sort, and the cost against first-fit's plan.
TEST(KeepOrder, PlanAllocationKeepsTheListingOrderAndCountsItsCost)
{
    std::mt19937_64 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const auto collator = MakeCollator("en_US");
    std::int64_t costly = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        DirectoryListing listing;
        PlanInput input = test::RandomPlanInput(listing, pick);
        input.keepOrder = true;
        AllocationTable table;
        Plan kept;
        PlanAllocation(input, table, kept, *collator);
        // Only this flag changes between the two runs, so a difference in their folder counts
        // comes from keeping the order.
        input.keepOrder = false;
        AllocationTable firstFitTable;
        Plan firstFit;
        PlanAllocation(input, firstFitTable, firstFit, *collator);

        const std::vector<PlanGroup> groups = GroupListing(listing, input.rootPath);
        const std::int64_t capacity = kept.settings.capacityBytes;
        const std::vector<std::int64_t> expected = NextFitReference(groups, capacity);
        std::map<std::string, std::int64_t> wanted;
        // The label sort moves the rows, so the plans are compared by path and not by position.
        // Root files have an empty path in the plan, hence the "" key.
        for (std::size_t i = 0; i < groups.size(); ++i)
            wanted[groups[i].rootMarker ? "" : std::string(groups[i].path)] = expected[i];
        std::map<std::string, std::int64_t> got, filled;
        for (const PlanRow& row : kept.rows) {
            got[std::string(kept.path(row))] = row.folder;
            // Rows with a special label take no room in a folder and may be larger than the
            // capacity, so they stay out of the sums.
            if (row.hasFolder())
                filled[FolderLabel(row.folder)] += row.bytes;
        }
        ASSERT_EQ(got, wanted);
        for (const auto& [folder, bytes] : filled)
            EXPECT_LE(bytes, capacity) << folder;

        EXPECT_TRUE(kept.settings.keepOrder);
        EXPECT_FALSE(firstFit.settings.keepOrder);
        EXPECT_EQ(firstFit.keepOrderCost, 0);
        std::int64_t firstFitFolders = 0;
        for (const PlanRow& row : firstFit.rows)
            firstFitFolders = std::max(firstFitFolders, row.folder);
        EXPECT_EQ(kept.keepOrderCost,
            std::max<std::int64_t>(0, HighestFolder(expected) - firstFitFolders));
        costly += kept.keepOrderCost > 0;
    }
    // Without enough plans that cost a folder, the comparison above could pass on zeros alone.
    EXPECT_GT(costly, 50);
}

TEST(KeepOrder, CostText)
{
    Plan plan;
    EXPECT_EQ(KeepOrderCostText(plan), "");
    plan.keepOrderCost = 1;
    EXPECT_EQ(KeepOrderCostText(plan), "Keeping the order takes 1 more folder than the plan would");
    plan.keepOrderCost = 2;
    EXPECT_EQ(
        KeepOrderCostText(plan), "Keeping the order takes 2 more folders than the plan would");
}

// A group cut into pieces, with and without manifests: first-fit puts the last small group back
// into folder 1, the kept order after the pieces.
TEST(KeepOrder, PiecesAndManifestsKeepTheOrder)
{
    test::TempDir dir;
    const std::string root = dir.path();
    test::MakeDirs(root + "/a");
    test::MakeDirs(root + "/b");
    test::MakeDirs(root + "/c");
    test::WriteFile(root + "/a/f", std::string(100, 'a'));
    for (const char* name : { "1", "2", "3" })
        test::WriteFile(root + "/b/" + name, std::string(1800, 'b'));
    test::WriteFile(root + "/c/f", std::string(10, 'c'));
    // The pieces of a cut group are separate rows with the same path, so this returns the highest
    // folder among them, or 0 if no row with that path has a folder.
    const auto folderOf = [](const Plan& plan, std::string_view path) {
        std::int64_t folder = 0;
        for (const PlanRow& row : plan.rows)
            if (plan.path(row) == path)
                folder = std::max(folder, row.folder);
        return folder;
    };
    for (const bool manifest : { false, true }) {
        SCOPED_TRACE(manifest ? "manifest" : "no manifest");
        test::SmallPlan small(root, manifest);
        // First-fit puts c/ beside a/ in folder 1. This makes sure the sizes really separate the
        // two methods before the kept order is checked.
        ASSERT_EQ(folderOf(small.plan(), "c/"), 1);
        const Plan kept = small.plan(true);
        std::int64_t highest = 0;
        for (const PlanRow& row : kept.rows)
            highest = std::max(highest, row.folder);
        EXPECT_EQ(folderOf(kept, "a/"), 1);
        EXPECT_GT(folderOf(kept, "b/"), 0);
        EXPECT_EQ(folderOf(kept, "c/"), highest);
        // If the whole plan sat in folder 1, c/ would be in the highest folder without proving
        // anything, so more than one folder is required.
        EXPECT_GT(highest, 1);
        EXPECT_TRUE(kept.settings.keepOrder && kept.settings.splitLarge);
    }
}

} // namespace
