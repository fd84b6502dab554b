// SPDX-License-Identifier: GPL-3.0-or-later
#include "surveyfloor.h"

#include "support/benchenv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace splitmere::bench {

namespace {

    using Clock = std::chrono::steady_clock;

    // Walks a directory tree with few system calls and times the walk as a baseline. ReadFolder
    // lists one open folder and sums its file sizes, FewestCalls recurses from there by
    // descriptor, and the two run functions put wall time, CPU time and load around it. The
    // threaded run first widens the tree into a list of folders, then lets threads claim entries
    // through an atomic counter. The byte sum is discarded, so a caller gets just the timings.
    double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

    // Reads one folder: every name that is not a folder stat'ed, each sub-folder's name given to
    // onFolder. Returns the bytes of the files.
    template <typename OnFolder>
    std::int64_t ReadFolder(int fd, std::vector<char>& buffer, OnFolder&& onFolder)
    {
        std::int64_t bytes = 0;
        for (;;) {
            // Zero means the end of the folder and a negative result an error; both end the loop
            // with the sum so far.
            const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            for (long pos = 0; pos < got;) {
                const char* record = buffer.data() + pos;
                unsigned short length;
                // The offsets are those of the kernel's linux_dirent64: d_reclen at 16, d_type at
                // 18, the name from 19.
                std::memcpy(&length, record + 16, sizeof length);
                // Advanced before the name is looked at, so that the continue statements below
                // cannot repeat a record.
                pos += length;
                const char* name = record + 19;
                // Following "." or ".." would make the recursion circle; other names with a
                // leading dot, such as ".git", are counted.
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (record[18] == DT_DIR) {
                    // The name points into buffer, which the next getdents64 overwrites, so
                    // onFolder must copy it.
                    onFolder(name);
                    continue;
                }
                struct stat st;
                // A symbolic link counts with its own size, not its target's; a name that cannot
                // be stat'ed adds nothing.
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    bytes += st.st_size;
            }
        }
        return bytes;
    }

    /// What a survey keeps of every folder, written as it goes into chunks of fresh memory: its
    /// path, then as many bytes as the listing's record and footprint.
    class Kept
    {
    public:
        void folder(const std::string& path)
        {
            put(path.data(), path.size());
            const char record[RecordBytes] = {};
            put(record, sizeof record);
        }

    private:
        static constexpr std::size_t RecordBytes = 24 + 112;
        static constexpr std::size_t ChunkBytes = std::size_t { 1 } << 20;

        void put(const char* bytes, std::size_t size)
        {
            // A piece is never split between chunks. With m_used at 1,048,500, a record of 136
            // bytes would end at 1,048,636, past 1,048,576, so it starts a new chunk. A piece
            // longer than ChunkBytes gets a chunk of its own size.
            if (m_chunks.empty() || m_used + size > m_capacity) {
                m_capacity = std::max(ChunkBytes, size);
                // Left uninitialised, so the memcpy below is the first write to this memory and no
                // time goes into zeroing it.
                m_chunks.push_back(std::make_unique_for_overwrite<char[]>(m_capacity));
                m_used = 0;
            }
            std::memcpy(m_chunks.back().get() + m_used, bytes, size);
            m_used += size;
        }

        std::vector<std::unique_ptr<char[]>> m_chunks;
        std::size_t m_used = 0;
        std::size_t m_capacity = 0;
    };

