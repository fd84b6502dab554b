// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/plan/allocationtable.h"
#include "core/plan/collation.h"
#include "core/plan/plan.h"

#include <vector>

namespace splitmere {

/// Sorts rows 1.. of the table by the text of one column, the row text breaking ties.
/// With planRows (one per group row, planRows[i] showing in row i + 1), they get the same order.
void SortGridByColumn(AllocationTable& table, int column, const Collator& collator,
    std::vector<PlanRow>* planRows = nullptr);

} // namespace splitmere
