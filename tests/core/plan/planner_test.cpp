// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"
#include "core/text/figuretext.h"
#include "support/passreference.h"
#include "support/randomgroups.h"
#include "support/tablerows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace splitmere;

namespace {

constexpr std::int64_t MiB = 1048576;
using splitmere::test::GroupRows;
using splitmere::test::RandomGroups;
using splitmere::test::Row;

// Reads one column from row 1 on, since row 0 holds the headings. Column 0 is the group path, 1
// the formatted size, 2 the folder label and 3 the size in bytes.
std::vector<std::string> Column(const AllocationTable& table, int col)
{
    std::vector<std::string> texts;
    for (int r = 1; r < table.rowCount(); ++r)
        texts.push_back(table.cell(col, r));
    return texts;
}

// Each test fills listing and then calls plan(), which leaves its result in both table and
// planned. A test that plans twice has to clear listing itself, because plan() neither empties it
// nor switches the sorting off again.
class PlannerTest : public ::testing::Test
{
protected:
    // Plans listing, surveyed from "/src/", at splitSize in unit; the listing is sorted unless
    // keepOrder asks for the order of appending.
    std::string plan(double splitSize, SizeUnit unit = SizeUnit::MB, bool keepOrder = false)
    {
        // This keepOrder only leaves the listing unsorted. It is not passed on as
        // PlanInput::keepOrder, so the groups are still assigned by first-fit.
        if (!keepOrder)
            listing.setSorted(true);
        // The total feeds the estimate in the caption, which is worked out apart from the
        // assignment and can differ from the number of folders used.
        std::int64_t total = 0;
        for (std::size_t i = 0; i < listing.count(); ++i)
            total += listing.entry(i).bytes;
        PlanInput input;
        input.listing = &listing;
        input.rootPath = rootPath;
        input.totalSize = total;
        input.splitSize = splitSize;
        input.unit = unit;
        // As the window plans: the table shows the typed rows.
        return PlanAllocation(input, table, planned, *collator);
    }

