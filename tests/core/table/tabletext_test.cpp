// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/table/tabletext.h"

#include <gtest/gtest.h>

using namespace splitmere;

// Writes one table in each text form and compares the results, first on its own and then with a
// plan that adds a column naming each row's piece. The cells hold a comma, quotes, a tab and a
// byte that is not UTF-8, which the forms treat differently.
TEST(TableText, EachFormKeepsTheCellsItsReaderNeeds)
{
    AllocationTable table;
    table.setColCount(5);
    table.setRowCount(3);
    table.writeHeadings();
    const char* cells[2][4] = { { "a, \"b\"/", "1.00 MB", "Directory 1", "1048576" },
        { "tab\there/\xff/", "12 Bytes", "Directory 2", "12" } };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            table.setCell(c, r + 1, cells[r][c]);
    table.setCell(4, 1, "Copied"); // the result column is left out

    EXPECT_EQ(TableText(table, TableForm::Tsv),
        "Directory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
        "a, \"b\"/\t1.00 MB\tDirectory 1\t1048576\n"
        "tab\\there/\\xff/\t12 Bytes\tDirectory 2\t12\n");
    // A spreadsheet gets the names as they are, quoted where a comma, quote or line break would
    // cut them.
    EXPECT_EQ(TableText(table, TableForm::Csv),
        "Directory,Total Size,Allocated Directory,Size (bytes)\r\n"
        "\"a, \"\"b\"\"/\",1.00 MB,Directory 1,1048576\r\n"
        "tab\there/\xff/,12 Bytes,Directory 2,12\r\n");
    // The first column is as wide as its longest escaped name, 15 characters, plus two spaces, so
    // "Directory" is followed by eight.
    EXPECT_EQ(TableText(table, TableForm::Columns).substr(0, 29), "Directory        Total Size  ");

    // Plan row 0 belongs to table row 1. The plan has no second row, so the last table row gets an
    // empty piece.
    Plan pieces;
    pieces.rows.resize(1);
    pieces.rows[0].kind = GroupKind::RootFiles;
    EXPECT_EQ(TableText(table, TableForm::Tsv, &pieces),
        "Directory\tTotal Size\tAllocated Directory\tSize (bytes)\tPiece\n"
        "a, \"b\"/\t1.00 MB\tDirectory 1\t1048576\troot\n"
        "tab\\there/\\xff/\t12 Bytes\tDirectory 2\t12\t\n");
}
