// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace splitmere {

enum class SizeUnit { MB, GB, TB };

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
