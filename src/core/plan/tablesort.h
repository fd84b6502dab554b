#pragma once

#include "core/plan/allocationtable.h"
#include "core/plan/collation.h"

namespace splitmere {

/// Sorts rows 1.. of the table by the text of one column, the row text breaking ties.
void SortGridByColumn(AllocationTable& table, int column, const Collator& collator);

} // namespace splitmere
