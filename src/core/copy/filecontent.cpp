// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/filecontent.h"

#include "core/copy/copyrowstate.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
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

    bool CopyRangeByBuffer(int in, int out, off_t offset, std::int64_t length, CopyRowState& row,
        Sha256* hash, HashPipe* pipe)
    {
        // Two buffers: with a pipe, one is hashed on its thread while the next is read into the
        // other and written.
        thread_local std::vector<char> buffers[2]
            = { std::vector<char>(PieceBytes), std::vector<char>(PieceBytes) };
        if (length <= static_cast<std::int64_t>(BufferBytes))
            pipe = nullptr; // a few pieces: handing them over would cost more than it saves
        // Waits for the pipe on every way out: it reads the buffers and feeds hash.
        struct Drain
        {
            HashPipe* pipe;
            ~Drain()
            {
                if (pipe)
                    pipe->waitIdle();
            }
        } drain { pipe };
        const off_t end = offset + length;
        // A short range has its head asked for already, when its file was opened.
        off_t askedAhead = length > static_cast<std::int64_t>(BufferBytes) ? offset : end;
        std::int64_t unflushed = 0;
        for (int slot = 0; length > 0; slot = pipe ? slot ^ 1 : 0) {
            if (row.cancelled())
                return false;
            // Keeps the disk reading well ahead while this thread writes (and hashes): onto
            // another device reads and writes then overlap, as they do within copy_file_range.
            if (askedAhead - offset < ReadAheadBytes / 2 && askedAhead < end) {
                const off_t upto = std::min<off_t>(end, offset + ReadAheadBytes);
                ::posix_fadvise(in, askedAhead, upto - askedAhead, POSIX_FADV_WILLNEED);
                askedAhead = upto;
            }
            char* buffer = buffers[slot].data();
            if (pipe)
                pipe->waitForRoom();
            ssize_t got = ::pread(in, buffer, std::min<std::int64_t>(length, PieceBytes), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // read error, or the file shrank under us
            // The hash reads the very buffer that is written, so it is of the bytes written.
            if (pipe)
                pipe->post(hash, buffer, static_cast<std::size_t>(got));
            else if (hash)
                hash->update(buffer, static_cast<std::size_t>(got));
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

    /// With hash, the bytes pass through memory so that they are hashed as they are written.
    bool CopyRange(int in, int out, off_t offset, std::int64_t length, CopyRowState& row,
        Sha256* hash, HashPipe* pipe)
    {
        if (hash)
            return CopyRangeByBuffer(in, out, offset, length, row, hash, pipe);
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
                return CopyRangeByBuffer(in, out, offset, length, row, nullptr, nullptr);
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

bool CopyContent(
    int in, int out, const struct stat& st, CopyRowState& row, Sha256* hash, HashPipe* pipe)
{
    if (st.st_size == 0)
        return true;
    // As cp does: a wider read-ahead window for files read from end to end.
    if (st.st_size > PrefetchBytes)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < st.st_size;
    if (!sparse)
        return CopyRange(in, out, 0, st.st_size, row, hash, pipe);
    off_t offset = 0;
    while (offset < st.st_size) {
        off_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            return CopyRange(in, out, offset, st.st_size - offset, row, hash, pipe);
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = st.st_size;
        hole = std::min<off_t>(hole, st.st_size);
        // A hole reads back as zeros, and so sha256sum hashes it.
        if (hash)
            hash->updateZeros(data - offset);
        if (!CopyRange(in, out, data, hole - data, row, hash, pipe))
            return false;
        AddBytes(row, data - offset);
        offset = hole;
    }
    if (hash)
        hash->updateZeros(st.st_size - offset);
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
