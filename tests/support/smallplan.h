// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "core/table/collation.h"

#include <string>

namespace splitmere::test {

/// A tree surveyed for a plan of 4096-byte numbered folders that cuts large folders into pieces,
/// names in the C order: small enough that a few files make several pieces.
struct SmallPlan
{
    DirectoryListing listing;
    ScanResult scan;

    SmallPlan(const std::string& root, bool manifest)
        : m_manifest(manifest)
    {
        ScanOptions options;
        options.manifestBytes = manifest;
        scan = ScanFolder(root, listing, options);
        listing.setSorted(true);
    }

    /// keepOrder: in listing order (PlanInput::keepOrder).
    Plan plan(bool keepOrder = false)
    {
        PlanInput input;
        input.listing = &listing;
        input.rootPath = scan.rootPath;
        input.totalSize = scan.totals.TotalSize;
        input.splitSize = 1.0 / 256; // 4096 bytes
        input.splitLarge = true;
        input.manifest = m_manifest;
        input.keepOrder = keepOrder;
        AllocationTable table;
        Plan made;
        PlanAllocation(input, table, made, *MakeCollator("C"));
        return made;
    }

private:
    bool m_manifest;
};

} // namespace splitmere::test
