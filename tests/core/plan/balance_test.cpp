// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/balance.h"
#include "core/plan/planner.h"
#include "core/text/plantext.h"
#include "support/randomgroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace splitmere;

namespace {

// Checks that spreading groups over the folders first-fit needs makes the folders more even
// without adding any. Small random cases call SpreadEvenly directly and are measured against an
// exhaustive search; random trees then go through the whole planner, with and without balancing.
// Fullest and Spread are the two measures in both, and neither may get worse than under first-fit.
// The last test covers how the fills are put into words.
std::int64_t Fullest(const std::vector<std::int64_t>& loads)
{
    // The loads must not be empty: max_element would return the end, which cannot be read. The
    // same holds for Spread.
    return *std::max_element(loads.begin(), loads.end());
}

std::int64_t Spread(const std::vector<std::int64_t>& loads)
{
    const auto [least, most] = std::minmax_element(loads.begin(), loads.end());
    return *most - *least;
}

// The least the fullest of `folders` folders can hold, trying every assignment.
std::int64_t BruteForceFullest(
    const std::vector<std::int64_t>& sizes, std::size_t folders, std::int64_t capacity)
{
    // The starting value makes the capacity the only limit until a first full assignment is found.
    // It is also what comes back if none fits, which the caller rules out by passing a number of
    // folders that first-fit managed with.
    std::int64_t best = INT64_MAX;
    std::vector<std::int64_t> loads(folders, 0);
    // A lambda cannot name itself, so it gets itself as an argument in order to recurse.
    const auto place = [&](auto&& self, std::size_t item) -> void {
        if (item == sizes.size()) {
            best = std::min(best, Fullest(loads));
            return;
        }
        // Only a strictly better result is followed: with a best of 8, adding 3 to a load of 5 is
        // skipped, as it could at most equal it.
        for (std::size_t f = 0; f < folders; ++f) {
            // No better than the best so far, or an empty folder like one tried already.
            if (loads[f] + sizes[item] > std::min(capacity, best - 1))
                continue;
            if (loads[f] == 0 && f > 0 && loads[f - 1] == 0)
                break;
            loads[f] += sizes[item];
            self(self, item + 1);
            // All levels of the search share the one vector, so the load must be restored before
            // the next folder is tried.
            loads[f] -= sizes[item];
        }
    };
    place(place, 0);
    return best;
}

// Small random cases: first-fit's folders, then the spread against every assignment into as
// many folders.
TEST(SpreadEvenly, NearTheOptimumOnSmallCasesAndNeverPastFirstFit)
{
    // A fixed seed repeats the same cases on each run, though another standard library may draw
    // different numbers from it.
    std::mt19937_64 random(2027);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    int optimal = 0;
    constexpr int Trials = 1500;
    for (int trial = 0; trial < Trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::int64_t capacity = pick(10, 100);
        std::vector<std::string> paths(static_cast<std::size_t>(pick(1, 11)));
        std::vector<PlanGroup> groups;
        std::vector<std::int64_t> sizes;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            paths[i] = "g" + std::to_string(i) + "/";
            // Mostly sizes from a sixth to half the room, which largest-first alone often misses.
            sizes.push_back(pick(0, 3) == 0 ? pick(1, capacity) : pick(capacity / 6, capacity / 2));
            groups.push_back(PlanGroup { paths[i], false, sizes.back() });
        }
        std::vector<std::size_t> firstFit;
        // AssignFolders numbers folders from 1, while SpreadEvenly and the loads count from 0. No
        // size exceeds the capacity, so each group can have a folder and the subtraction does not
        // wrap.
        for (const std::int64_t folder : AssignFolders(groups, static_cast<double>(capacity)))
            firstFit.push_back(static_cast<std::size_t>(folder - 1));
        const std::size_t folders = *std::max_element(firstFit.begin(), firstFit.end()) + 1;
        std::vector<std::int64_t> firstFitLoads(folders, 0);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            firstFitLoads[firstFit[i]] += sizes[i];

        std::vector<std::int64_t> loads(folders, 0);
        const std::vector<std::size_t> spread = SpreadEvenly(sizes, loads, capacity, firstFit);
        // Adds the loads up again from the assignment alone, so that the totals SpreadEvenly
        // leaves in its argument are checked and not just believed.
        std::vector<std::int64_t> counted(folders, 0);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_LT(spread[i], folders);
            counted[spread[i]] += sizes[i];
        }
        ASSERT_EQ(counted, loads);
        EXPECT_LE(Fullest(loads), capacity);
        EXPECT_LE(Fullest(loads), Fullest(firstFitLoads));
        EXPECT_LE(Spread(loads), Spread(firstFitLoads));
        const std::int64_t best = BruteForceFullest(sizes, folders, capacity);
        EXPECT_GE(Fullest(loads), best);
        // Adds 1 when the optimum was reached and 0 otherwise; 1500 trials need at least 1395
        // hits.
        optimal += Fullest(loads) == best;
    }
    // Largest first finds about four in five of these; the moves and swaps after it, 95%.
    EXPECT_GE(optimal, Trials * 93 / 100) << optimal << " of " << Trials;
}

