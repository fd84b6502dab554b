// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/process.h"

#include <csignal>
#include <sys/resource.h>

namespace splitmere {

// Ignores SIGXFSZ and lifts the soft descriptor limit to the hard one; a limit that cannot be read
// or raised stays as it was, unreported.
void PrepareProcess()
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace splitmere
