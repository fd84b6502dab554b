// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/sizes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace splitmere {

double UnitFactor(SizeUnit unit)
{
    switch (unit) {
    case SizeUnit::MB:
        return 1048576.0;
    case SizeUnit::GB:
        return 1073741824.0;
    case SizeUnit::TB:
        return 1099511627776.0;
    }
    return 1048576.0;
}

std::int64_t CapacityOf(double limitBytes)
{
    // Negated so that NaN, which fails every ordered comparison, also ends here.
    if (!(limitBytes >= 0))
        return -1;
    // The constant is 2^63, which a double holds exactly while INT64_MAX is not representable;
    // converting a value this large to std::int64_t would be undefined.
    if (limitBytes >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::floor(limitBytes));
}

std::int64_t SplitCapacity(double splitSize, SizeUnit unit)
{
    return std::max<std::int64_t>(0, CapacityOf(splitSize * UnitFactor(unit)));
}

} // namespace splitmere
