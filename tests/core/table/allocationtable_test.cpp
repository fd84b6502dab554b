// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/plan.h"
#include "core/table/allocationtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace splitmere {
namespace {

    // Exercises a table of text cells through resizing, indexes outside its bounds, whole-row
    // writes and a plan displayed in place of stored texts. The tests start from a new table or a
    // small literal grid, change it, and read it back through cell() or rowText(). The literal
    // grid takes its width from its first row, so it needs at least one row, and each further row
    // must be at least as wide. The plan test carries one table from step to step, so the order of
    // its steps matters.
    AllocationTable TableOf(const std::vector<std::vector<std::string>>& rows)
    {
        AllocationTable table;
        table.setRowCount(static_cast<int>(rows.size()));
        table.setColCount(static_cast<int>(rows.front().size()));
        for (int r = 0; r < table.rowCount(); ++r)
            for (int c = 0; c < table.colCount(); ++c)
                table.setCell(c, r, rows[r][c]);
        return table;
    }

    TEST(AllocationTable, DesignStateIsOneEmptyRowOfFourColumns)
    {
        AllocationTable table;
        EXPECT_EQ(table.rowCount(), 1);
        EXPECT_EQ(table.colCount(), 4);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(table.cell(c, 0), "");
    }

    TEST(AllocationTable, SizeChangesKeepTheCellsInsideAndAddEmptyOnes)
    {
        AllocationTable table = TableOf(
            { { "a0", "b0", "c0", "d0" }, { "a1", "b1", "c1", "d1" }, { "a2", "b2", "c2", "d2" } });

        table.setRowCount(2);
        EXPECT_EQ(table.cell(3, 1), "d1") << "cutting rows keeps the rows below the new count";
        table.setRowCount(3);
        EXPECT_EQ(table.cell(0, 2), "") << "a cut row comes back empty";

        table.setColCount(5);
        EXPECT_EQ(table.cell(3, 1), "d1");
        EXPECT_EQ(table.cell(4, 1), "");
        // The column needs a text before it is cut, or the empty cell read after it is added again
        // would prove nothing.
        table.setCell(4, 1, "copied");
        table.setColCount(4);
        table.setColCount(5);
        EXPECT_EQ(table.cell(4, 1), "") << "a result column cut off and added again starts empty";
        EXPECT_EQ(table.cell(2, 0), "c0");

        // Cutting to two columns and one row leaves "a0" and "b0"; rowText() ends each cell with a
        // line break, the last one too.
        table.setColCount(2);
        table.setRowCount(1);
        EXPECT_EQ(table.rowText(0), "a0\nb0\n");
    }

    TEST(AllocationTable, CellsOutsideTheRectangleFailWithTheirIndex)
    {
        struct Case
        {
            int col, row;
            const char* message;
        };
        const Case cases[] = {
            { 4, 0, "Index Out of range Cell[Col=4 Row=0]" },
            { 0, 1, "Index Out of range Cell[Col=0 Row=1]" },
            { -1, 0, "Index Out of range Cell[Col=-1 Row=0]" },
            { 2, -3, "Index Out of range Cell[Col=2 Row=-3]" },
        };
        // A new table has one row and four columns, so column 4 and row 1 are the first indexes
        // past its ends.
        AllocationTable table;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            // The exception is caught by hand because its message is compared too; a write that
            // does not throw is recorded as a failure and the remaining cases still run.
            try {
                table.setCell(c.col, c.row, "x");
                ADD_FAILURE() << "write succeeded";
            } catch (const TableIndexError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            EXPECT_THROW(table.cell(c.col, c.row), TableIndexError);
        }
    }