// Random trees planned whole: as many folders as first-fit, the fullest never fuller and the
// spread never wider, every folder within the room, the root files in folder 1.
TEST(SpreadEvenly, PlansOfRandomTreesKeepFirstFitsCount)
{
    std::mt19937_64 random(5);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const auto collator = MakeCollator("C");
    int narrower = 0;
    constexpr int Trials = 300;
    for (int trial = 0; trial < Trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        DirectoryListing listing;
        PlanInput input = test::RandomPlanInput(listing, pick);
        AllocationTable table;
        Plan firstFit, balanced;
        PlanAllocation(input, table, firstFit, *collator);
        // Nothing else in the input changes between the two plans, so a difference between them
        // comes from balancing.
        input.balance = true;
        PlanAllocation(input, table, balanced, *collator);

        const auto loadsOf = [](const Plan& plan) {
            std::vector<std::int64_t> loads;
            for (const PlanRow& row : plan.rows)
                if (row.hasFolder()) {
                    // Grows to the highest folder number seen, as rows need not come in folder
                    // order: a first row in folder 3 makes three loads and adds to the last.
                    loads.resize(std::max(loads.size(), static_cast<std::size_t>(row.folder)));
                    loads[static_cast<std::size_t>(row.folder - 1)] += row.bytes;
                }
            return loads;
        };
        const std::vector<std::int64_t> before = loadsOf(firstFit), after = loadsOf(balanced);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after, balanced.filledBytes);
        // Must come before Fullest and Spread, which cannot take empty loads. The sizes were
        // asserted equal, so the first-fit loads are empty too.
        if (after.empty())
            continue; // nothing fits a folder
        EXPECT_TRUE(balanced.settings.balance);
        EXPECT_LE(Fullest(after), balanced.settings.roomBytes);
        EXPECT_LE(Fullest(after), Fullest(before));
        EXPECT_LE(Spread(after), Spread(before));
        // Counts strict improvements only. Never being wider would also hold if balancing did
        // nothing, so the end of the test asks for more than 150 of the 300 trials.
        narrower += Spread(after) < Spread(before);
        // Keeps the folder value of each group that got no folder, by path. Groups first-fit left
        // out must show the same value here, so balancing may not change why a group stays out.
        std::map<std::string, std::int64_t> tooLarge;
        for (const PlanRow& row : balanced.rows) {
            if (row.kind == GroupKind::RootFiles && row.hasFolder()) {
                EXPECT_EQ(row.folder, 1);
            }
            if (!row.hasFolder())
                tooLarge[std::string(balanced.path(row))] = row.folder;
        }
        for (const PlanRow& row : firstFit.rows) {
            if (!row.hasFolder()) {
                EXPECT_EQ(tooLarge[std::string(firstFit.path(row))], row.folder);
            }
        }
    }
    EXPECT_GT(narrower, Trials / 2) << narrower;
}

TEST(SpreadEvenly, FillsText)
{
    Plan plan;
    plan.settings.roomBytes = 1000;
    // Fills are shares of the room: 981 of 1000 is 98.1%. Until balance is set the text stays
    // empty, whatever the fills are.
    plan.filledBytes = { 981, 979, 1000 };
    EXPECT_EQ(FillsText(plan), "");
    plan.settings.balance = true;
    EXPECT_EQ(FillsText(plan), "Fills: 98.1%, 97.9%, 100.0%");
    EXPECT_EQ(PlanOptionNote(plan, ","), "Fills: 98,1%, 97,9%, 100,0%");
    // With nine folders the text gives just the lowest and highest fill, here 9 and 999 of 1000,
    // where three folders were listed one by one.
    plan.filledBytes = { 999, 998, 997, 996, 995, 994, 993, 992, 9 };
    EXPECT_EQ(FillsText(plan), "Fills: 0.9% to 99.9% in 9 folders");
}

} // namespace
