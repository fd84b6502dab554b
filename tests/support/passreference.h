// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The assignment as the window's planner states it: one pass per folder over the table's text
// cells, each pass taking the waiting rows in table order. Slow on purpose; the first-fit planner
// must give exactly its labels. Shared by the planner test and the benchmark.

#include "core/table/allocationtable.h"

namespace splitmere::reference {

/// Labels every waiting row of table for a split size of splitLimit bytes.
void AssignByPasses(AllocationTable& table, double splitLimit);

} // namespace splitmere::reference
