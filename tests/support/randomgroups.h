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

} // namespace splitmere::test
