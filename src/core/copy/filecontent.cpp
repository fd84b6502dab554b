// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/filecontent.h"

#include "core/copy/copyrowstate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace splitmere {

namespace {

    // Large enough that one chunk of copy_file_range stays efficient, small enough that Cancel is
    // felt within a fraction of a second on a slow disk.
    constexpr std::int64_t ChunkBytes = 32 << 20;
    constexpr std::size_t BufferBytes = 2 << 20;
    // Pieces small enough to stay in the core's cache between the read and the write: 1.2 GB
    // onto an ext4 loop image, warm, two threads, took 0.25 s in 256 KiB pieces and 0.5 s to
    // 1.6 s in 2 MiB ones. A hashed piece is read by the hashing thread too, from the same cache:
    // 2 GiB with manifests, warm, took 0.90 s onto an ext4 image and 0.85 s on the source's file
    // system in 256 KiB pieces, against 1.62 s and 1.28 s in 512 KiB ones.
    constexpr std::size_t PieceBytes = 256 << 10;
    constexpr off_t ReadAheadBytes = 32 << 20;
    // What a hasher holds: small files gather until half of it is full. A row of 1,000 files of
    // 8 KiB fills less than that on each of three copying threads, so their hashing waits for the
    // row's flush, when the cores are idle.
    constexpr std::size_t HasherBytes = 8 << 20;
    constexpr off_t PrefetchBytes = 1 << 20;
    constexpr std::int64_t WritebackBytes = 8 << 20;

    // Starts writing a large file's pages out while the rest is still read, so that reading and
    // writing overlap instead of queueing up for the flush at the end of the row. Does not wait.
    void StartWriteback(int out, off_t offset, std::int64_t length)
    {
        ::sync_file_range(out, offset, length, SYNC_FILE_RANGE_WRITE);
    }

    bool WriteAll(int out, const char* data, ssize_t size, off_t offset)
    {
        for (ssize_t put = 0; put < size;) {
            ssize_t n = ::pwrite(out, data + put, size - put, offset + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        return true;
    }

    bool CopyRangeByBuffer(
        int in, int out, off_t offset, std::int64_t length, CopyRowState& row, FileHasher* hasher)
    {
        thread_local std::vector<char> plain(PieceBytes);
        const off_t end = offset + length;
        const bool large = length > static_cast<std::int64_t>(BufferBytes);
        // A short range has its head asked for already, when its file was opened.
        off_t askedAhead = large ? offset : end;
        std::int64_t unflushed = 0;
        while (length > 0) {
            if (row.cancelled())
                return false;
            // Keeps the disk reading well ahead while this thread writes: onto another device
            // reads and writes then overlap, as they do within copy_file_range.
            if (askedAhead - offset < ReadAheadBytes / 2 && askedAhead < end) {
                const off_t upto = std::min<off_t>(end, offset + ReadAheadBytes);
                ::posix_fadvise(in, askedAhead, upto - askedAhead, POSIX_FADV_WILLNEED);
                askedAhead = upto;
            }
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, PieceBytes));
            char* buffer = hasher ? hasher->piece(want, large) : plain.data();
            ssize_t got = ::pread(in, buffer, want, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // read error, or the file shrank under us
            // The hash reads the very buffer that is written, so it is of the bytes written.
            if (hasher)
                hasher->add(static_cast<std::size_t>(got));
            if (!WriteAll(out, buffer, got, offset))
                return false;
            offset += got;
            length -= got;
            AddBytes(row, got);
            if ((unflushed += got) >= WritebackBytes) {
                StartWriteback(out, offset - unflushed, unflushed);
                unflushed = 0;
            }
        }
        return true;
    }

    /// With hasher, the bytes pass through memory so that they are hashed as they are written.
    bool CopyRange(
        int in, int out, off_t offset, std::int64_t length, CopyRowState& row, FileHasher* hasher)
    {
        if (hasher)
            return CopyRangeByBuffer(in, out, offset, length, row, hasher);
        while (length > 0) {
            if (row.cancelled())
                return false;
            loff_t inOffset = offset;
            loff_t outOffset = offset;
            ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset,
                static_cast<std::size_t>(std::min(length, ChunkBytes)), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Some file systems refuse, or report nothing copied (pseudo files); reading tells.
            if (n == 0
                || (n < 0
                    && (errno == EXDEV || errno == ENOSYS || errno == EINVAL
                        || errno == EOPNOTSUPP)))
                return CopyRangeByBuffer(in, out, offset, length, row, nullptr);
            if (n < 0)
                return false;
            if (n >= WritebackBytes)
                StartWriteback(out, offset, n);
            offset += n;
            length -= n;
            AddBytes(row, n);
        }
        return true;
    }

} // namespace

FileHasher::FileHasher()
    : m_memory(std::make_unique_for_overwrite<char[]>(HasherBytes)) // touched as it is used
{
    // Without its thread the hasher hashes each piece as it is handed over.
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

FileHasher::~FileHasher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

char* FileHasher::piece(std::size_t size, bool soon)
{
    m_soon = soon;
    if (m_head + size > HasherBytes)
        m_head = 0;
    // The pieces held form one run from the oldest to m_head, round the memory: what the new
    // piece covers is the oldest ones'. A large file's piece waits until the one before the last
    // is hashed, so that the hashing thread reads each piece while the core's cache still holds
    // it.
    while (!m_held.empty()) {
        const Held& oldest = m_held.front();
        const bool overlaps = oldest.offset < m_head + size && m_head < oldest.offset + oldest.size;
        if (!overlaps && !(soon && m_held.size() > 1))
            break;
        waitDone(oldest.ticket);
        m_held.pop_front();
    }
    return m_memory.get() + m_head;
}

void FileHasher::add(std::size_t size)
{
    post({ Kind::Piece, m_fresh, m_memory.get() + m_head, static_cast<std::int64_t>(size), nullptr,
             {} },
        m_soon);
    m_held.push_back({ m_head, size, m_posted });
    // Cache lines of their own, so that the hashing thread and the next read never share one.
    m_head += (size + 63) & ~std::size_t { 63 };
}

void FileHasher::addZeros(std::int64_t count)
{
    if (count > 0)
        post({ Kind::Zeros, m_fresh, nullptr, count, nullptr, {} }, false);
}

void FileHasher::keep(ManifestBuilder& builder, std::string path)
{
    post({ Kind::Keep, m_fresh, nullptr, 0, &builder, std::move(path) }, false);
    m_fresh = true;
}

void FileHasher::drop()
{
    if (!m_fresh)
        post({ Kind::Drop, false, nullptr, 0, nullptr, {} }, false);
    m_fresh = true;
}

void FileHasher::wake()
{
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_hasherIdle && !m_chunks.empty();
    }
    if (idle)
        m_ready.notify_one();
}

void FileHasher::waitIdle()
{
    std::uint64_t posted = 0;
    {
        std::lock_guard lock(m_mutex);
        posted = m_posted;
    }
    waitDone(posted);
}

void FileHasher::post(Chunk chunk, bool soon)
{
    m_fresh = false;
    if (!m_thread.joinable()) {
        hash(chunk);
        std::lock_guard lock(m_mutex);
        ++m_posted;
        ++m_done;
        return;
    }
    m_gathered += chunk.kind == Kind::Piece ? static_cast<std::size_t>(chunk.size) : 0;
    // Small files gather: one wake-up for many of them costs less than hashing them inline.
    soon = soon || m_gathered >= HasherBytes / 2;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_chunks.push_back(std::move(chunk));
        ++m_posted;
        wake = soon && m_hasherIdle;
    }
    if (soon)
        m_gathered = 0;
    // A busy hasher finds the chunk when it looks again: no wake-up to pay for.
    if (wake)
        m_ready.notify_one();
}

