// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace splitmere {

/// Has the destination's file system written out while a row is still copied. Small files ask
/// the device for nothing until the row's own flush, so the device would stand idle while the
/// row is read and then keep the row waiting; every FlushEveryBytes the row writes, a thread of
/// its own flushes the file system meanwhile. The row's flush stays: only it makes the row copied.
class RowFlusher
{
public:
    static constexpr std::int64_t FlushEveryBytes = std::int64_t { 64 } << 20;

    /// dir: any folder on the destination's file system. The thread starts with the first
    /// flush, so that a row that writes less than FlushEveryBytes costs none; without a thread, or
    /// a handle of its own to dir, it flushes nothing.
    explicit RowFlusher(int dir);
    ~RowFlusher();
    RowFlusher(const RowFlusher&) = delete;
    RowFlusher& operator=(const RowFlusher&) = delete;

    /// The row's files written so far and being written hold this many bytes; called by any
    /// copying thread.
    void writing(std::int64_t total)
    {
        if (total >= m_nextAt.load(std::memory_order_relaxed))
            request(total);
    }

    /// For a whole row: runs the flush asked for and not yet begun, waits for it and returns the
    /// error number of the first flush that failed, else 0. For a row cancelled or failed: asks
    /// for no more and returns 0 at once; a flush under way ends in its own time.
    int finish(bool rowWhole);

private:
    struct State;
    void request(std::int64_t total);

    std::atomic<std::int64_t> m_nextAt { FlushEveryBytes };
    std::shared_ptr<State> m_state; // shared with the thread, which may outlive a cancelled row
};

} // namespace splitmere
