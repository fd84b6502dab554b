// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"
#include "support/tablerows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace splitmere;

namespace {

using splitmere::test::GroupRows;
using splitmere::test::Row;

// Checks the order in which table rows and typed plan rows are sorted, and the collation keys that
// order rests on. Expected orders are either written out or worked out from the collator's
// sortKey(), whose results compare as plain bytes. Tables are built with the headings in row 0 and
// the given rows from row 1 on, since the sort has to leave row 0 in place. Shuffles and random
// texts come from generators with fixed seeds, so a failing run can be repeated. The typed sort is
// held to the result of the text sort on the same plan.
AllocationTable TableOf(const std::vector<Row>& rows)
{
    AllocationTable table;
    table.writeHeadings();
    table.setRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        table.replaceRow(static_cast<int>(r) + 1, rows[r]);
    return table;
}

// Both size texts are the same in each row made here, so only the label and the path can decide
// the order.
Row GroupRow(const std::string& path, const std::string& label)
{
    return { path, "1 Bytes", label, "1" };
}

} // namespace

// A row sorts by its label, "@" and then its row text. "Directory 1@zz/" therefore comes before
// "Directory 10@aa/", as "@" sorts before "0", and "Directory 19" comes before "Directory 2", as
// digits are compared as text and not as numbers.
TEST(SortGridByColumn, OrderRulesHoldInCAndEnglishLocales)
{
    // The expected order: markers first, labels as text with "@" before digits, then the row text.
    const std::vector<Row> expected = {
        GroupRow("big/", "*File too Large!"),
        GroupRow("Huge/", "*File too Large!"),
        GroupRow("%SEARCHROOTDIR%", "*Unallocated"),
        GroupRow("%SEARCHROOTDIR%", "Directory 1"),
        GroupRow("0day/", "Directory 1"),
        GroupRow("Music/", "Directory 1"),
        GroupRow("photos/", "Directory 1"),
        GroupRow("zz/", "Directory 1"),
        GroupRow("aa/", "Directory 10"),
        GroupRow("a b/", "Directory 11"),
        GroupRow("a/", "Directory 11"),
        GroupRow("a/b/", "Directory 11"),
        GroupRow("ab/", "Directory 11"),
        GroupRow("x/", "Directory 19"),
        GroupRow("a/", "Directory 2"),
        GroupRow("a/", "Directory 20"),
    };
    // One list has to hold for all these names, so "C" does not mean byte order here: by bytes
    // "Huge/" would come before "big/".
    for (const char* locale :
        { "C", "POSIX", "", "C.UTF-8", "en_US", "en_US.UTF-8", "de_DE.UTF-8@euro", "cs_CZ" }) {
        SCOPED_TRACE(locale);
        const auto collator = MakeCollator(locale);
        std::vector<Row> shuffled = expected;
        std::mt19937 random(1);
        for (int round = 0; round < 3; ++round) {
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            AllocationTable table = TableOf(shuffled);
            SortGridByColumn(table, 2, *collator);
            EXPECT_EQ(GroupRows(table), expected);
        }
    }
}

TEST(SortGridByColumn, LeavesHeadingsAndSmallTablesAlone)
{
    const auto collator = MakeCollator("C");
    AllocationTable table
        = TableOf({ GroupRow("b/", "Directory 2"), GroupRow("a/", "Directory 1") });
    SortGridByColumn(table, 2, *collator);
    EXPECT_EQ(table.rowText(0), "Directory\nTotal Size\nAllocated Directory\nSize (bytes)\n");
    EXPECT_EQ(table.cell(0, 1), "a/");

    AllocationTable single = TableOf({ GroupRow("a/", "Directory 1") });
    SortGridByColumn(single, 2, *collator);
    EXPECT_EQ(GroupRows(single), (std::vector<Row> { GroupRow("a/", "Directory 1") }));
    // With no rows below the headings there is nothing to sort, and the table must keep its single
    // row.
    AllocationTable headingOnly;
    headingOnly.writeHeadings();
    SortGridByColumn(headingOnly, 2, *collator);
    EXPECT_EQ(headingOnly.rowCount(), 1);

    // The table has four columns, so sorting by column 7 must fail with the table's own index
    // error.
    EXPECT_THROW(SortGridByColumn(table, 7, *collator), TableIndexError);
}

