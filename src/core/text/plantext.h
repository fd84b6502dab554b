// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"

#include <string>
#include <string_view>

namespace splitmere {

/// The label of the row holding the surveyed folder's own files.
inline constexpr std::string_view RootMarker = "%SEARCHROOTDIR%";

/// The text a plan row shows in a table column (0 label, 1 size, 2 folder, 3 bytes), formatted
/// into buffer where the plan does not hold it as it is.
std::string_view PlanCellText(const Plan& plan, const PlanRow& row, int column,
    std::string_view decimalSeparator, std::string& buffer);

/// What keeping the listing order costs the plan, said beside its estimate; empty when nothing.
std::string KeepOrderCostText(const Plan& plan);

/// How full a spread plan's numbered folders are ("Fills: 98.1%, 97.9%"; over eight folders, the
/// least and the most full); empty for a plan not spread.
std::string FillsText(const Plan& plan, std::string_view decimalSeparator = ".");

/// Why asking for hard links changed nothing in the plan; empty when it did or was not asked.
std::string HardLinksNoteText(const Plan& plan);

/// What the plan's options say beside its estimate: the kept order's cost or the fills, and
/// whether the target holds hard links, one line each.
std::string PlanOptionNote(const Plan& plan, std::string_view decimalSeparator = ".");

} // namespace splitmere