void FileHasher::hash(Chunk& chunk)
{
    // What a file abandoned half-way (a throw between its pieces and its end) left goes first.
    if (chunk.fresh && m_dirty)
        m_hash.finish();
    switch (chunk.kind) {
    case Kind::Piece:
        m_hash.update(chunk.data, static_cast<std::size_t>(chunk.size));
        m_dirty = true;
        break;
    case Kind::Zeros:
        m_hash.updateZeros(chunk.size);
        m_dirty = true;
        break;
    case Kind::Keep: {
        const Sha256Digest digest = m_hash.finish();
        m_dirty = false;
        try {
            chunk.builder->add(std::move(chunk.path), digest);
        } catch (const std::exception&) {
            chunk.builder->lose();
        }
        break;
    }
    case Kind::Drop:
        m_hash.finish();
        m_dirty = false;
        break;
    }
}

void FileHasher::waitDone(std::uint64_t count)
{
    std::unique_lock lock(m_mutex);
    while (m_done < count) {
        // What gathered is needed now.
        if (m_hasherIdle)
            m_ready.notify_one();
        m_wanted = std::min(m_wanted, count);
        m_hashed.wait(lock);
    }
}

void FileHasher::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_hasherIdle = true;
        m_ready.wait(lock, [this] { return m_stopping || !m_chunks.empty(); });
        m_hasherIdle = false;
        if (m_chunks.empty())
            return;
        Chunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        lock.unlock();
        hash(chunk);
        lock.lock();
        // Woken outside the lock, and only when a waiter's wait can end, so that the copying
        // thread neither wakes for nothing nor wakes into a held lock.
        if (++m_done >= m_wanted) {
            m_wanted = UINT64_MAX;
            lock.unlock();
            m_hashed.notify_all();
            lock.lock();
        }
    }
}

bool CopyContent(int in, int out, const struct stat& st, CopyRowState& row, FileHasher* hasher)
{
    if (st.st_size == 0)
        return true;
    // As cp does: a wider read-ahead window for files read from end to end.
    if (st.st_size > PrefetchBytes)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < st.st_size;
    if (!sparse)
        return CopyRange(in, out, 0, st.st_size, row, hasher);
    off_t offset = 0;
    while (offset < st.st_size) {
        off_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            return CopyRange(in, out, offset, st.st_size - offset, row, hasher);
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = st.st_size;
        hole = std::min<off_t>(hole, st.st_size);
        if (hasher)
            hasher->addZeros(data - offset);
        if (!CopyRange(in, out, data, hole - data, row, hasher))
            return false;
        AddBytes(row, data - offset);
        offset = hole;
    }
    if (hasher)
        hasher->addZeros(st.st_size - offset);
    AddBytes(row, st.st_size - offset);
    return ::ftruncate(out, st.st_size) == 0;
}

Fd OpenSourceFile(CopyDirNode& dir, const std::string& name)
{
    // O_NONBLOCK: should a FIFO have taken the file's place since the folder was read, opening
    // it must not wait for a writer.
    Fd in(::openat(
        dir.src.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // Starts reading the file's head while earlier files are copied: small files then come from
    // memory, which doubles the pace on a cold cache. Only files that will be copied get here.
    if (in.valid())
        ::posix_fadvise(in.get(), 0, PrefetchBytes, POSIX_FADV_WILLNEED);
    return in;
}

bool HashFile(int dir, const std::string& name, Sha256Digest& digest)
{
    Fd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return false;
    thread_local std::vector<char> buffer(BufferBytes);
    Sha256 hash;
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    digest = hash.finish();
    return true;
}

} // namespace splitmere
