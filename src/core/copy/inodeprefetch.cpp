// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/inodeprefetch.h"

#include "core/fs/fd.h"
#include "core/fs/treewalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace splitmere {

// Warms the kernel's inode cache from a background thread. The constructor opens the folder one
// path component at a time, then starts the walk. finish() waits for the whole walk, while the
// destructor first raises m_stop, which the walk polls.
InodePrefetch::InodePrefetch(int dir, const std::vector<std::string>& parts, std::int64_t levels)
{
    // A duplicate, so stepping down through parts never closes the caller's dir.
    Fd top(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : parts) {
        if (!top.valid())
            return;
        top = Fd(
            ::openat(top.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!top.valid())
        return; // nothing there yet: a first run, nothing to compare
    try {
        m_thread = std::thread([this, top = std::move(top), levels]() mutable {
            WalkOptions options;
            options.maxLevels = levels;
            options.tooDeepIsFault = false;
            options.cancel = &m_stop;
            WalkBeneath(top.get(), options, [this](const WalkEntry& entry) {
                if (m_stop.load(std::memory_order_relaxed))
                    return false;
                if (entry.type == DT_DIR)
                    return true;
                // The stat and any error are dropped: only the kernel's caching counts.
                struct stat st;
                ::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW);
                return false;
            });
        });
    } catch (const std::system_error&) {
        // Without its thread the comparisons read the inodes themselves.
    }
}

void InodePrefetch::finish()
{
    // False if no thread started or an earlier call joined it, so repeated calls are harmless.
    if (m_thread.joinable())
        m_thread.join();
}

InodePrefetch::~InodePrefetch()
{
    // Must precede the join, or destruction would wait for the full walk.
    m_stop.store(true, std::memory_order_relaxed);
    finish();
}

} // namespace splitmere
