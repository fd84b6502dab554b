// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/plan/planner.h"
#include "core/text/plantext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace splitmere::test {

/// count random groups for the planners' differential tests, of at most scale bytes but for some
/// empty ones and some of 2 to 5 times scale; the first is a root marker, and now and then one out
/// of first place. Their paths lie in paths. pick(lo, hi) draws a number from lo to hi.
template <typename Pick>
std::vector<PlanGroup> RandomGroups(
    Pick& pick, std::size_t count, std::int64_t scale, std::vector<std::string>& paths)
{
    std::vector<PlanGroup> groups(count);
    paths.assign(count, std::string());
    for (std::size_t i = 0; i < count; ++i) {
        paths[i] = "g" + std::to_string(i) + "/";
        const bool root = i == 0 || pick(0, 60) == 0;
        std::int64_t bytes = pick(0, scale);
        if (pick(0, 8) == 0)
            bytes = 0;
        else if (pick(0, 10) == 0)
            bytes = scale * pick(2, 5); // oversize at most limits
        groups[i] = PlanGroup { root ? RootMarker : std::string_view(paths[i]), root, bytes };
    }
    return groups;
}

/// A random sorted listing below "/r/" in listing, for the planners' whole-run tests: the root
/// folder's own files and up to 60 groups, some with sub-folders, of 0 to 4,000 bytes each entry,
/// and a plan of it at a split size of 1,000 to 14,000 bytes.
template <typename Pick> PlanInput RandomPlanInput(DirectoryListing& listing, Pick& pick)
{
    listing.append("/r/", pick(0, 3) * 100);
    for (int i = pick(1, 60); i > 0; --i) {
        std::string path = "/r/";
        for (int depth = pick(0, 2); depth > 0; --depth)
            path += std::string(1, "abAB -"[pick(0, 5)]) + std::to_string(pick(0, 9)) + "/";
        listing.append(path, pick(0, 40) * 100);
    }
    listing.setSorted(true);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = "/r/";
    input.splitSize = static_cast<double>(pick(1, 14)) * 1000.0 / 1048576;
    return input;
}

} // namespace splitmere::test