// "m@il/" comes before "M@il/" because their sizes "2 Bytes" and "3 Bytes" differ, which counts
// before case does. "E/" and "e/" have equal sizes, so there the raw bytes decide and the capital
// comes first.
TEST(SortGridByColumn, OrdersAnyBytesTotallyAndKeepsRowsWhole)
{
    // Bytes that are not UTF-8 all decode to U+FFFD, which sorts last; the raw bytes then decide,
    // as they do between texts that differ only in case, in any input order. A folder name may hold
    // a line break and the key may hold "@"; rows still move whole.
    const std::vector<Row> expected = {
        { "a\nb/", "1 Bytes", "Directory 1", "1" },
        { "m@il/", "2 Bytes", "Directory 1", "2" },
        { "M@il/", "3 Bytes", "Directory 1", "3" },
        { "\xfe/", "1 Bytes", "Directory 1", "1" },
        { "\xff/", "1 Bytes", "Directory 1", "1" },
        { "\xff\xfe/", "1 Bytes", "Directory 1", "1" },
        { "E/", "1 Bytes", "Directory 2", "1" },
        { "e/", "1 Bytes", "Directory 2", "1" },
    };
    const auto collator = MakeCollator("en_US");
    std::vector<Row> input = expected;
    std::mt19937 random(2);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(input.begin(), input.end(), random);
        AllocationTable table = TableOf(input);
        SortGridByColumn(table, 2, *collator);
        EXPECT_EQ(GroupRows(table), expected);
    }
    // Sorting by the path column puts the path in front of the "@", so "E/" now follows "a\nb/"
    // although its label is "Directory 2".
    AllocationTable byPath = TableOf(expected);
    SortGridByColumn(byPath, 0, *collator);
    EXPECT_EQ(byPath.cell(0, 1), "a\nb/");
    EXPECT_EQ(byPath.cell(0, 2), "E/");
}

// The cheap keys some texts get must order exactly as ICU's keys do, in collations with and without
// contractions of ASCII letters (Czech "ch", Danish "aa", Hungarian "cs").
TEST(Collator, CheapKeysOrderLikeIcuKeys)
{
    std::vector<std::string> texts;
    std::string alphabet = "\x01\t\n !\"#%&'()*+,-./0129:;<=>?@AHZ[\\]^_`ahsz{|}~\x7f";
    for (const char a : alphabet) {
        texts.emplace_back(1, a);
        for (const char b : alphabet)
            texts.push_back(std::string { a, b });
    }
    std::mt19937 random(5);
    // Pieces are joined with nothing between them, so a contraction can also form across a join,
    // as "c" and "h" make "ch". The letter é appears both as one code point and as "e" with a
    // combining accent.
    const std::vector<std::string> pieces = { "ch", "CH", "aa", "cs", "dz", "ll", "a", "c", "h",
        "-", " ", "1", "\xc3\xa9", "\xff", "e\xcc\x81", "Directory 1", "@", "\n", "%", "*" };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(1, 6)(random); n > 0; --n)
            text
                += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        texts.push_back(text);
    }
    // compare() promises only the sign of its result, so results are reduced to -1, 0 or 1 before
    // they are checked for equality.
    auto sign = [](auto v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const char* locale :
        { "C", "en_US", "de_DE", "fr_CA", "sv_SE", "ja_JP", "cs_CZ", "da_DK", "hu_HU" }) {
        SCOPED_TRACE(locale);
        const auto collator = MakeCollator(locale);
        std::vector<std::string> icuKeys, keys;
        std::vector<int> kinds;
        for (const std::string& text : texts) {
            icuKeys.push_back(collator->sortKey(text));
            keys.emplace_back();
            // The key is appended to the empty string just added; the returned kind is kept
            // because keys are compared only with keys of the same kind.
            kinds.push_back(collator->appendSortKey(text, keys.back()));
        }
        std::uniform_int_distribution<std::size_t> any(0, texts.size() - 1);
        for (int i = 0; i < 40000; ++i) {
            // The first 2000 rounds walk the texts in order, starting with the short ASCII ones,
            // so those are not left to chance. The 3000 joined texts alone keep that index in
            // range.
            const std::size_t a = i < 2000 ? static_cast<std::size_t>(i) : any(random);
            const std::size_t b = any(random);
            const int expected = sign(icuKeys[a].compare(icuKeys[b]));
            ASSERT_EQ(sign(collator->compare(texts[a], texts[b])), expected)
                << texts[a] << " | " << texts[b];
            // Keys of different kinds say nothing about each other, so such pairs are checked
            // through compare() alone. Where two keys of one kind are equal the raw bytes decide,
            // and that must agree with sortKey() as well.
            if (kinds[a] == kinds[b]) {
                const int byKey = sign(keys[a].compare(keys[b]));
                ASSERT_EQ(byKey != 0 ? byKey : sign(texts[a].compare(texts[b])), expected)
                    << texts[a] << " | " << texts[b] << " kind " << kinds[a];
            }
        }
    }
}

