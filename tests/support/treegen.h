// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Deterministic folder trees for the survey benchmark and the walk's tests.

#include <cstddef>
#include <cstdint>
#include <string>

namespace splitmere::treegen {

/// How folders hang together: Random is bushy near the top and about ln(n) levels deep; Chains
/// puts a bushy top of folders / chainLength folders over chains chainLength levels long; Wide
/// puts every folder directly in the root and the files round-robin into them (not the root).
enum class Layout { Random, Chains, Wide };

struct TreeShape
{
    Layout layout = Layout::Random;
    std::size_t chainLength = 40;
    std::size_t folders = 100; // the root included
    std::size_t files = 1000;
    std::uint64_t seed = 1;
    /// Some names that are not UTF-8, begin with a space, hold a newline or differ only in case.
    bool oddNames = false;
    /// One file in this many is a symlink (0: none).
    std::size_t linkEvery = 0;
    int threads = 2;
};

/// What a full walk of the generated tree must find.
struct TreeTotals
{
    std::int64_t folders = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

/// Fills root (an existing, empty folder) with shape.folders folders, the root counting as one,
/// and shape.files files spread among them. Sizes are set by truncation, so the files hold no data.
bool GenerateTree(
    const std::string& root, const TreeShape& shape, TreeTotals& totals, std::string& error);

} // namespace splitmere::treegen
