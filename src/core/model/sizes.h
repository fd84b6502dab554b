// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/medium.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace splitmere {

enum class SizeUnit { MB, GB, TB };

/// One volume's size in a list of sizes: a number in a unit, or a disc preset's capacity.
struct VolumeSize
{
    double size = 0;
    SizeUnit unit = SizeUnit::MB;
    /// A disc preset (its capacity and its file system) in place of size and unit.
    MediumKind disc = MediumKind::PlainSize;

    bool operator==(const VolumeSize&) const = default;
};

/// Directory N's entry of a per-volume list (N from 1): list[N - 1], the last entry standing for
/// every later folder. The list is not empty.
inline std::int64_t VolumeEntry(const std::vector<std::int64_t>& list, std::int64_t folder)
{
    const auto index = static_cast<std::size_t>(std::max<std::int64_t>(folder, 1) - 1);
    return list[std::min(index, list.size() - 1)];
}

/// 1024^2, 1024^3 or 1024^4.
double UnitFactor(SizeUnit unit);

/// The largest whole byte count within limitBytes: exact, since totals are integers and a total
/// is within the limit exactly when it is within its floor. INT64_MAX at or above 8 EiB; -1 for a
/// negative or NaN limit.
std::int64_t CapacityOf(double limitBytes);

/// The most bytes a numbered folder holds at this split size: the largest whole byte count within
/// the limit. The one conversion of a split size to bytes, every capacity goes through it: a
/// size at or above 8 EiB (INT64_MAX bytes, +inf included) is clamped to INT64_MAX; a negative or
/// NaN size gives 0.
std::int64_t SplitCapacity(double splitSize, SizeUnit unit);

} // namespace splitmere
