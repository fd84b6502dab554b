// SPDX-License-Identifier: GPL-3.0-or-later
/// The bytes of one regular file: copied, read ahead and written behind, and hashed beside
/// the copy.
#pragma once

#include "core/fs/fd.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace splitmere {

struct CopyRowState;
struct CopyDirNode;

/// Hashes the files one copying thread copies, on a thread of its own where one starts. The
/// pieces wait in memory of the hasher's own: a large file's are hashed as they come, so that
/// hashing one piece overlaps reading and writing the next; small files' are left for later, so
/// that the hashing thread wakes once for many of them, mostly while the row is flushed. A file's
/// digest goes into its manifest once the file is in place.
class FileHasher
{
public:
    FileHasher();
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    /// Starts the next file: whatever an earlier file left unended is dropped.
    void begin() { m_fresh = true; }
    /// Memory for the next piece, of at most size bytes (a copy's piece at most), once what it
    /// held before is hashed. soon: the piece is to be hashed as soon as the hashing thread can,
    /// else once enough has gathered.
    char* piece(std::size_t size, bool soon);
    /// Hashes the first size bytes of the memory piece() gave, which stay untouched until then.
    void add(std::size_t size);
    /// Hashes count zero bytes: a hole reads back as zeros, and so sha256sum hashes it.
    void addZeros(std::int64_t count);
    /// Ends the file: its digest is added to builder under path.
    void keep(ManifestBuilder& builder, std::string path);
    /// Ends the file without a digest: it did not arrive.
    void drop();
    /// Starts hashing what gathered, without waiting: the row is being flushed.
    void wake();
    /// Until every file ended so far is in its manifest.
    void waitIdle();

private:
    enum class Kind { Piece, Zeros, Keep, Drop };
    struct Chunk
    {
        Kind kind;
        bool fresh; // the first of its file
        const char* data;
        std::int64_t size;
        ManifestBuilder* builder;
        std::string path;
    };
    struct Held // a piece in the memory, till it is hashed
    {
        std::size_t offset;
        std::size_t size;
        std::uint64_t ticket; // hashed once this many chunks are
    };

    void post(Chunk chunk, bool soon);
    void hash(Chunk& chunk);
    void waitDone(std::uint64_t count);
    void run();

    // The copying thread's:
    std::unique_ptr<char[]> m_memory;
    std::deque<Held> m_held; // oldest first
    std::size_t m_head = 0; // where the next piece goes
    std::size_t m_gathered = 0; // bytes posted since the hashing thread was last woken
    bool m_soon = false; // of the piece being read
    bool m_fresh = true; // no chunk of the file posted yet

    // The hashing thread's:
    Sha256 m_hash;
    bool m_dirty = false; // m_hash holds bytes of a file not ended

    std::mutex m_mutex;
    std::condition_variable m_ready; // the hashing thread waits for a chunk
    std::condition_variable m_hashed; // the copying thread waits for memory, or for the end
    std::deque<Chunk> m_chunks;
    std::uint64_t m_posted = 0; // written by the copying thread alone
    std::uint64_t m_done = 0; // chunks hashed
    std::uint64_t m_wanted = UINT64_MAX; // the fewest done a waiter waits for
    bool m_hasherIdle = false;
    bool m_stopping = false;
    std::thread m_thread; // started once the rest is ready
};

/// Copies the bytes of the regular file in, as st describes it, to out, with its holes; with
/// hasher, they are hashed as they are written. False on a failure or a cancel.
bool CopyContent(int in, int out, const struct stat& st, CopyRowState& row, FileHasher* hasher);

/// Opens name in dir's source folder to be copied, and starts reading its head.
Fd OpenSourceFile(CopyDirNode& dir, const std::string& name);

/// Hashes a file already at the destination, as a manifest needs its digest.
bool HashFile(int dir, const std::string& name, Sha256Digest& digest);

} // namespace splitmere