    TEST(AllocationTable, HeadingsRowTextReplaceRowAndClearAll)
    {
        AllocationTable table;
        table.setRowCount(2);
        table.writeHeadings();
        EXPECT_EQ(table.rowText(0), "Directory\nTotal Size\nAllocated Directory\nSize (bytes)\n");

        table.replaceRow(1, { "photos/", "1.00 MB", "Directory 1", "1048576" });
        const std::string text = table.rowText(1);
        table.replaceRow(1, { "x", "y" });
        EXPECT_EQ(table.cell(2, 1), "") << "replacing a row empties the cells it does not write";
        table.replaceRow(1, { "photos/", "1.00 MB", "Directory 1", "1048576" });
        EXPECT_EQ(table.rowText(1), text);

        table.clearAll();
        EXPECT_EQ(table.rowCount(), 2);
        EXPECT_EQ(table.colCount(), 4);
        EXPECT_EQ(table.rowText(0), "\n\n\n\n") << "clearing takes the headings too";
    }

    // A table showing a plan formats its rows from the typed rows; what is written into it after
    // that is kept beside them, and storing the texts changes nothing that is shown.
    TEST(AllocationTable, ShownPlanReadsLikeStoredTexts)
    {
        // Rows name their paths by offset and length in this one string: 0 and 4 give "a/b/", 0
        // and 2 give "a/".
        Plan plan;
        plan.paths = "a/b/";
        plan.rows = {
            PlanRow { 0, 0, GroupKind::RootFiles, 0, UnallocatedFolder },
            PlanRow { 0, 4, GroupKind::Subtree, 1536, 2 },
            PlanRow { 0, 2, GroupKind::Subtree, 5'000'000'000, TooLargeFolder, 0 },
        };
        // The last row refers to this note by index 0, so its label is displayed in place of the
        // path "a/".
        plan.notes.push_back(Plan::Note { "too big", "a/ (1 of 2)" });
        AllocationTable table;
        table.writeHeadings();
        table.showPlan(plan, ",");
        const std::vector<std::vector<std::string>> expected = {
            { "Directory", "Total Size", "Allocated Directory", "Size (bytes)" },
            { "%SEARCHROOTDIR%", "0 Bytes", "*Unallocated", "0" },
            { "a/b/", "1,5 KB", "Directory 2", "1536" },
            { "a/ (1 of 2)", "4,66 GB", "*File too Large!", "5000000000" },
        };
        const auto rowsOf = [](const AllocationTable& t) {
            std::vector<std::vector<std::string>> rows;
            for (int r = 0; r < t.rowCount(); ++r) {
                rows.emplace_back();
                for (int c = 0; c < t.colCount(); ++c)
                    rows.back().push_back(t.cell(c, r));
            }
            return rows;
        };
        ASSERT_EQ(rowsOf(table), expected);

        table.setColCount(5);
        table.setCell(4, 2, "Directory Copied");
        // An empty text written over "4,66 GB" counts as a write: the cell must stay empty and not
        // go back to the size formatted from the plan.
        table.setCell(1, 3, "");
        EXPECT_EQ(table.rowText(2), "a/b/\n1,5 KB\nDirectory 2\n1536\nDirectory Copied\n");
        EXPECT_EQ(table.cell(1, 3), "");
        EXPECT_EQ(table.cell(4, 1), "");
        EXPECT_THROW(table.cell(5, 1), TableIndexError);
        EXPECT_THROW(table.cell(0, 4), TableIndexError);

        // Only the copy has its texts stored, so the two tables can be compared cell by cell.
        AllocationTable stored = table;
        stored.keepTexts();
        EXPECT_EQ(stored.shownPlan(), nullptr);
        EXPECT_EQ(rowsOf(stored), rowsOf(table));

        // The result tells whether there was anything to clear, so the second call on the now
        // empty column gives false.
        EXPECT_TRUE(table.clearColumn(4));
        EXPECT_FALSE(table.clearColumn(4));
        EXPECT_EQ(table.cell(4, 2), "");
        // Dropping the fourth row takes the too-large one away; the rows that remain must read as
        // they did while the plan was displayed.
        table.setRowCount(3);
        EXPECT_EQ(table.shownPlan(), nullptr) << "cutting rows stores the texts";
        EXPECT_EQ(table.cell(2, 2), "Directory 2");

        AllocationTable cleared;
        cleared.showPlan(plan, ".");
        cleared.clearAll();
        EXPECT_EQ(cleared.rowCount(), 4);
        EXPECT_EQ(cleared.cell(0, 2), "");
    }

} // namespace
} // namespace splitmere
