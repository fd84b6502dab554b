// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace splitmere {

/// Reads the entries' inodes below the folder `parts` names beneath dir, on a thread of its own,
/// so that a re-run's comparisons with the destination find them in memory while the source is
/// still being read. Reads only: nothing is changed, links are not followed, other mounts are not
/// entered. A prefetch destroyed before it is done stops where it is.
class InodePrefetch
{
public:
    InodePrefetch(int dir, const std::vector<std::string>& parts, std::int64_t levels);
    ~InodePrefetch();
    InodePrefetch(const InodePrefetch&) = delete;
    InodePrefetch& operator=(const InodePrefetch&) = delete;

    /// Waits until every inode was read.
    void finish();

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace splitmere