    std::unique_ptr<Collator> collator = MakeCollator("C");
    DirectoryListing listing;
    std::string rootPath = "/src/";
    AllocationTable table;
    Plan planned;
};

TEST_F(PlannerTest, WorkedExample)
{
    listing.append("/src/", 0);
    const std::int64_t sizes[] = { 6, 5, 4, 3, 12 };
    const char* names[] = { "a/", "b/", "c/", "d/", "e/" };
    for (int i = 0; i < 5; ++i)
        listing.append(rootPath + names[i], sizes[i] * MiB);

    // The 30 MB total over 10 gives the estimate of 3, though only two folders are filled.
    // First-fit puts a/ (6) in folder 1, b/ (5) in folder 2 because 11 is too much, c/ (4) back in
    // folder 1 for exactly 10, and d/ (3) in folder 2 for 8. The label sort then brings e/ to the
    // top, since '*' comes before 'D'.
    EXPECT_EQ(plan(10), "Est No. Dirs:3");
    const std::vector<Row> expected = {
        { "e/", "12.00 MB", "*File too Large!", "12582912" },
        { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" },
        { "a/", "6.00 MB", "Directory 1", "6291456" },
        { "c/", "4.00 MB", "Directory 1", "4194304" },
        { "b/", "5.00 MB", "Directory 2", "5242880" },
        { "d/", "3.00 MB", "Directory 2", "3145728" },
    };
    EXPECT_EQ(GroupRows(table), expected);
    EXPECT_EQ(table.rowText(0), "Directory\nTotal Size\nAllocated Directory\nSize (bytes)\n");
}

// A folder the survey could not read marks the row of its group, wherever the sort puts it, and
// survives a copy of the listing.
TEST_F(PlannerTest, UnreadableFoldersMarkTheirGroupsRow)
{
    listing.append("/src/", 1);
    listing.append("/src/a/", 4 * MiB);
    listing.append("/src/a/locked/", 0, {}, 0, true);
    listing.append("/src/b/", 2 * MiB);
    listing.append("/src/c/", 0, {}, 0, true);
    listing = DirectoryListing(listing);
    // At 5 MB the root byte and a/ fill most of folder 1, b/ has to open folder 2, and the empty
    // c/ still fits folder 1. The label sort therefore moves c/ ahead of b/, and its mark has to
    // move with it.
    plan(5);
    std::map<std::string, bool> marked;
    // Row i of the plan belongs to table row i + 1, because the table starts with its headings.
    for (std::size_t i = 0; i < planned.rows.size(); ++i)
        marked[table.cell(0, static_cast<int>(i) + 1)] = planned.rows[i].unreadable;
    const std::map<std::string, bool> expected
        = { { "%SEARCHROOTDIR%", false }, { "a/", true }, { "b/", false }, { "c/", true } };
    EXPECT_EQ(marked, expected);
}

TEST_F(PlannerTest, EmptyListingGivesOneRootRow)
{
    EXPECT_EQ(plan(650), "Est No. Dirs:0");
    EXPECT_EQ(GroupRows(table),
        (std::vector<Row> { { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" } }));

    // Nothing is cut from a path when no survey gave a root.
    PlanInput input;
    // This input sets neither a listing nor a root path, and still has to give the same single
    // root row.
    EXPECT_EQ(PlanAllocation(input, table, *collator), "Est No. Dirs:0");
    EXPECT_EQ(GroupRows(table),
        (std::vector<Row> { { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" } }));
}

TEST_F(PlannerTest, LimitsAndSpecialLabels)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> entries;
        double splitSize;
        std::vector<std::pair<std::string, std::string>>
            expected; // group path, label, in table order
    };
    // The expected rows are in label order: "*File too Large!", then "*Unallocated", then the
    // numbered folders, with rows of one label ordered by path. In the third case 1.25 MB is
    // 1310720 bytes, and the root files (524288) plus a/ (1048576) make 1572864, so a/ opens
    // folder 2. A negative split size becomes a capacity of 0, which is why the empty a/ still
    // gets Directory 1.
    const Case cases[] = {
        { "exact fit and one byte over",
            { { "/src/", 0 }, { "/src/a/", MiB }, { "/src/b/", MiB + 1 } }, 1,
            { { "b/", "*File too Large!" }, { "%SEARCHROOTDIR%", "Directory 1" },
                { "a/", "Directory 1" } } },
        { "root marker larger than the limit is unallocated",
            { { "/src/", 2 * MiB }, { "/src/a/", MiB } }, 1,
            { { "%SEARCHROOTDIR%", "*Unallocated" }, { "a/", "Directory 1" } } },
        { "root marker within the limit takes the first folder",
            { { "/src/", MiB / 2 }, { "/src/a/", MiB } }, 1.25,
            { { "%SEARCHROOTDIR%", "Directory 1" }, { "a/", "Directory 2" } } },
        { "data and database are two groups; Data is a third",
            { { "/src/", 0 }, { "/src/data/", 1 }, { "/src/data/x/", 2 }, { "/src/database/", 4 },
                { "/src/Data/", 8 } },
            1,
            { { "%SEARCHROOTDIR%", "Directory 1" }, { "data/", "Directory 1" },
                { "Data/", "Directory 1" }, { "database/", "Directory 1" } } },
        { "names beginning with a space plan normally",
            { { "/src/", 0 }, { "/src/ lead/", 3 }, { "/src/ lead/ x/", 4 } }, 1,
            { { " lead/", "Directory 1" }, { "%SEARCHROOTDIR%", "Directory 1" } } },
        { "a folder named like the root marker is a group of its own",
            { { "/src/", 1 }, { "/src/%SEARCHROOTDIR%x/", 2 } }, 1,
            { { "%SEARCHROOTDIR%", "Directory 1" }, { "%SEARCHROOTDIR%x/", "Directory 1" } } },
        { "negative split size: nothing fits",
            { { "/src/", 5 }, { "/src/a/", 0 }, { "/src/b/", 7 } }, -1,
            { { "b/", "*File too Large!" }, { "%SEARCHROOTDIR%", "*Unallocated" },
                { "a/", "Directory 1" } } },
        { "zero split size: only empty groups fit",
            { { "/src/", 0 }, { "/src/a/", 0 }, { "/src/b/", 7 } }, 0,
            { { "b/", "*File too Large!" }, { "%SEARCHROOTDIR%", "Directory 1" },
                { "a/", "Directory 1" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listing.clear();
        // plan() switched sorting on for the case before, so it is switched off again before new
        // entries are appended.
        listing.setSorted(false);
        for (const auto& [path, bytes] : c.entries)
            listing.append(path, bytes);
        plan(c.splitSize);
        std::vector<std::pair<std::string, std::string>> got;
        for (int r = 1; r < table.rowCount(); ++r)
            got.emplace_back(table.cell(0, r), table.cell(2, r));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(PlannerTest, GroupsFollowTheListingOrder)
{
    // A sub-folder listed apart from its parent forms a group of its own.
    for (const char* path : { "/src/", "/src/a/", "/src/b/", "/src/a/x/" })
        listing.append(path, 1);
    // Passing true keeps the order of appending, in which b/ stands between a/ and a/x/. Sorted,
    // a/x/ would follow its parent and be counted in it.
    plan(1, SizeUnit::MB, true);
    EXPECT_EQ(
        Column(table, 0), (std::vector<std::string> { "%SEARCHROOTDIR%", "a/", "a/x/", "b/" }));
    // Four separate sizes of 1 show that the byte of a/x/ was not added to a/.
    EXPECT_EQ(Column(table, 3), (std::vector<std::string> { "1", "1", "1", "1" }));

    // Without the walked folder's own entry first, the root marker opens with 0 bytes.
    listing.clear();
    listing.append("/src/a/", 5);
    listing.append("/src/", 7);
    plan(1, SizeUnit::MB, true);
    // The groups are formed as root (0), a/ (5) and root (7), so there are two root rows. All
    // three fit folder 1, and ordering by path within the label brings the two root rows together.
    EXPECT_EQ(GroupRows(table),
        (std::vector<Row> { { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" },
            { "%SEARCHROOTDIR%", "7 Bytes", "Directory 1", "7" },
            { "a/", "5 Bytes", "Directory 1", "5" } }));
}

TEST_F(PlannerTest, PathsAreCutAfterTheWalkedFolder)
{
    // A walk of the file-system root "/" and a walk whose folder text ended in '/'.
    rootPath = "/";
    listing.append("/", 1);
    listing.append("/photos/", 2);
    listing.append("/photos/2019/", 3);
    plan(1);
    // Only the one character of "/" is cut here, so "/photos/" becomes "photos/". The entry below
    // it joins that group, which gives 2 + 3 = 5 bytes.
    EXPECT_EQ(Column(table, 0), (std::vector<std::string> { "%SEARCHROOTDIR%", "photos/" }));
    EXPECT_EQ(Column(table, 3), (std::vector<std::string> { "1", "5" }));
}

TEST_F(PlannerTest, ThirteenFoldersSortAsText)
{
    listing.append("/src/", 0);
    for (int i = 0; i < 13; ++i)
        listing.append(rootPath + "f" + std::to_string(100 + i) + "/", MiB);
    plan(1);
    // Each folder holds exactly 1 MB, so each needs a number of its own, while the empty root row
    // shares Directory 1 with f100/. Compared as text, "Directory 10" comes before "Directory 2".
    std::vector<std::string> expected = { "Directory 1", "Directory 1" };
    for (int n : { 10, 11, 12, 13, 2, 3, 4, 5, 6, 7, 8, 9 })
        expected.push_back("Directory " + std::to_string(n));
    EXPECT_EQ(Column(table, 2), expected);
    EXPECT_EQ(table.cell(0, 1), "%SEARCHROOTDIR%");
    EXPECT_EQ(table.cell(0, 2), "f100/");
    // f109/ is the tenth folder, so its row comes straight after the two rows of Directory 1.
    EXPECT_EQ(table.cell(0, 3), "f109/");
}

TEST_F(PlannerTest, TerabyteUnitAndDecimalSeparator)
{
    const std::int64_t TiB = std::int64_t(1) << 40;
    listing.append("/src/", 0);
    listing.append("/src/a/", TiB);
    listing.append("/src/b/", TiB + 1);
    listing.append("/src/c/", TiB / 2 * 3);
    listing.setSorted(true);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = rootPath;
    // This total is set by hand and is not the sum of the entries. 4 TB over 1.5 is about 2.67,
    // which rounds to the 3 in the caption.
    input.totalSize = 4 * TiB + 1;
    input.splitSize = 1.5;
    input.unit = SizeUnit::TB;
    input.decimalSeparator = ",";
    EXPECT_EQ(PlanAllocation(input, table, *collator), "Est No. Dirs:3");
    // The capacity is 1649267441664 bytes. a/ and b/ together exceed it, and c/ fills a folder
    // exactly. A size of exactly 1 TB is still shown in GB and one byte more changes the unit; the
    // comma appears in the size text only, not in the byte column.
    EXPECT_EQ(GroupRows(table),
        (std::vector<Row> { { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" },
            { "a/", "1024,00 GB", "Directory 1", "1099511627776" },
            { "b/", "1,00 TB", "Directory 2", "1099511627777" },
            { "c/", "1,50 TB", "Directory 3", "1649267441664" } }));
}

// A table may outlive the plan it showed; planning again must not read that plan.
TEST_F(PlannerTest, ReplansAfterTheShownPlanIsGone)
{
    listing.append("/src/", 10);
    listing.append("/src/a/", 5 * MiB);
    listing.setSorted(true);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = rootPath;
    input.splitSize = 2;
    {
        Plan gone;
        PlanAllocation(input, table, gone, *collator);
        // The table refers to the plan by address, so once this block ends that address must not
        // be followed again.
        ASSERT_EQ(table.shownPlan(), &gone);
    }
    // This table is filled through the overload that takes no Plan, so the comparison below also
    // checks that both overloads show the same rows.
    AllocationTable stored;
    PlanAllocation(input, stored, *collator);
    PlanAllocation(input, table, planned, *collator);
    EXPECT_EQ(table.shownPlan(), &planned);
    EXPECT_EQ(GroupRows(table), GroupRows(stored));
    EXPECT_EQ(GroupRows(table),
        (std::vector<Row> { { "a/", "5.00 MB", "*File too Large!", "5242880" },
            { "%SEARCHROOTDIR%", "10 Bytes", "Directory 1", "10" } }));
}

TEST_F(PlannerTest, RerunReplacesEverything)
{
    listing.append("/src/", 10);
    for (int i = 0; i < 6; ++i)
        listing.append(rootPath + "d" + std::to_string(i) + "/", (i + 1) * MiB / 2);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = rootPath;
    // The six folders run from 0.5 to 3 MB in steps of 0.5, which makes 10.5 MB, or 21 * MiB / 2,
    // plus the 10 root bytes.
    input.totalSize = 10 + 21 * MiB / 2;
    input.splitSize = 2;

    AllocationTable fresh;
    const std::string freshCaption = PlanAllocation(input, fresh, *collator);

    // An earlier run at another size, followed by a copy that added an outcome column.
    input.splitSize = 1;
    PlanAllocation(input, table, *collator);
    // The extra column and the three extra rows are leftovers that the next run has to remove. A
    // run that only overwrote its own cells would leave them in the table.
    table.setColCount(5);
    for (int r = 0; r < table.rowCount(); ++r)
        table.setCell(4, r, "copied");
    table.setRowCount(table.rowCount() + 3);

    input.splitSize = 2;
    EXPECT_EQ(PlanAllocation(input, table, *collator), freshCaption);
    ASSERT_EQ(table.colCount(), 4);
    EXPECT_EQ(GroupRows(table), GroupRows(fresh));
    // GroupRows leaves out the heading row, so the headings are compared on their own.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(table.cell(c, 0), fresh.cell(c, 0));
}

TEST(SplitCapacity, ConvertsEverySizeOnceAndClamps)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        const char* name;
        double size;
        SizeUnit unit;
        std::int64_t bytes;
    };
    // Casting a double of 2^63 or more, or NaN, to int64 is undefined in C++, so the range has to
    // be settled before the conversion. 4.7 GB is 5046586572.8 bytes and loses its fraction.
    // 8388607 TB is 2^63 - 2^40 and still fits, while 8388608 TB is exactly 2^63 and becomes the
    // largest int64. The double just below 2^43 MB gives 2^63 - 1024, which is max - 1023.
    const Case cases[] = {
        { "one MB", 1, SizeUnit::MB, MiB },
        { "a fraction rounds down", 4.7, SizeUnit::GB, 5046586572 },
        { "less than a byte", 1e-7, SizeUnit::MB, 0 },
        { "largest below 8 EiB", 8388607, SizeUnit::TB, max - (std::int64_t { 1 } << 40) + 1 },
        { "largest double below 2^63", std::nextafter(8796093022208.0, 0), SizeUnit::MB,
            max - 1023 },
        { "exactly 8 EiB", 8388608, SizeUnit::TB, max },
        { "thousands of TB", 9999999, SizeUnit::TB, max },
        { "overflows the double", std::numeric_limits<double>::max(), SizeUnit::TB, max },
        { "infinite", inf, SizeUnit::MB, max },
        { "zero", 0, SizeUnit::TB, 0 },
        { "negative zero", -0.0, SizeUnit::TB, 0 },
        { "negative", -1, SizeUnit::MB, 0 },
        { "negative infinite", -inf, SizeUnit::GB, 0 },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), SizeUnit::GB, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCapacity(c.size, c.unit), c.bytes);
    }
}

TEST_F(PlannerTest, HugeSplitSizesPlanOnEveryMedium)
{
    listing.append("/src/", 5);
    listing.append("/src/a/", 3 * MiB);
    listing.append("/src/b/", std::numeric_limits<std::int64_t>::max() / 2);
    listing.setSorted(true);
    for (const MediumPreset& preset : MediumPresets()) {
        SCOPED_TRACE(preset.cliName);
        // Both sizes convert to the largest int64, one by exceeding the range and one by being
        // infinite.
        for (const double size : { 9999999.0, std::numeric_limits<double>::infinity() }) {
            PlanInput input;
            input.listing = &listing;
            input.rootPath = rootPath;
            input.totalSize = std::numeric_limits<std::int64_t>::max() / 2 + 3 * MiB + 5;
            input.splitSize = size;
            input.unit = SizeUnit::TB;
            input.medium = ModelOf(preset.kind, SplitCapacity(size, SizeUnit::TB));
            PlanAllocation(input, table, planned, *collator);
            // The groups add up to roughly 2^62 bytes, about half the capacity, so one folder has
            // to be enough on each medium. A sum that overflowed on the way would show up as
            // another folder or a special label.
            for (const PlanRow& row : planned.rows)
                EXPECT_EQ(row.folder, 1);
        }
    }
}

TEST(EstimateCaption, RoundsHalvesAwayFromZeroAfterFifteenDigits)
{
    struct Case
    {
        const char* name;
        std::int64_t total;
        double splitSize;
        SizeUnit unit;
        const char* caption;
    };
    // The number is the total over the split size in bytes, with halves going away from zero: 2.5
    // gives 3 and -2.5 gives -3. In the 1.1 MB case, 8650752 bytes are 8.25 MB and the quotient
    // should be 7.5, but in double it comes out just below. Rounding to fifteen digits first
    // restores 7.5, which gives 8. A result of -0.25 has to print as 0 without a sign, and a zero
    // split size leaves the number out.
    const Case cases[] = {
        { "0.5", MiB / 2, 1, SizeUnit::MB, "Est No. Dirs:1" },
        { "2.5", 5 * MiB / 2, 1, SizeUnit::MB, "Est No. Dirs:3" },
        { "1.3", 1363149, 1, SizeUnit::MB, "Est No. Dirs:1" },
        { "1.5", 3 * MiB / 2, 1, SizeUnit::MB, "Est No. Dirs:2" },
        { "2.4999... in double counts as 2.5", 8650752, 1.1, SizeUnit::MB, "Est No. Dirs:8" },
        { "terabytes", (std::int64_t(5) << 40) / 2, 1, SizeUnit::TB, "Est No. Dirs:3" },
        { "gigabytes", std::int64_t(3) << 30, 2, SizeUnit::GB, "Est No. Dirs:2" },
        { "largest total", std::numeric_limits<std::int64_t>::max(), 1, SizeUnit::MB,
            "Est No. Dirs:8796093022208" },
        { "negative half", -5 * MiB / 2, 1, SizeUnit::MB, "Est No. Dirs:-3" },
        { "small negative is 0", -MiB / 4, 1, SizeUnit::MB, "Est No. Dirs:0" },
        { "negative split size", 5 * MiB, -2, SizeUnit::MB, "Est No. Dirs:-3" },
        { "zero split size shows no number", 5, 0, SizeUnit::MB, "Est No. Dirs:" },
        { "nothing over nothing", 0, 0, SizeUnit::MB, "Est No. Dirs:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EstimateCaption(c.total, c.splitSize, c.unit), c.caption);
    }
    EXPECT_EQ(UnitFactor(SizeUnit::TB), 1099511627776.0);
}

// The first-fit planner against the passes on random groups: zero-byte, oversize, root markers
// (also out of first place), and limits at, around and between the sizes, negative, NaN and huge.
TEST(AssignFolders, MatchesThePassesOnRandomGroups)
{
    std::mt19937_64 random(20261215);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    std::vector<std::string> paths;
    for (int trial = 0; trial < 2000; ++trial) {
        const auto groupCount = static_cast<std::size_t>(pick(1, trial % 10 == 0 ? 300 : 40));
        // Drawing the exponent first spreads the scales over all magnitudes. A plain draw up to
        // 2^40 would almost never give a small one.
        const std::int64_t scale
            = pick(0, 3) == 0 ? pick(1, 4) : pick(1, std::int64_t(1) << pick(1, 40));
        const std::vector<PlanGroup> groups = RandomGroups(pick, groupCount, scale, paths);
        double limit;
        const std::int64_t some
            = groups[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(groupCount) - 1))]
                  .bytes;
        // Four of the ten draws place the limit at or next to the size of a real group, three
        // cover negative, zero, NaN and huge limits, and the other three pick a whole number up to
        // 3 * scale.
        switch (pick(0, 9)) {
        case 0:
            limit = static_cast<double>(some);
            break;
        case 1:
            limit = static_cast<double>(some - 1);
            break;
        case 2:
            limit = static_cast<double>(some + 1);
            break;
        case 3:
            // Sizes are whole bytes, so the extra half must not let in one byte more than the size
            // itself would.
            limit = static_cast<double>(some) + 0.5;
            break;
        case 4:
            limit = -static_cast<double>(pick(0, 3)) - 0.5;
            break;
        case 5:
            // 1e30 is far beyond the int64 range and NaN makes ordered comparisons false, so
            // neither can simply be cast to a byte count.
            limit = pick(0, 1) ? std::numeric_limits<double>::quiet_NaN() : 1e30;
            break;
        case 6:
            limit = 0;
            break;
        default:
            limit = static_cast<double>(pick(0, 3 * scale));
            break;
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + " limit " + std::to_string(limit));

        // The passes work on table text: they get the path in column 0 and the bytes in column 3,
        // and leave the label in column 2.
        AllocationTable table;
        table.writeHeadings();
        table.setRowCount(static_cast<int>(groupCount) + 1);
        for (std::size_t i = 0; i < groupCount; ++i) {
            table.setCell(0, static_cast<int>(i) + 1, std::string(groups[i].path));
            table.setCell(3, static_cast<int>(i) + 1, std::to_string(groups[i].bytes));
        }
        reference::AssignByPasses(table, limit);

        const std::vector<std::int64_t> folders = AssignFolders(groups, limit);
        ASSERT_EQ(folders.size(), groupCount);
        // No label sort runs in this test, so group i can be compared directly with table row i +
        // 1.
        for (std::size_t i = 0; i < groupCount; ++i)
            ASSERT_EQ(FolderLabel(folders[i]), table.cell(2, static_cast<int>(i) + 1))
                << "group " << i;
    }
}

// The whole run against grouping, the passes and the sort, on random listings read unsorted.
TEST(PlanAllocation, MatchesThePassesEndToEnd)
{
    std::mt19937_64 random(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const auto collator = MakeCollator("en_US");
    for (int trial = 0; trial < 200; ++trial) {
        DirectoryListing listing;
        const int entries = pick(0, 40);
        for (int i = 0; i < entries; ++i) {
            // A depth of 0 gives the walked folder itself, which can therefore turn up several
            // times and out of first place. The few letters, with both cases, a space and a
            // hyphen, make repeated and nearly equal names likely.
            std::string path = "/r/";
            for (int depth = pick(0, 2); depth > 0; --depth)
                path += std::string(1, "abAB -"[pick(0, 5)]) + "/";
            listing.append(path, pick(0, 4) * std::int64_t(1000));
        }
        PlanInput input;
        input.listing = &listing;
        input.rootPath = "/r/";
        // Dividing by a power of two is exact here, so multiplying by MiB again gives whole
        // thousands. The entry sizes are thousands too, so groups often meet the limit exactly.
        input.splitSize = pick(0, 12) * 1000.0 / MiB;
        AllocationTable table;
        Plan plan;
        PlanAllocation(input, table, plan, *collator);

        // The typed rows stay beside the cells that show them through the label sort.
        ASSERT_EQ(plan.rows.size(), static_cast<std::size_t>(table.rowCount() - 1));
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            const PlanRow& row = plan.rows[i];
            const int r = static_cast<int>(i) + 1;
            // The plan gives root files an empty path and the table shows them as RootMarker, so
            // the two are matched through the row's kind.
            const bool root = row.kind == GroupKind::RootFiles;
            ASSERT_EQ(
                root ? std::string(RootMarker) : std::string(plan.path(row)), table.cell(0, r))
                << "trial " << trial;
            ASSERT_TRUE(root ? plan.path(row).empty() : plan.path(row).ends_with('/'));
            ASSERT_EQ(FolderLabel(row.folder), table.cell(2, r)) << "trial " << trial;
            ASSERT_EQ(std::to_string(row.bytes), table.cell(3, r)) << "trial " << trial;
            ASSERT_EQ(row.hasFolder(), !table.cell(2, r).starts_with('*'));
        }

        // The expected table is built in separate steps: group, fill the cells, assign by passes,
        // then sort. Column 2 stays empty until the passes write it.
        AllocationTable expected;
        expected.writeHeadings();
        const std::vector<PlanGroup> groups = GroupListing(listing, input.rootPath);
        expected.setRowCount(static_cast<int>(groups.size()) + 1);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const int r = static_cast<int>(i) + 1;
            expected.setCell(0, r, std::string(groups[i].path));
            expected.setCell(1, r, FormatSize(groups[i].bytes));
            expected.setCell(3, r, std::to_string(groups[i].bytes));
        }
        reference::AssignByPasses(expected, input.splitSize * MiB);
        // Sorting has to come last, because it orders by the labels just assigned. Sorted earlier,
        // the rows would reach the passes in another order and could end up in other folders.
        // Using the same collator as the planner keeps locale differences out of the comparison.
        SortGridByColumn(expected, 2, *collator);
        ASSERT_EQ(GroupRows(table), GroupRows(expected)) << "trial " << trial;
    }
}

} // namespace
