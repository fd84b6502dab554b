// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/rowflush.h"

#include "core/fs/fd.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace splitmere {

struct RowFlusher::State
{
    // A handle of its own: a failed write is then told to this flush without being taken from
    // the one the row's own flush reports through.
    Fd dir;
    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool stopping = false;
    int error = 0;
    std::thread thread;

    static void Run(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->pending || state->stopping; });
            // A flush asked for runs even once the row has ended, as the row's own flush would
            // do its work anyway; after a failure none runs, as the row fails.
            if (!state->pending || state->error != 0)
                return;
            state->pending = false;
            lock.unlock();
            const int error = ::syncfs(state->dir.get()) == 0 ? 0 : errno;
            lock.lock();
            if (state->error == 0)
                state->error = error;
        }
    }
};

RowFlusher::RowFlusher(int dir)
    : m_state(std::make_shared<State>())
{
    m_state->dir = Fd(dir >= 0 ? ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
}

RowFlusher::~RowFlusher() { finish(false); }

void RowFlusher::request(std::int64_t total)
{
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (total < m_nextAt.load(std::memory_order_relaxed) || state.stopping)
            return;
        m_nextAt.store(total + FlushEveryBytes, std::memory_order_relaxed);
        if (!state.thread.joinable() && state.dir.valid()) {
            try {
                state.thread = std::thread([shared = m_state] { State::Run(shared); });
            } catch (const std::system_error&) {
                state.dir = Fd(); // no thread: nothing is flushed before the row's own flush
            }
        }
        if (!state.thread.joinable())
            return;
        state.pending = true;
    }
    state.wake.notify_one();
}

int RowFlusher::finish(bool rowWhole)
{
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping)
            return rowWhole ? state.error : 0;
        state.stopping = true;
        if (!rowWhole)
            state.pending = false;
    }
    state.wake.notify_one();
    if (!state.thread.joinable())
        return 0;
    if (!rowWhole) {
        state.thread.detach();
        return 0;
    }
    state.thread.join();
    return state.error;
}

} // namespace splitmere