    // Every folder opened and read, every name that is not a folder stat'ed, one thread, nothing
    // kept but the sum; with kept, also every folder's path (path, which ends in '/').
    std::int64_t FewestCalls(
        int fd, std::vector<char>& buffer, std::string* path = nullptr, Kept* kept = nullptr)
    {
        if (kept)
            kept->folder(*path);
        // The names are gathered before any descent because the recursion reuses buffer. They are
        // separated by NULs: for "a", "bc" the loop visits 0 and 2, then stops at 5, the size.
        std::string folders;
        std::int64_t bytes = ReadFolder(
            fd, buffer, [&](const char* name) { folders.append(name).push_back('\0'); });
        for (std::size_t pos = 0; pos < folders.size(); pos = folders.find('\0', pos) + 1) {
            const int sub = openat(
                fd, folders.c_str() + pos, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            if (kept) {
                // One path string serves the whole recursion: "r/" grows to "r/b/" for the child
                // and is cut back to "r/" afterwards.
                const std::size_t length = path->size();
                path->append(folders.c_str() + pos).push_back('/');
                bytes += FewestCalls(sub, buffer, path, kept);
                path->resize(length);
            } else {
                bytes += FewestCalls(sub, buffer);
            }
            close(sub);
        }
        return bytes;
    }

} // namespace

double CpuOf(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }

double ProcessCpu()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage); // the ring's kernel workers are threads of this process
    return CpuOf(usage);
}

WalkRun runFewestCalls(const std::string& root)
{
    const LoadProbe probe;
    const double cpuBefore = ProcessCpu();
    const auto start = Clock::now();
    std::vector<char> buffer(64 * 1024);
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    WalkRun run;
    // Returned with wall still -1, which marks the run as failed.
    if (fd < 0)
        return run;
    FewestCalls(fd, buffer);
    close(fd);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = ProcessCpu() - cpuBefore;
    run.load = probe.foreignCores(run.cpu, run.wall);
    return run;
}

// Without a table of its own, the kernel takes a reference on a handle for every call a thread
// makes through a shared table.
WalkRun runFewestCallsOnThreads(
    const std::string& root, int threads, bool ownTables, bool keepListing)
{
    constexpr std::size_t Shared = 256;
    const LoadProbe probe;
    const double cpuBefore = ProcessCpu();
    const auto start = Clock::now();
    WalkRun run;
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return run;
    std::vector<char> buffer(64 * 1024);
    std::vector<std::string> level;
    ReadFolder(rootFd, buffer, [&](const char* name) { level.emplace_back(name); });
    // Each pass replaces a level by its sub-folders. Levels of 3, 40 and 900 folders stop at 900.
    // Files in the levels passed have already been stat'ed by ReadFolder, so the walkers need not
    // return to them. An empty level means nothing is left to share.
    while (!level.empty() && level.size() < Shared) {
        std::vector<std::string> next;
        for (const std::string& path : level) {
            const int fd
                = openat(rootFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ReadFolder(
                    fd, buffer, [&](const char* name) { next.push_back(path + '/' + name); });
                close(fd);
            }
        }
        level.swap(next);
    }
    std::atomic<std::size_t> taken { 0 };
    // Freed after the timing, as the survey's listing outlives the walk.
    std::vector<Kept> kept(static_cast<std::size_t>(threads));
    const auto walk = [&](Kept& mine) {
        // unshare copies the descriptor table, so rootFd keeps its number and stays usable in the
        // thread.
        if (ownTables && unshare(CLONE_FILES) != 0)
            return;
        std::vector<char> own(64 * 1024);
        std::string path;
        // fetch_add hands each index to one thread, and level no longer changes, so no lock is
        // needed.
        for (std::size_t i; (i = taken.fetch_add(1)) < level.size();) {
            const int fd
                = openat(rootFd, level[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                if (keepListing)
                    path.assign(root).append("/").append(level[i]).push_back('/');
                FewestCalls(fd, own, &path, keepListing ? &mine : nullptr);
                close(fd);
            }
        }
    };
    std::vector<std::thread> walkers;
    walkers.reserve(static_cast<std::size_t>(threads));
    for (Kept& mine : kept)
        walkers.emplace_back(walk, std::ref(mine));
    for (std::thread& walker : walkers)
        walker.join();
    // Closed after the joins, since the walkers open their folders relative to it.
    close(rootFd);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = ProcessCpu() - cpuBefore;
    run.load = probe.foreignCores(run.cpu, run.wall);
    return run;
}

} // namespace splitmere::bench
