// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/fdtable.h"

#include <linux/close_range.h>
#include <unistd.h>

namespace splitmere {

namespace {

    constexpr unsigned FirstFree = 3; // after stdin, stdout and stderr
    constexpr unsigned LastFd = ~0U;

} // namespace

bool TakeOwnFdTable(int keep)
{
    // The copy takes only the descriptors below the range closed, so the others' files are
    // neither copied nor kept open by this table.
    const unsigned from
        = keep >= static_cast<int>(FirstFree) ? static_cast<unsigned>(keep) + 1 : FirstFree;
    if (close_range(from, LastFd, CLOSE_RANGE_UNSHARE) != 0)
        return false;
    if (from > FirstFree + 1)
        close_range(FirstFree, from - 2, 0);
    return true;
}

bool LeaveSharersOfFdTable() { return close_range(LastFd, LastFd, CLOSE_RANGE_UNSHARE) == 0; }

} // namespace splitmere
