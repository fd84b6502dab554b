// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plan the front ends make of a folder, for the tests and benchmarks that need a whole one.

#include "core/jobs/splitsession.h"
#include "core/survey/scan.h"

#include <memory>
#include <string>

namespace splitmere::test {

/// Surveys source (counting room for manifests) and plans it at megabytes MB with target's
/// options, the survey's depth and folder filled in, as the command line does.
inline std::shared_ptr<Plan> SurveyedPlan(
    const std::string& source, double megabytes, PlanTarget target = {})
{
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    const ScanResult scan = ScanFolder(source, listing, options);
    SplitSession::finishSurvey(listing);
    target.maxDepth = scan.totals.MaxDepth;
    target.sourceIdentity = scan.root;
    AllocationTable table;
    auto plan = std::make_shared<Plan>();
    SplitSession().plan(listing, scan.rootPath, scan.totals.TotalSize, megabytes, SizeUnit::MB,
        table, *plan, target, true);
    return plan;
}

} // namespace splitmere::test
