// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <liburing.h>

#include <cstddef>
#include <vector>

namespace splitmere {

/// An io_uring ring that stats names relative to an open folder in batches, for one thread: a
/// single-issuer ring belongs to the thread that made it, and its kernel workers resolve the
/// handles it is given in that thread's descriptor table.
class StatRing
{
public:
    /// Names one batch takes at most.
    static constexpr unsigned Entries = 128;

    StatRing() = default;
    ~StatRing() { close(); }
    StatRing(const StatRing&) = delete;
    StatRing& operator=(const StatRing&) = delete;

    /// False when the kernel or a sandbox refuses io_uring.
    bool open();
    void close();
    bool ready() const { return m_ready; }

    /// Stats names[0, count) (count <= Entries) below the open folder dir with flags and mask as
    /// statx takes them. False when the ring cannot be used, in which case it is closed and no
    /// result of this batch counts.
    bool statBatch(int dir, const char* const* names, std::size_t count, int flags, unsigned mask);
    const struct statx& result(std::size_t i) const { return m_statx[i]; }
    /// 0, or the errno of the name's stat.
    int error(std::size_t i) const { return m_error[i]; }

private:
    io_uring m_ring {};
    bool m_ready = false;
    std::vector<struct statx> m_statx;
    std::vector<int> m_error;
};

} // namespace splitmere
