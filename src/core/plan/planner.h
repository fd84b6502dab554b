// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/plan/allocationtable.h"
#include "core/plan/collation.h"
#include "core/plan/medium.h"
#include "core/plan/plan.h"
#include "core/plan/tablesort.h"
#include "core/survey/directorylisting.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

enum class SizeUnit { MB, GB, TB };

/// 1024^2, 1024^3 or 1024^4.
double UnitFactor(SizeUnit unit);

/// The options of a plan for a target medium; the defaults plan the file bytes as always.
struct PlanTarget
{
    MediumModel medium;
    bool splitLarge = false;
};

struct PlanInput
{
    const DirectoryListing* listing = nullptr;
    /// The folder path the last survey walked, ending in '/' (empty before any survey).
    std::string_view rootPath;
    std::int64_t totalSize = 0;
    double splitSize = 1;
    SizeUnit unit = SizeUnit::MB;
    std::string_view decimalSeparator = ".";
    /// The target; Plain (the default) plans the file bytes. Any other counts each folder's size
    /// on that medium from the listing's footprints, plans into the room a volume of the split
    /// size leaves, and marks a group holding a file the target cannot store too large.
    MediumModel medium;
    /// Replaces each group too large for a numbered folder by pieces that fit, read from the
    /// folder below rootPath (see SplitLargeGroup). Off: such a group is marked too large.
    bool splitLarge = false;
    /// Each numbered folder gets a manifest: the bytes the listing counted for it are placed with
    /// every group, so that a folder and its manifest stay within the split size.
    bool manifest = false;
};

/// One group row of the plan: a folder with the sub-folders listed right after it.
struct PlanGroup
{
    std::string_view path; // relative to the walked folder, or the root marker
    bool rootMarker = false;
    std::int64_t bytes = 0;
    std::uint64_t largestFile = 0; // counted only for a target medium
    std::int64_t manifestBytes = 0;
    bool unreadable = false; // a folder of the group could not be read
};

/// Joins the listing's entries into groups in listing order; relative paths are cut after rootPath.
std::vector<PlanGroup> GroupListing(const DirectoryListing& listing, std::string_view rootPath);

/// First-fit of the groups, in order, into folders of at most splitLimit bytes: the folder number
/// (from 1) of each group, or UnallocatedFolder / TooLargeFolder.
std::vector<std::int64_t> AssignFolders(const std::vector<PlanGroup>& groups, double splitLimit);

/// The allocation label of a folder number from AssignFolders.
std::string FolderLabel(std::int64_t folder);

/// "Est No. Dirs:" and the rounded quotient of total size by split limit.
std::string EstimateCaption(std::int64_t totalSize, double splitSize, SizeUnit unit);

/// The most bytes a numbered folder holds at this split size: the largest whole byte count within
/// the limit. The one conversion of a split size to bytes, every capacity goes through it: a
/// size at or above 8 EiB (INT64_MAX bytes, +inf included) is clamped to INT64_MAX; a negative or
/// NaN size gives 0.
std::int64_t SplitCapacity(double splitSize, SizeUnit unit);

/// The table as a planning run starts it: headings and one empty group row, four columns.
void ResetAllocationTable(AllocationTable& table);

/// Rebuilds the plan and the table that shows it from the listing (grouping, first-fit, fit,
/// sort by label) and returns the estimate caption. measure gives a text's pixel width for
/// fitting the columns; null skips it. The table then shows plan's rows (see showPlan).
std::string PlanAllocation(const PlanInput& input, AllocationTable& table, Plan& plan,
    const Collator& collator, const std::function<int(std::string_view)>& measure = {});

/// The same, for callers that want the table alone.
std::string PlanAllocation(const PlanInput& input, AllocationTable& table, const Collator& collator,
    const std::function<int(std::string_view)>& measure = {});

} // namespace splitmere