// Rows with long common beginnings, case variants, equal texts and texts that are not ASCII: the
// table comes out in the order of ICU's keys of the sort texts.
TEST(SortGridByColumn, MatchesIcuOrderOnRandomTables)
{
    std::mt19937 random(9);
    // Gives an index from 0 to n - 1; n must not be 0, as n - 1 would wrap round to the largest
    // value.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::vector<std::string> labels = { "*File too Large!", "*Unallocated", "Directory 1",
        "Directory 10", "Directory 2", "directory 2" };
    // The two long stems are the same but for case and run to 53 characters, so rows that share
    // one differ only far into their sort text.
    const std::vector<std::string> stems
        = { "", "a rather long common folder name beyond any key head ",
              "A RATHER LONG COMMON FOLDER NAME BEYOND ANY KEY HEAD ", "caf\xc3\xa9 ", "\xff " };
    for (const char* locale : { "C", "en_US", "cs_CZ" }) {
        SCOPED_TRACE(locale);
        const auto collator = MakeCollator(locale);
        for (int trial = 0; trial < 20; ++trial) {
            // Tables have 2 to 201 rows. Five stems, five letters, six labels and three sizes give
            // 450 different rows, so large tables are likely to hold equal ones.
            std::vector<Row> rows(pick(200) + 2);
            for (Row& r : rows) {
                const std::string path
                    = stems[pick(stems.size())] + std::string(1, "aAbB-"[pick(5)]) + "/";
                r = { path, "1 Bytes", labels[pick(labels.size())], std::to_string(pick(3)) };
            }
            std::vector<std::pair<std::string, Row>> expected;
            for (const Row& r : rows) {
                // This rebuilds the text a row is sorted by, for example "Directory 2@a/\n1
                // Bytes\nDirectory 2\n0\n" for the path "a/" with size 0. It must stay in step
                // with what the sort by column 2 uses.
                const std::string text
                    = r[2] + "@" + r[0] + "\n" + r[1] + "\n" + r[2] + "\n" + r[3] + "\n";
                expected.emplace_back(collator->sortKey(text), r);
            }
            // Pairs are ordered by key and then by row, so equal pairs are equal rows and it does
            // not matter that std::sort may swap them.
            std::sort(expected.begin(), expected.end());
            AllocationTable table = TableOf(rows);
            SortGridByColumn(table, 2, *collator);
            const std::vector<Row> sorted = GroupRows(table);
            for (std::size_t i = 0; i < sorted.size(); ++i)
                ASSERT_EQ(sorted[i], expected[i].second) << "row " << i + 1;
        }
    }
}

// Keys may hold zero bytes: a key that is another's beginning followed by zeros still sorts first,
// whatever the raw texts say.
TEST(SortGridByColumn, ShortKeysWithZeroBytes)
{
    // Drops line breaks and turns tabs into zero bytes. Only sortKey() is overridden, so whatever
    // else the sort calls on the collator comes from the base class.
    struct ZeroingCollator : Collator
    {
        std::string sortKey(std::string_view text) const override
        {
            std::string key;
            for (const char c : text) {
                if (c != '\n')
                    key += c == '\t' ? '\0' : c;
            }
            return key;
        }
    };
    const ZeroingCollator collator;
    // The keys are "q@qqqq" plus a zero byte and "q@qqqq". If the zero were taken for padding the
    // keys would tie, and the raw texts would put the tab row first, as a tab is a smaller byte
    // than the line break in its place.
    AllocationTable table = TableOf({ { "q", "q", "q", "q\t" }, { "q", "q", "q", "q" } });
    SortGridByColumn(table, 2, collator);
    EXPECT_EQ(
        GroupRows(table), (std::vector<Row> { { "q", "q", "q", "q" }, { "q", "q", "q", "q\t" } }));
}

