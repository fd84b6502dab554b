// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/table/allocationtable.h"

#include <string>
#include <vector>

namespace splitmere::test {

using Row = std::vector<std::string>;

/// The group rows' cells, for comparing whole tables in one assertion.
inline std::vector<Row> GroupRows(const AllocationTable& table)
{
    std::vector<Row> rows;
    for (int r = 1; r < table.rowCount(); ++r) {
        Row row;
        for (int c = 0; c < table.colCount(); ++c)
            row.push_back(table.cell(c, r));
        rows.push_back(row);
    }
    return rows;
}

} // namespace splitmere::test
