// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/verifyreport.h"

#include <algorithm>

namespace splitmere {

bool VolumeVerdict::verified() const
{
    return problem.empty() && !cancelled && missing == 0 && changed == 0 && extra == 0
        && unreadable == 0;
}

bool VerifyReport::verified() const
{
    return problem.empty() && !cancelled && !volumes.empty()
        && std::all_of(
            volumes.begin(), volumes.end(), [](const VolumeVerdict& v) { return v.verified(); });
}

int VerifyReport::exitCode() const { return verified() ? 0 : 1; }

} // namespace splitmere
