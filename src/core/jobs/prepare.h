// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/jobs/destinationcopy.h"
#include "core/medium/medium.h"
#include "core/medium/namecheck.h"
#include "core/model/plan.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// The split size a disc sets in unit: its capacity, rounded down as the split size box shows it.
/// None for a medium without a capacity of its own.
std::optional<double> DiscSplitSizeFor(MediumKind kind, SizeUnit unit);

/// True when a plan for kind counts the destination's own file system, so that the destination
/// must be read before the plan is made.
bool PlansForDestination(MediumKind kind);

/// The destination's file system for a plan for kind: read from the disk when the plan counts it
/// (PlansForDestination), else not ok and nothing read.
DestinationMedium DestinationMediumFor(MediumKind kind, const std::string& destination);

/// The copy of every volume of plan into destination: its rows, source, room, depth, manifest and
/// the settings its index records (the source's real path read from the disk).
DestinationCopy CopyOfPlan(const Plan& plan, const std::string& destination);

/// The numbered folders that hold the given table rows of plan (row 1 the first group), ascending
/// and each once: the volumes copying those rows again copies.
std::vector<int> FoldersOfRows(const Plan& plan, const std::vector<int>& tableRows);

/// What the checks before a copy of a plan found; the front ends tell it and decide.
struct Preparation
{
    DestinationVerdict verdict = DestinationVerdict::Accepted;
    /// The names the target cannot store, and the folders the name check could not read.
    NameCheckResult names;
    /// The destination's index against the plan: how it differs, and the over-full folders.
    IndexCheck index;
    /// Cancel stopped the checks; what they found so far is not complete.
    bool cancelled = false;
    /// The copy as checked (CopyOfPlan), the over-full folders' rows marked not to be copied.
    DestinationCopy copy;
};

/// The checks before copying plan into destination, in order: the destination's verdict for the
/// plan's source, the names the plan's medium cannot store (the whole source read), then the index
/// that stands at the destination (none when the destination is not made yet). A refused
/// destination ends the checks at once; cancel ends them between and within steps.
Preparation Prepare(
    const Plan& plan, const std::string& destination, const std::atomic<bool>* cancel = nullptr);

} // namespace splitmere
