// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"
#include "core/table/allocationtable.h"

#include <string>

namespace splitmere {

enum class TableForm {
    Columns, // aligned for a terminal, cells escaped
    Tsv, // cells escaped, separated by tabs
    Csv, // cells as they are, quoted where they need it
};

/// The table's first four columns, one line per row, headings first. pieces adds a fifth column,
/// the piece kind of each row ("root", "subtree", "files", "files A-B").
std::string TableText(const AllocationTable& table, TableForm form, const Plan* pieces = nullptr);

} // namespace splitmere
