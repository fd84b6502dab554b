// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/medium/medium.h"
#include "core/model/plan.h"
#include "core/survey/directorylisting.h"
#include "core/survey/scan.h"
#include "core/table/allocationtable.h"
#include "core/table/collation.h"
#include "core/table/tablesort.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// What the user chose for a plan beside its split size; the defaults plan the file bytes.
struct PlanTarget
{
    /// The target medium; the planner models it for a volume of the split size.
    MediumKind mediumKind = MediumKind::PlainSize;
    /// The allocation unit chosen for it; 0: the medium's usual one.
    std::int64_t clusterBytes = 0;
    /// For SameAsDestination: the destination's file system as read (not ok: unknown yet).
    DestinationMedium destination;
    bool splitLarge = false;
    /// Fill the folders in listing order (see PlanInput::keepOrder).
    bool keepOrder = false;
    /// Spread the groups evenly (see PlanInput::balance).
    bool balance = false;
    /// The depth limit of the survey the listing comes from.
    std::int64_t maxDepth = DefaultMaxDepth;
    /// The folder that survey walked, as it opened it.
    std::optional<FolderIdentity> sourceIdentity;
    /// That survey stayed on the source folder's file system.
    bool oneFileSystem = false;
    /// The patterns that survey left out (see Exclusion).
    std::vector<std::string> exclude {};
    /// Count a file with several names once per numbered folder (see PlanInput::hardLinks).
    bool hardLinks = false;
    /// The names of such files the survey kept; none: every name counts in full.
    const HardLinkTable* links = nullptr;
    /// The volumes' sizes in turn (see PlanInput::volumeSizes); empty: the split size for all.
    std::vector<VolumeSize> volumeSizes;
    /// Each volume becomes a disc image (see PlanInput::images).
    bool images = false;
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
    /// The target medium, modelled with clusterBytes (0: its usual unit) and, for
    /// SameAsDestination, destination. Plain (the default) plans the file bytes. Any other counts
    /// each folder's size on that medium from the listing's footprints, plans into the room a
    /// volume of the split size leaves, and marks a group holding a file the target cannot store
    /// too large.
    MediumKind mediumKind = MediumKind::PlainSize;
    std::int64_t clusterBytes = 0;
    const DestinationMedium* destination = nullptr;
    /// A model to count with as given, in place of the one mediumKind names.
    std::optional<MediumModel> medium;
    /// Replaces each group too large for a numbered folder by pieces that fit, read from the
    /// folder below rootPath (see SplitLargeGroup), no deeper than maxDepth. Off: such a group is
    /// marked too large.
    bool splitLarge = false;
    std::int64_t maxDepth = DefaultMaxDepth;
    /// Next-fit in place of first-fit: the groups fill the folders in listing order, and a group
    /// that does not fit closes its folder for good. Plan::keepOrderCost counts what it costs.
    bool keepOrder = false;
    /// The groups first-fit placed are spread over as many folders as it took, so that the fullest
    /// holds as little as it can (see SpreadEvenly); Plan::filledBytes says what each holds. Not
    /// with keepOrder, which wins when both are given.
    bool balance = false;
    /// Each numbered folder gets a manifest: the bytes the listing counted for it are placed with
    /// every group, so that a folder and its manifest stay within the split size.
    bool manifest = false;
    /// The name of the collator's locale, recorded in the plan's settings.
    std::string_view collationLocale;
    /// The folder the survey walked at rootPath, as it opened it; recorded in the plan's settings.
    std::optional<FolderIdentity> sourceIdentity;
    /// The listing leaves out other file systems' folders; a split reads none of them either.
    bool oneFileSystem = false;
    /// The listing leaves out what these patterns match, and so does a split.
    std::vector<std::string> exclude {};
    /// A file with several names (in links) counts once in a group and once in a numbered folder,
    /// as the copy makes its other names links of the first. Off on a target that cannot hold
    /// links. A run of a split folder's files counts every name.
    bool hardLinks = false;
    const HardLinkTable* links = nullptr;
    /// Volume N gets the N-th size, the last for every later one, in place of splitSize and unit:
    /// first-fit (or next-fit) into each volume's own room, a group larger than one volume going
    /// to the first later one that holds it. A disc in the list is the target medium when
    /// mediumKind is PlainSize; otherwise it gives its capacity alone. Spreading evenly is not
    /// done over volumes of different sizes: balance is then left off.
    std::vector<VolumeSize> volumeSizes;
    /// Each volume becomes a disc image: recorded in the plan's settings; the caller counts with
    /// the image's model (medium) and a manifest.
    bool images = false;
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
/// (from 1) of each group, or UnallocatedFolder / TooLargeFolder. keepOrder: next-fit instead.
std::vector<std::int64_t> AssignFolders(
    const std::vector<PlanGroup>& groups, double splitLimit, bool keepOrder = false);

/// The same into folders of their own rooms: folder N holds rooms[N - 1] bytes, the last entry
/// standing for every later folder (rooms is not empty).
std::vector<std::int64_t> AssignFolders(const std::vector<PlanGroup>& groups,
    const std::vector<std::int64_t>& rooms, bool keepOrder = false);

/// The table as a planning run starts it: headings and one empty group row, four columns.
void ResetAllocationTable(AllocationTable& table);

/// Rebuilds the plan from the listing (grouping, first-fit, rows sorted by label) and the table
/// that shows it, and returns the estimate caption; plan.settings records the input. The table
/// then shows plan's rows in their order (see showPlan).
std::string PlanAllocation(
    const PlanInput& input, AllocationTable& table, Plan& plan, const Collator& collator);

/// The same, for callers that want the table alone.
std::string PlanAllocation(
    const PlanInput& input, AllocationTable& table, const Collator& collator);

} // namespace splitmere