// A plan's rows come out in the order the sort of their texts gives: root files rows, unallocated
// and too-large rows, pieces shown by their labels, a path that is not ASCII or not UTF-8, and
// rows that differ only in their size texts, in either decimal separator.
TEST(SortRowsByLabel, OrdersTypedRowsAsTheSortOfTheirTexts)
{
    struct Case
    {
        GroupKind kind;
        std::string path;
        std::int64_t bytes;
        std::int64_t folder;
        std::string label; // a piece's
    };
    // The three "a/" rows in folder 2 differ only in size, so the texts "1 Bytes", "1.5 KB" and
    // "1024 Bytes" decide between them, not the numbers.
    const Case cases[] = {
        { GroupKind::RootFiles, "", 0, 1, "" },
        { GroupKind::RootFiles, "", 1536, UnallocatedFolder, "" },
        { GroupKind::Subtree, "a/", 1, 2, "" },
        { GroupKind::Subtree, "a/", 1536, 2, "" },
        { GroupKind::Subtree, "a/", 1024, 2, "" },
        { GroupKind::Subtree, "A/", 7, 10, "" },
        { GroupKind::Subtree, "big/", 5'000'000'000, TooLargeFolder, "" },
        { GroupKind::OwnFiles, "Big/", 1000, 3, "Big/ (files only)" },
        { GroupKind::FileRun, "Big/", 300, 3, "Big/ (files 1\u201310 of 13)" },
        { GroupKind::FileRun, "Big/", 5000, TooLargeFolder, "Big/ (file 13 of 13)" },
        { GroupKind::Subtree, "Big/B/", 300, 1, "" },
        { GroupKind::Subtree, "caf\xc3\xa9/", 2, 1, "" },
        { GroupKind::Subtree, "\xff/", 3, 1, "" },
    };
    Plan plan;
    for (const Case& c : cases) {
        // The offset is the length of the paths so far, so the row must be made before its path is
        // appended: the first "a/" starts at 0, the second at 2.
        PlanRow row { plan.paths.size(), static_cast<std::uint32_t>(c.path.size()), c.kind, c.bytes,
            c.folder };
        plan.paths += c.path;
        if (!c.label.empty()) {
            // The index is taken before the note is added, so it is the new note's place. Rows
            // without a label keep the default index and are displayed by their path.
            row.noteIndex = static_cast<std::uint32_t>(plan.notes.size());
            plan.notes.push_back(Plan::Note { {}, c.label });
        }
        plan.rows.push_back(row);
    }
    const auto tableOf = [](const Plan& shown, const std::string& separator) {
        AllocationTable table;
        table.writeHeadings();
        table.showPlan(shown, separator);
        // Storing the texts makes the grid sort work on plain cells, independent of the typed rows
        // it is compared with.
        table.keepTexts();
        return table;
    };
    std::mt19937 random(3);
    for (const char* locale : { "C", "en_US", "cs_CZ" }) {
        const auto collator = MakeCollator(locale);
        for (const std::string separator : { ".", "," }) {
            SCOPED_TRACE(std::string(locale) + " " + separator);
            for (int round = 0; round < 4; ++round) {
                // Only the rows move; paths and notes stay where they are, so each row's offset
                // and note index remain valid.
                std::shuffle(plan.rows.begin(), plan.rows.end(), random);
                // The expected table must be built before SortRowsByLabel(), which reorders the
                // plan itself; both sorts then start from the same shuffled order.
                AllocationTable expected = tableOf(plan, separator);
                SortGridByColumn(expected, 2, *collator);
                SortRowsByLabel(plan, separator, *collator);
                EXPECT_EQ(GroupRows(tableOf(plan, separator)), GroupRows(expected));
            }
        }
    }
}
