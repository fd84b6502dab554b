// SPDX-License-Identifier: GPL-3.0-or-later
/// The bytes of one regular file: copied, read ahead and written behind, and hashed beside
/// the copy.
#pragma once

#include "core/fs/fd.h"
#include "core/volume/sha256.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace splitmere {

struct CopyRowState;
struct CopyDirNode;

/// Hashes, on a thread of its own, the chunks one copying thread hands it, in order, so that
/// hashing one chunk overlaps reading and writing the next.
class HashPipe
{
public:
    HashPipe()
    {
        // Without its thread the pipe hashes each chunk as it is posted.
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~HashPipe()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_posted.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;

    /// Hashes data into hash; data stays untouched until the pipe has room again.
    void post(Sha256* hash, const char* data, std::size_t size)
    {
        if (!m_thread.joinable()) {
            hash->update(data, size);
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back({ hash, data, size });
            ++m_pending;
            wake = m_hasherIdle;
        }
        // A busy hasher finds the chunk when it looks again: no wake-up to pay for.
        if (wake)
            m_posted.notify_one();
    }
    /// Until at most one chunk is unhashed: the buffer of the one posted before it is free.
    void waitForRoom() { waitUntilPending(1); }
    void waitIdle() { waitUntilPending(0); }

private:
    struct Chunk
    {
        Sha256* hash;
        const char* data;
        std::size_t size;
    };

    void waitUntilPending(int most)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiters;
        m_hashed.wait(lock, [&] { return m_pending <= most; });
        --m_waiters;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_hasherIdle = true;
            m_posted.wait(lock, [this] { return m_stopping || !m_chunks.empty(); });
            m_hasherIdle = false;
            if (m_chunks.empty())
                return;
            const Chunk chunk = m_chunks.front();
            m_chunks.pop_front();
            lock.unlock();
            chunk.hash->update(chunk.data, chunk.size);
            lock.lock();
            --m_pending;
            // Woken outside the lock, and only when a waiter's wait can end, so that the copying
            // thread neither wakes for nothing nor wakes into a held lock.
            if (m_waiters > 0 && m_pending <= 1) {
                lock.unlock();
                m_hashed.notify_all();
                lock.lock();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_posted; // the hasher waits for a chunk
    std::condition_variable m_hashed; // a copying thread waits for room
    std::deque<Chunk> m_chunks;
    int m_pending = 0; // posted and not yet hashed
    int m_waiters = 0;
    bool m_hasherIdle = false;
    bool m_stopping = false;
    std::thread m_thread; // started once the rest is ready
};

/// Copies the bytes of the regular file in, as st describes it, to out, with its holes; with
/// hash, they are hashed as they are written (on pipe's thread where one is given). False on a
/// failure or a cancel.
bool CopyContent(
    int in, int out, const struct stat& st, CopyRowState& row, Sha256* hash, HashPipe* pipe);

/// Opens name in dir's source folder to be copied, and starts reading its head.
Fd OpenSourceFile(CopyDirNode& dir, const std::string& name);

/// Hashes a file already at the destination, as a manifest needs its digest.
bool HashFile(int dir, const std::string& name, Sha256Digest& digest);

} // namespace splitmere
