// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace splitmere {

/// One thread beside the caller that runs the jobs posted to it in the order they came, started
/// with the first job and joined on destruction once every job has run. Where no thread can be
/// started the job runs at once on the caller's.
class BesideThread
{
public:
    BesideThread() = default;
    ~BesideThread();
    BesideThread(const BesideThread&) = delete;
    BesideThread& operator=(const BesideThread&) = delete;

    /// Ready once job has run (and with it every job posted before it).
    template <typename Result> std::future<Result> post(std::function<Result()> job)
    {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> done = task->get_future();
        enqueue([task] { (*task)(); });
        return done;
    }

private:
    void enqueue(std::function<void()> job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    bool m_inline = false;
    std::thread m_thread;
};

} // namespace splitmere
