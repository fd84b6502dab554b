// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/passreference.h"

#include "core/model/folders.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace splitmere::reference {

// Fills the empty label cells in column 2 pass by pass, pass n giving "Directory n" to waiting
// rows while their running total stays within the limit, until a pass adds no bytes.
void AssignByPasses(AllocationTable& table, double splitLimit)
{
    std::int64_t pass = 0;
    std::int64_t runningTotal = 0;
    do {
        runningTotal = 0;
        ++pass;
        // Each pass that leads to another has labelled at least one row, so three rows need at
        // most three such passes and a last empty one.
        if (pass > table.rowCount() + 1)
            throw std::logic_error("the passes do not end");
        const int rows = table.rowCount();
        for (int row = 0; row < rows; ++row) {
            if (!table.cell(2, row).empty())
                continue;
            const std::int64_t bytes = std::stoll(table.cell(3, row));
            runningTotal += bytes;
            // long double holds every 64-bit integer, so this compares the limit with the exact
            // total.
            if (static_cast<long double>(splitLimit) >= static_cast<long double>(runningTotal)) {
                table.setCell(2, row, "Directory " + std::to_string(pass));
                continue;
            }
            // A row that only missed this pass keeps waiting: at limit 10, sizes 6, 5, 4 get
            // folders 1, 2, 1.
            runningTotal -= bytes;
            if (table.cell(3, row) == "0")
                table.setCell(2, row, "Directory 1");
            else if (table.cell(0, row) == RootMarker)
                table.setCell(2, row, std::string(UnallocatedLabel));
            else if (!(static_cast<long double>(splitLimit) >= static_cast<long double>(bytes)))
                table.setCell(2, row, std::string(FileTooLargeLabel));
        }
    } while (runningTotal != 0);
}

} // namespace splitmere::reference
