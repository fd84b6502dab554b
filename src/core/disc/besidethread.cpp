// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/besidethread.h"

#include <system_error>

namespace splitmere {

// Runs posted jobs in order on one lazily started thread, with the queue and its flags shared
// under m_mutex. enqueue adds at the back and run takes from the front, while the destructor
// raises the stop flag, wakes the thread and joins it.
BesideThread::~BesideThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void BesideThread::enqueue(std::function<void()> job)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable() && !m_inline) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // Stays set, so later jobs run on their caller's thread too.
                m_inline = true;
            }
        }
        if (!m_inline) {
            m_jobs.push_back(std::move(job));
            lock.unlock();
            m_wake.notify_one();
            return;
        }
    }
    job();
}

void BesideThread::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Stopping alone does not end the loop: jobs still queued run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace splitmere
