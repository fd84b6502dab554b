// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/plan/planner.h"
#include "core/survey/scan.h"

namespace splitmere::bench {

/// Plans a surveyed listing into folders of splitSize MB as the window does: the table shows the
/// typed plan's rows. Root collation.
inline void PlanSurvey(const DirectoryListing& listing, const ScanResult& survey, double splitSize)
{
    const auto collator = MakeCollator("C");
    PlanInput input;
    input.listing = &listing;
    input.rootPath = survey.rootPath;
    input.totalSize = survey.totals.TotalSize;
    input.splitSize = splitSize;
    AllocationTable table;
    Plan plan;
    PlanAllocation(input, table, plan, *collator);
}

} // namespace splitmere::bench
