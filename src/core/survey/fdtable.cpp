// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/fdtable.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/close_range.h>
#include <string>
#include <sys/resource.h>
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

int FolderHandleBudget()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    // Leave half the process's descriptors to everybody else.
    return static_cast<int>(std::max<rlim_t>(8, std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20)));
}

int OpenFolderBelow(int dir, std::string_view relative)
{
    int fd = dir >= 0 ? fcntl(dir, F_DUPFD_CLOEXEC, 0) : -1;
    for (std::size_t start = 0; fd >= 0 && start < relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, end - start));
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        start = end + 1;
    }
    return fd;
}

} // namespace splitmere
