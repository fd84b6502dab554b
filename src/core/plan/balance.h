// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace splitmere {

/// Spreads items of sizes (each above 0 and at most capacity) over as many folders as loads holds
/// (what each folder holds before them) so that the fullest folder holds as little as it can:
/// largest first into the least full folder, then moves and swaps from the fullest folder that
/// lower it, every folder within capacity. firstFit is where first-fit put each item (0-based):
/// the start when largest-first does not fit, and the answer when spreading does not beat it on
/// the fullest folder and on the spread (most full less least full). Returns each item's folder
/// and leaves each folder's final load in loads.
std::vector<std::size_t> SpreadEvenly(const std::vector<std::int64_t>& sizes,
    std::vector<std::int64_t>& loads, std::int64_t capacity,
    const std::vector<std::size_t>& firstFit);

} // namespace splitmere
