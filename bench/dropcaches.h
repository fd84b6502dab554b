// SPDX-License-Identifier: GPL-3.0-or-later
/// A cold source for a benchmark: what is on the disk read from it again.
#pragma once

#include <cstdio>
#include <unistd.h>

namespace splitmere::bench {

/// Empties the page, dentry and inode caches; false where that is not permitted.
inline bool DropCaches()
{
    ::sync();
    FILE* caches = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!caches)
        return false;
    const bool dropped = std::fputs("3\n", caches) >= 0;
    return std::fclose(caches) == 0 && dropped;
}

} // namespace splitmere::bench
