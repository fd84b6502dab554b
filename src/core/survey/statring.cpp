// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/statring.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace splitmere {

bool StatRing::open()
{
    if (m_ready)
        return true;
    // Completions wait until this thread asks for them; older kernels refuse the flags.
    static constexpr unsigned modes[]
        = { IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0 };
    for (const unsigned flags : modes) {
        if (io_uring_queue_init(Entries, &m_ring, flags) == 0) {
            m_ready = true;
            m_statx.resize(Entries);
            m_error.resize(Entries);
            return true;
        }
    }
    return false;
}

void StatRing::close()
{
    if (m_ready)
        io_uring_queue_exit(&m_ring);
    m_ready = false;
}

bool StatRing::statBatch(
    int dir, const char* const* names, std::size_t count, int flags, unsigned mask)
{
    for (std::size_t i = 0; i < count; ++i) {
        io_uring_sqe* sqe = io_uring_get_sqe(&m_ring);
        io_uring_prep_statx(sqe, dir, names[i], flags, mask, &m_statx[i]);
        io_uring_sqe_set_data64(sqe, i);
    }
    const int submitted = io_uring_submit_and_wait(&m_ring, static_cast<unsigned>(count));
    bool usable = submitted == static_cast<int>(count);
    // Whatever went in must come back before the names and buffers are reused.
    for (int done = 0; done < std::max(submitted, 0);) {
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(&m_ring, &cqe);
        if (waited == -EINTR)
            continue;
        if (waited < 0) {
            usable = false;
            break;
        }
        const std::uint64_t i = io_uring_cqe_get_data64(cqe);
        // A kernel or sandbox without statx on the ring answers so; fstatat does the rest.
        if (cqe->res == -EINVAL || cqe->res == -EOPNOTSUPP || cqe->res == -ENOSYS)
            usable = false;
        m_error[i] = cqe->res < 0 ? -cqe->res : 0;
        io_uring_cqe_seen(&m_ring, cqe);
        ++done;
    }
    if (!usable)
        close();
    return usable;
}

} // namespace splitmere
