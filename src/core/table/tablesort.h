// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"
#include "core/table/allocationtable.h"
#include "core/table/collation.h"

#include <string_view>

namespace splitmere {

/// Sorts rows 1.. of a table of texts by the text of one column, the row text breaking ties. A
/// table showing a plan is sorted through the plan's rows instead (SortRowsByLabel).
void SortGridByColumn(AllocationTable& table, int column, const Collator& collator);

/// Puts a plan's rows in the order SortGridByColumn gives a table of their texts by the folder
/// column (sizes formatted with decimalSeparator): by folder label, the row's texts breaking ties.
void SortRowsByLabel(Plan& plan, std::string_view decimalSeparator, const Collator& collator);

} // namespace splitmere
