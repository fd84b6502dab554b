// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/scan.h"

#include "core/fs/fd.h"
#include "core/medium/medium.h"
#include "core/survey/fdtable.h"
#include "core/survey/leftout.h"
#include "core/survey/problempaths.h"
#include "core/survey/statcost.h"
#include "core/survey/statring.h"
#include "core/volume/manifest.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The walk reads each folder once through an open handle (getdents64) and stats the other
// entries relative to it. Walking threads take folders from their own stack and hand the
// shallowest to idle ones; each keeps its own totals and entries and merges them, so the sorted
// listing equals a serial walk's. With more than one, each walks on a thread of its own with a
// descriptor table of its own: a folder's handle is good only to the walker that opened it, and
// folders handed to another go as paths, opened again from the source.
//
// How a folder's entries are stat'ed is chosen per folder. io_uring runs every statx on a kernel
// worker (statx is always punted), so a batch costs an io_uring_enter round trip and worker
// wake-ups: with one file per folder that made 1M top-level folders walk 1.42x slower than plain
// fstatat, so folders below RingMinBatch names always stat inline. Whether a bigger batch pays
// depends on the kernel and the machine more than on the tree: on one machine a 20-file folder
// gained about 10 % on the ring, on another (kernel 6.18) 200,000 files in one folder took 0.40 s
// on the ring against 0.23 s inline, and a cold 1M-file tree 6.1 s against 4.2 s. So the walk
// measures both: each ring batch and each inline run of names is timed per name, a running
// average of each is kept by each walking thread, and a batch goes where names are cheaper, with
// one batch in StatCost::ExploreEvery sent the other way so that a change is seen. The first
// batches go to the ring to measure it. On a cold cache every stat waits for an inode read: once
// the walk finds that it is waiting on the disk it sends every folder's stats the cheaper way and,
// when allowed more than one thread, adds walkers (each one more open/getdents64/fstatat waiting on
// the disk) up to ColdWalkers. Measured figures are in bench/survey_bench.cpp's output and the
// commit log.

namespace splitmere {

namespace {

    // Never follow a link while walking: a link to a folder counts as a file of its own size.
    constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr int StatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    constexpr std::size_t ReadBufferBytes = 64 * 1024;
    constexpr std::size_t FlushEntries = 512;
    constexpr std::size_t RingMinBatch = 24;
    // A warm walk's ring unused for this many folders is closed (Walker::closeRing).
    constexpr int RingIdleFolders = 256;
    // Live figures are published every this many folders (and at the end).
    constexpr int LiveEvery = 32;
    // Cold-cache detection: every SampleEvery-th folder whose stats run inline is timed by the
    // thread's voluntary context switches; at ColdSwitches or more per folder over SampleWindow
    // samples the walk is waiting on the disk.
    constexpr int SampleEvery = 16;
    constexpr int SampleWindow = 16;
    constexpr double ColdSwitches = 0.5;
    constexpr int ColdWalkers = 8;
    // Waiting folders kept in a walker's list's spare room at most, 16 bytes each.
    constexpr std::size_t ShrinkTasksFrom = 4096;
    // The shortest inline run of stats worth timing for StatCost.
    constexpr std::size_t TimedInlineRun = 8;
    constexpr std::size_t CacheLine = 64;
    // Folder handles a walker takes from the walk's budget or gives back at once, when the budget
    // is large enough that holding them idle costs nobody: the count every walker shares is then
    // written once per this many folders instead of per folder.
    constexpr int HandleBlock = 16;

    // Offsets inside a linux_dirent64 record, which glibc does not declare.
    constexpr std::size_t DirentReclen = 16;
    constexpr std::size_t DirentType = 18;
    constexpr std::size_t DirentName = 19;

    class Walker;

    /// The sub-folders found in one folder, waiting to be walked: their names packed one after
    /// the other, and the folder's handle, kept open until every one of them has been opened.
    struct Siblings
    {
        std::string parentPath; // ends in '/'
        std::string names; // each name followed by '\0'
        std::int64_t level; // of the sub-folders
        int fd; // -1: reopen from the source folder down
        // Names not yet opened, plus one for each walker holding a handle of its own to the parent.
        std::atomic<std::uint32_t> unopened;
        const Walker* opener; // the only walker whose table holds fd
    };

    /// One folder to walk: a name of a Siblings, or the source folder when siblings is null. A
    /// million waiting folders cost 16 bytes each here plus their names.
    struct FolderTask
    {
        Siblings* siblings = nullptr;
        std::uint32_t name = 0; // offset in siblings->names
    };

    struct Counts
    {
        std::int64_t folders = 0;
        std::int64_t files = 0;
        std::int64_t bytes = 0;
        FolderFootprint footprint; // what the folder takes on a target medium
        ManifestFolderTally manifest; // of one folder only
    };

    class Walk;

    /// One walking thread with its own read buffer, ring and output; it shares folders with the
    /// rest. Aligned so that no two walkers' figures share a cache line.
    class alignas(CacheLine) Walker
    {
    public:
        explicit Walker(Walk& walk);
        Walker(const Walker&) = delete;
        Walker& operator=(const Walker&) = delete;

        void run(bool ownThread);
        const Counts& counts() const { return m_counts; }
        HardLinkTable& links() { return m_links; }
        WalkProblems& problems() { return m_problems; }

    private:
        bool openRing();
        void closeRing();
        bool cancelled() const;
        bool nextTask(FolderTask& task);
        void walkFolder(const FolderTask& task);
        int openFolder(const FolderTask& task);
        void handOut(std::size_t count, std::vector<FolderTask>& out);
        int heldParent(Siblings& siblings);
        void dropHeldParent();
        void release(Siblings* siblings);
        bool takeHandle();
        void statPending(int fd, Counts& here);
        // False for a name that is not counted as a file: gone, a folder or left out.
        bool takeStat(
            std::size_t index, int error, unsigned mode, std::uint64_t size, Counts& here);
        void noteLinked(unsigned mode, std::uint64_t links, LinkedFile file);
        bool addChild(const char* name); // false past the depth limit, on another mount or left out
        bool leftOut(const char* name, bool isFolder, std::int64_t bytes = 0);
        void unreadableFolder();
        void sampleFolder(long switches);
        void publishLive();
        void shareWork();
        void flush();
        void drain();

        Walk& m_walk;
        std::vector<std::uint64_t> m_buffer; // 8-byte aligned for getdents64
        StatRing m_ring;
        bool m_ringUsable = false; // may be opened when a batch wants it
        bool m_ownTable = false;
        int m_foldersWithoutRing = 0;
        std::vector<const char*> m_pending; // names in m_buffer still to be stat'ed
        std::string m_path; // of the folder being walked, ending in '/'
        int m_dir = -1; // that folder, open
        Siblings* m_held = nullptr; // whose parent m_heldFd is, opened by this walker
        int m_heldFd = -1;
        int m_handles = 0; // taken from the walk's budget and not held by any siblings
        std::int64_t m_level = 0;
        std::string m_childNames; // sub-folders found in it, each followed by '\0'
        std::uint32_t m_childCount = 0;
        bool m_statsInline = true; // no ring wait in this folder
        StatCost m_statCost;
        std::vector<FolderTask> m_local; // back is the next folder, front the shallowest
        DirectoryListing m_out;
        std::vector<LinkedFile> m_linked; // of the folder being walked
        HardLinkTable m_links;
        Counts m_counts;
        Counts m_unpublished;
        int m_unpublishedFolders = 0;
        WalkProblems m_problems;
        int m_sampleCountdown = SampleEvery;
        int m_samples = 0;
        long m_sampleSwitches = 0;
    };

    /// What the walking threads share: the folders to hand out, the listing and the handle budget.
    class Walk
    {
    public:
        Walk(const std::string& rootPath, DirectoryListing& listing, const ScanOptions& options,
            int threads)
            : rootPath(rootPath)
            , listing(listing)
            , maxDepth(options.maxDepth)
            , cancel(options.cancel)
            , live(options.live)
            , folderHook(options.folderHook)
            , useIoUring(options.useIoUring)
            , ringMinBatch(options.ringMinBatch > 0 ? options.ringMinBatch : RingMinBatch)
            , ringForced(options.ringMinBatch > 0)
            , manifestBytes(options.manifestBytes)
            , oneFileSystem(options.oneFileSystem)
            , exclusion(options.exclusion)
            , excluding(!options.exclusion.empty())
            , hardLinks(options.hardLinks)
            , maxOpenHandles(
                  options.maxOpenFolders > 0 ? options.maxOpenFolders : FolderHandleBudget())
            , threads(threads)
            , maxWalkers(threads > 1 ? std::max(threads, ColdWalkers) : 1)
            , handleBlock(maxOpenHandles >= 4 * HandleBlock * maxWalkers ? HandleBlock : 1)
        {
        }

        // Called by the siblings' opener whenever fd is open: it is a handle of that one's table.
        // True when it closed that handle, which goes back to the caller's share of the budget.
        bool release(Siblings* siblings)
        {
            bool closed = false;
            if (siblings && siblings->unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                if (siblings->fd >= 0) {
                    close(siblings->fd);
                    closed = true;
                }
                delete siblings;
            }
            return closed;
        }

        void requestStop()
        {
            std::lock_guard lock(queueMutex);
            stop.store(true, std::memory_order_relaxed);
            queueReady.notify_all();
        }

        /// Keeps the first failure of any walker for ScanFolder to rethrow, and stops the rest.
        void fail(std::exception_ptr failure)
        {
            {
                std::lock_guard lock(errorMutex);
                if (!error)
                    error = std::move(failure);
            }
            requestStop();
        }

        /// Starts one more walking thread, unless the walk is at its limit or over.
        void addWalker();
        /// Runs one walker on the calling thread, or more each on a thread of its own (the
        /// calling thread walks only when none can start), and waits for every one.
        void runAll();
        const std::vector<std::unique_ptr<Walker>>& allWalkers() const { return walkers; }

        const std::string& rootPath;
        int rootFd = -1; // the surveyed folder, opened once: every walker goes down from it
        MountIdentity rootMount; // read only with oneFileSystem
        DirectoryListing& listing;
        const std::int64_t maxDepth;
        const std::atomic<bool>* const cancel;
        ScanLive* const live;
        const std::function<void(std::string_view)>& folderHook;
        const bool useIoUring;
        const std::size_t ringMinBatch;
        const bool ringForced; // every batch of ringMinBatch names on the ring, unmeasured
        const bool manifestBytes;
        const bool oneFileSystem;
        const Exclusion& exclusion;
        const bool excluding;
        const bool hardLinks;
        const int maxOpenHandles;
        const int threads;
        const int maxWalkers;
        const int handleBlock; // 1: every handle is taken from and given back to the budget alone
        int workers = 0; // guarded by queueMutex

        // Written by every walker, per block of folders (HandleBlock): on a line of its own, so
        // that the flags below, read per folder and hardly ever written, stay in each walker's
        // cache.
        alignas(CacheLine) std::atomic<int> openHandles { 0 };
        alignas(CacheLine) std::atomic<bool> stop { false };
        std::atomic<bool> usedRing { false };
        std::atomic<int> idleHint { 0 };
        std::atomic<bool> cold { false };

        alignas(CacheLine) std::mutex queueMutex;

        std::condition_variable queueReady;
        std::vector<FolderTask> shared;
        int idle = 0;
        bool finished = false;

        std::mutex listingMutex;

        std::mutex errorMutex;
        std::exception_ptr error; // guarded by errorMutex while walking

    private:
        std::mutex spawnMutex;
        std::vector<std::unique_ptr<Walker>> walkers; // guarded by spawnMutex while walking
        std::vector<std::thread> running;
        bool spawnClosed = false;
    };

    void Walk::addWalker()
    {
        std::lock_guard spawn(spawnMutex);
        if (spawnClosed || static_cast<int>(walkers.size()) >= maxWalkers)
            return;
        {
            std::lock_guard lock(queueMutex);
            if (finished || stop.load(std::memory_order_relaxed))
                return;
            ++workers;
        }
        walkers.push_back(std::make_unique<Walker>(*this));
        try {
            running.emplace_back([&walker = *walkers.back()] { walker.run(true); });
        } catch (const std::system_error&) {
            // Walk with the threads there are; the queue must not wait for the missing one.
            walkers.pop_back();
            std::lock_guard lock(queueMutex);
            --workers;
            // With none left, the calling thread walks (runAll).
            if (workers == 0)
                queueReady.notify_all();
            else if (idle == workers) {
                finished = true;
                queueReady.notify_all();
            }
        }
    }

    void Walk::runAll()
    {
        if (threads > 1) {
            try {
                for (int i = 0; i < threads; ++i)
                    addWalker();
            } catch (...) {
                // The walkers already started must still be joined below.
                fail(std::current_exception());
            }
            std::unique_lock lock(queueMutex);
            queueReady.wait(lock, [this] {
                return finished || workers == 0 || stop.load(std::memory_order_relaxed);
            });
        }
        bool walkHere = false;
        {
            std::lock_guard spawn(spawnMutex);
            std::lock_guard lock(queueMutex);
            // One walker, or none could be started: the calling thread walks, in its own table.
            walkHere = workers == 0 && !finished && !stop.load(std::memory_order_relaxed);
            if (walkHere) {
                walkers.push_back(std::make_unique<Walker>(*this));
                workers = 1;
            }
        }
        if (walkHere)
            walkers.back()->run(false);
        {
            std::lock_guard spawn(spawnMutex);
            spawnClosed = true;
        }
        for (std::thread& thread : running)
            thread.join();
    }

    Walker::Walker(Walk& walk)
        : m_walk(walk)
        , m_buffer(ReadBufferBytes / sizeof(std::uint64_t))
    {
    }
    // Made on the walking thread itself, when a batch first wants it: a single-issuer ring belongs
    // to the thread that made it.
    bool Walker::openRing()
    {
        if (m_ring.ready() || !m_ringUsable)
            return m_ring.ready();
        m_foldersWithoutRing = 0;
        m_ringUsable = m_ring.open();
        return m_ringUsable;
    }

    // The ring's kernel workers share the table of the thread that made the ring, which makes the
    // kernel take a reference on a handle for every call again, and they serve every later ring of
    // the thread. A walker with a table of its own closes an idle ring and moves to a copy of its
    // table, leaving the old one to the workers: from then on it stats inline, as a worker would
    // read a handle of the copy in the old table, where the number is another folder's or none.
    void Walker::closeRing()
    {
        m_ring.close();
        if (m_ownTable && m_ringUsable) {
            m_ringUsable = false;
            LeaveSharersOfFdTable();
        }
    }

    bool Walker::cancelled() const
    {
        return m_walk.stop.load(std::memory_order_relaxed)
            || (m_walk.cancel && m_walk.cancel->load(std::memory_order_relaxed));
    }

    void Walker::run(bool ownThread)
    {
        // Before the ring is made, whose kernel workers share the table of the thread that made
        // it. Where this is refused the walker stays in the shared table, which changes nothing
        // else: no walker ever uses another's handle.
        m_ownTable = ownThread && TakeOwnFdTable(m_walk.rootFd);
        m_ringUsable = m_walk.useIoUring;
        // Nothing may leave a walking thread: an escaped exception would end the process.
        try {
            FolderTask task;
            while (nextTask(task)) {
                if (cancelled()) {
                    release(task.siblings);
                    m_walk.requestStop();
                    break;
                }
                walkFolder(task);
                shareWork();
            }
            flush();
        } catch (...) {
            m_walk.fail(std::current_exception());
        }
        drain();
        publishLive();
        m_ring.close();
    }

    bool Walker::nextTask(FolderTask& task)
    {
        if (!m_local.empty()) {
            task = m_local.back();
            m_local.pop_back();
            // A wide folder leaves a long list behind; what it no longer holds goes back.
            if (m_local.capacity() > ShrinkTasksFrom && m_local.size() < m_local.capacity() / 4)
                m_local.shrink_to_fit();
            return true;
        }
        std::unique_lock lock(m_walk.queueMutex);
        for (;;) {
            if (m_walk.stop.load(std::memory_order_relaxed) || m_walk.finished)
                return false;
            if (!m_walk.shared.empty()) {
                task = m_walk.shared.back();
                m_walk.shared.pop_back();
                return true;
            }
            m_walk.idleHint.store(++m_walk.idle, std::memory_order_relaxed);
            if (m_walk.idle == m_walk.workers) {
                m_walk.finished = true;
                m_walk.queueReady.notify_all();
                return false;
            }
            m_walk.queueReady.wait(lock);
            m_walk.idleHint.store(--m_walk.idle, std::memory_order_relaxed);
        }
    }

    // Hands the shallowest half of this thread's folders, the biggest subtrees, to idle threads.
    void Walker::shareWork()
    {
        if (m_walk.idleHint.load(std::memory_order_relaxed) == 0 || m_local.size() < 2)
            return;
        std::vector<FolderTask> given;
        handOut(m_local.size() / 2, given);
        std::lock_guard lock(m_walk.queueMutex);
        m_walk.shared.insert(m_walk.shared.end(), given.begin(), given.end());
        m_walk.queueReady.notify_all();
    }

    // Takes the first count folders off this thread's list as folders any walker can open: a handle
    // of this thread's table means nothing in another's, so the names go with their parent's path.
    // Copied before anything is released, so that running out of memory leaves the list whole.
    void Walker::handOut(std::size_t count, std::vector<FolderTask>& out)
    {
        std::vector<std::unique_ptr<Siblings>> copies;
        copies.reserve(count);
        out.reserve(count);
        for (std::size_t i = 0; i < count;) {
            Siblings* from = m_local[i].siblings;
            std::size_t run = i + 1;
            while (run < count && m_local[run].siblings == from)
                ++run;
            if (from->fd < 0) {
                out.insert(out.end(), m_local.begin() + static_cast<std::ptrdiff_t>(i),
                    m_local.begin() + static_cast<std::ptrdiff_t>(run));
                i = run;
                continue;
            }
            copies.emplace_back(new Siblings { from->parentPath, {}, from->level, -1,
                { static_cast<std::uint32_t>(run - i) }, nullptr });
            for (; i < run; ++i) {
                std::string& names = copies.back()->names;
                const auto offset = static_cast<std::uint32_t>(names.size());
                names.append(from->names.data() + m_local[i].name).push_back('\0');
                out.push_back(FolderTask { copies.back().get(), offset });
            }
        }
        for (auto& copy : copies)
            static_cast<void>(copy.release()); // owned by the folders handed out
        for (std::size_t i = 0; i < count; ++i) {
            if (m_local[i].siblings->fd >= 0)
                release(m_local[i].siblings);
        }
        m_local.erase(m_local.begin(), m_local.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Sets m_path and m_level to the task's folder and opens it; the task's hold on its parent's
    // handle ends here.
    int Walker::openFolder(const FolderTask& task)
    {
        if (!task.siblings) {
            m_path = m_walk.rootPath;
            m_level = 1;
            return m_walk.rootFd >= 0 ? fcntl(m_walk.rootFd, F_DUPFD_CLOEXEC, 0) : -1;
        }
        Siblings& siblings = *task.siblings;
        const char* name = siblings.names.data() + task.name;
        m_path.assign(siblings.parentPath).append(name).push_back('/');
        m_level = siblings.level;
        int fd = -1;
        if (siblings.fd >= 0) {
            // In another walker's table this number is another file, or none.
            if (siblings.opener != this)
                throw std::logic_error("a folder handle reached a walker that did not open it");
            fd = openat(siblings.fd, name, FolderOpenFlags);
        } else {
            const int parent = heldParent(siblings);
            fd = parent >= 0 ? openat(parent, name, FolderOpenFlags) : -1;
        }
        release(task.siblings);
        return fd;
    }

    // Folders without their parent's handle (handed over, or past the handle budget) are opened
    // below this walker's own handle to the parent, opened from the source down once for all the
    // names it takes; the siblings are held (one more in unopened) while that handle is open.
    int Walker::heldParent(Siblings& siblings)
    {
        if (m_held == &siblings)
            return m_heldFd;
        dropHeldParent();
        siblings.unopened.fetch_add(1, std::memory_order_relaxed);
        m_held = &siblings;
        m_heldFd = OpenFolderBelow(
            m_walk.rootFd, std::string_view(siblings.parentPath).substr(m_walk.rootPath.size()));
        return m_heldFd;
    }

    void Walker::dropHeldParent()
    {
        if (!m_held)
            return;
        if (m_heldFd >= 0)
            close(m_heldFd);
        m_heldFd = -1;
        release(std::exchange(m_held, nullptr));
    }

    void Walker::release(Siblings* siblings)
    {
        if (!m_walk.release(siblings) || ++m_handles < 2 * m_walk.handleBlock - 1)
            return;
        const int given = m_handles - m_walk.handleBlock + 1;
        m_walk.openHandles.fetch_sub(given, std::memory_order_relaxed);
        m_handles -= given;
    }

    bool Walker::takeHandle()
    {
        if (m_handles == 0) {
            const int block = m_walk.handleBlock;
            int open = m_walk.openHandles.load(std::memory_order_relaxed);
            do {
                if (open + block > m_walk.maxOpenHandles)
                    return false;
            } while (!m_walk.openHandles.compare_exchange_weak(
                open, open + block, std::memory_order_relaxed));
            m_handles = block;
        }
        --m_handles;
        return true;
    }

    bool Walker::addChild(const char* name)
    {
        if (m_level >= m_walk.maxDepth) {
            ++m_problems.pastDepthLimit;
            KeepPath(m_problems.pastDepthPaths, m_path, name, true);
            return false;
        }
        // Told at the parent, so that a mount point takes no place in its footprint either.
        if (m_walk.oneFileSystem && IsOtherMountFolder(m_dir, name, m_walk.rootMount)) {
            ++m_problems.otherMounts;
            KeepPath(m_problems.otherMountPaths, m_path, name, true);
            return false;
        }
        if (m_walk.excluding && leftOut(name, true))
            return false;
        m_childNames.append(name).push_back('\0');
        ++m_childCount;
        return true;
    }

    void Walker::walkFolder(const FolderTask& task)
    {
        const bool sample = --m_sampleCountdown <= 0;
        const long switchesBefore = sample ? VoluntarySwitches() : 0;
        // Owned here until the sub-folders take it, so that a failure part-way closes it.
        Fd folder(openFolder(task));
        const int fd = folder.get();
        m_dir = fd;
        if (m_walk.folderHook)
            m_walk.folderHook(m_path);
        Counts here;
        here.folders = 1;
        m_childNames.clear();
        m_childCount = 0;
        m_linked.clear();
        m_statsInline = true;
        // A folder that cannot be opened still counts, with an entry of 0 bytes.
        bool unreadable = fd < 0;
        while (fd >= 0 && !cancelled()) {
            char* buffer = reinterpret_cast<char*>(m_buffer.data());
            const long got = syscall(SYS_getdents64, fd, buffer, ReadBufferBytes);
            // 0 is the end; an error part-way ends the folder with what was counted so far.
            if (got < 0)
                unreadable = true;
            if (got <= 0)
                break;
            m_pending.clear();
            for (long pos = 0; pos < got;) {
                const char* record = buffer + pos;
                unsigned short length;
                std::memcpy(&length, record + DirentReclen, sizeof length);
                pos += length;
                const unsigned char type = static_cast<unsigned char>(record[DirentType]);
                const char* name = record + DirentName;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                // d_type DT_DIR is never a link, so a folder needs no stat; anything else does.
                if (type == DT_DIR) {
                    if (addChild(name))
                        AddSubfolder(here.footprint, name);
                    continue;
                }
                m_pending.push_back(name);
            }
            statPending(fd, here);
        }
        if (unreadable)
            unreadableFolder();

        if (m_childCount > 0) {
            auto* siblings
                = new Siblings { m_path, m_childNames, m_level + 1, -1, { m_childCount }, this };
            if (fd >= 0 && takeHandle())
                siblings->fd = folder.release();
            for (std::uint32_t pos = 0; pos < siblings->names.size();) {
                m_local.push_back(FolderTask { siblings, pos });
                pos += static_cast<std::uint32_t>(std::strlen(siblings->names.data() + pos)) + 1;
            }
        }

        m_links.addFolder(m_path, m_linked);
        // The folder's path below the source is its path below any numbered folder it goes to.
        m_out.append(m_path, here.bytes, here.footprint,
            m_walk.manifestBytes ? ManifestBytesOf(
                std::string_view(m_path).substr(m_walk.rootPath.size()), here.manifest)
                                 : 0,
            unreadable);
        if (m_out.count() >= FlushEntries)
            flush();
        m_counts.folders += here.folders;
        m_counts.files += here.files;
        m_counts.bytes += here.bytes;
        m_unpublished.folders += here.folders;
        m_unpublished.files += here.files;
        m_unpublished.bytes += here.bytes;
        if (++m_unpublishedFolders >= LiveEvery)
            publishLive();
        if (sample) {
            m_sampleCountdown = SampleEvery;
            // Only a folder without ring waits tells whether the disk is being waited for.
            if (m_statsInline)
                sampleFolder(VoluntarySwitches() - switchesBefore);
        }
        if (!m_statsInline)
            m_foldersWithoutRing = 0;
        else if (m_ownTable && m_ring.ready() && ++m_foldersWithoutRing >= RingIdleFolders
            && !m_walk.ringForced && !m_walk.cold.load(std::memory_order_relaxed))
            closeRing();
    }

    // A walk that waits on the disk (cold cache, slow medium) sleeps in open, getdents64 and
    // fstatat; a warm one hardly ever gives up its core by itself.
    void Walker::sampleFolder(long switches)
    {
        m_sampleSwitches += switches;
        if (++m_samples < SampleWindow)
            return;
        const bool cold = static_cast<double>(m_sampleSwitches) >= ColdSwitches * m_samples;
        m_samples = 0;
        m_sampleSwitches = 0;
        if (cold != m_walk.cold.load(std::memory_order_relaxed))
            m_walk.cold.store(cold, std::memory_order_relaxed);
        if (cold)
            m_walk.addWalker();
    }

    void Walker::publishLive()
    {
        if (ScanLive* live = m_walk.live; live && m_unpublishedFolders > 0) {
            live->folderCount.fetch_add(m_unpublished.folders, std::memory_order_relaxed);
            live->fileCount.fetch_add(m_unpublished.files, std::memory_order_relaxed);
            live->totalSize.fetch_add(m_unpublished.bytes, std::memory_order_relaxed);
        }
        m_unpublished = Counts {};
        m_unpublishedFolders = 0;
    }

    void Walker::statPending(int fd, Counts& here)
    {
        std::size_t next = 0;
        // While the cache is cold every batch may go to the ring, but every SampleEvery-th folder
        // runs inline to see whether it still is.
        const bool ring = m_ringUsable
            && (m_pending.size() >= m_walk.ringMinBatch
                || (m_walk.cold.load(std::memory_order_relaxed) && m_sampleCountdown > 0))
            && (m_walk.ringForced || m_statCost.ringPays()) && openRing();
        const unsigned mask
            = STATX_TYPE | STATX_SIZE | (m_walk.hardLinks ? STATX_NLINK | STATX_INO : 0U);
        while (ring && m_ring.ready() && next < m_pending.size()) {
            const std::size_t count
                = std::min<std::size_t>(StatRing::Entries, m_pending.size() - next);
            const std::int64_t start = StatClockNs();
            // A ring that fails is given up for the rest of the walk; this batch goes inline.
            if (!m_ring.statBatch(fd, m_pending.data() + next, count, StatFlags, mask)) {
                closeRing();
                m_ringUsable = false;
                break;
            }
            // Stored once: a store per batch would take the flags' line from the other walkers.
            if (!m_walk.usedRing.load(std::memory_order_relaxed))
                m_walk.usedRing.store(true, std::memory_order_relaxed);
            m_statsInline = false;
            for (std::size_t i = 0; i < count; ++i) {
                const struct statx& st = m_ring.result(i);
                const int error = m_ring.error(i);
                if (takeStat(next + i, error, st.stx_mode, st.stx_size, here) && m_walk.hardLinks
                    && error == 0)
                    noteLinked(st.stx_mode, st.stx_nlink,
                        LinkedFile { makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino,
                            static_cast<std::int64_t>(st.stx_size) });
            }
            m_statCost.ringBatch(StatClockNs() - start, count);
            next += count;
        }
        const std::size_t inlineNames = m_pending.size() - next;
        const bool timed = inlineNames >= TimedInlineRun;
        const std::int64_t start = timed ? StatClockNs() : 0;
        for (; next < m_pending.size(); ++next) {
            struct stat st;
            const bool ok = fstatat(fd, m_pending[next], &st, StatFlags) == 0;
            const bool file = takeStat(next, ok ? 0 : errno, ok ? st.st_mode : 0,
                ok ? static_cast<std::uint64_t>(st.st_size) : 0, here);
            if (file && m_walk.hardLinks && ok)
                noteLinked(
                    st.st_mode, st.st_nlink, LinkedFile { st.st_dev, st.st_ino, st.st_size });
        }
        if (timed)
            m_statCost.inlineRun(StatClockNs() - start, inlineNames);
    }

    bool Walker::takeStat(
        std::size_t index, int error, unsigned mode, std::uint64_t size, Counts& here)
    {
        if (error == ENOENT)
            return false; // removed since the folder was read
        if (m_walk.excluding && !(error == 0 && S_ISDIR(mode))
            && leftOut(m_pending[index], false, error == 0 ? static_cast<std::int64_t>(size) : 0))
            return false;
        if (error == 0 && S_ISDIR(mode)) {
            if (addChild(m_pending[index]))
                AddSubfolder(here.footprint, m_pending[index]);
            return false;
        }
        // A name the folder lists but whose size cannot be read still counts as a file, of 0 bytes.
        ++here.files;
        AddFile(here.footprint, m_pending[index], error == 0 ? size : 0);
        // Links and special files get no manifest line; counting them too only leaves room.
        if (m_walk.manifestBytes)
            here.manifest.addFile(m_pending[index]);
        if (error == 0) {
            here.bytes += static_cast<std::int64_t>(size);
        } else {
            ++m_problems.unreadableEntries;
            KeepPath(m_problems.unreadablePaths, m_path, m_pending[index], false);
        }
        return true;
    }

    void Walker::noteLinked(unsigned mode, std::uint64_t links, LinkedFile file)
    {
        if (S_ISREG(mode) && links > 1)
            m_linked.push_back(file);
    }

    // A folder left out is counted by a walk of its own that lists nothing.
    bool Walker::leftOut(const char* name, bool isFolder, std::int64_t bytes)
    {
        if (!m_walk.exclusion.leftOut(
                std::string_view(m_path).substr(m_walk.rootPath.size()), name, isFolder))
            return false;
        LeftOut& left = m_problems.leftOut;
        ++left.entries;
        if (isFolder) {
            left.add(CountLeftOutFolder(
                m_dir, name, m_walk.maxDepth - m_level - 1, m_walk.oneFileSystem, m_walk.cancel));
        } else {
            ++left.files;
            left.bytes += bytes;
        }
        KeepPath(left.paths, m_path, name, isFolder);
        return true;
    }

    void Walker::unreadableFolder()
    {
        ++m_problems.unreadableFolders;
        KeepPath(m_problems.unreadablePaths, m_path, {}, true);
    }

    void Walker::flush()
    {
        if (m_out.count() == 0)
            return;
        std::lock_guard lock(m_walk.listingMutex);
        for (std::size_t i = 0; i < m_out.count(); ++i) {
            const ListingEntry entry = m_out.entry(i);
            m_walk.listing.append(
                entry.path, entry.bytes, *entry.footprint, entry.manifestBytes, entry.unreadable);
        }
        m_out.clear();
    }

    void Walker::drain()
    {
        dropHeldParent();
        for (const FolderTask& task : m_local)
            release(task.siblings);
        m_local.clear();
    }

} // namespace

std::string SurveyRootPath(std::string_view folderText)
{
    std::string path(folderText);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

ScanResult ScanFolder(
    std::string_view folderText, DirectoryListing& listing, const ScanOptions& options)
{
    ScanResult result;
    result.rootPath = SurveyRootPath(folderText);
    if (ScanLive* live = options.live) {
        live->totalSize = 0;
        live->fileCount = 0;
        live->folderCount = -1;
    }
    const Fd root = OpenDirectoryPath(result.rootPath);
    struct stat rootStat;
    if (root.valid() && fstat(root.get(), &rootStat) == 0)
        result.root = FolderIdentity { rootStat.st_dev, rootStat.st_ino };
    Walk walk(result.rootPath, listing, options, std::max(1, options.threads));
    walk.rootFd = root.get();
    if (options.oneFileSystem && root.valid())
        walk.rootMount = MountOf(root.get());
    walk.shared.push_back(FolderTask {});
    walk.runAll();
    for (const FolderTask& task : walk.shared)
        walk.release(task.siblings);
    if (walk.error)
        std::rethrow_exception(walk.error);

    Counts total;
    for (const auto& walker : walk.allWalkers()) {
        total.folders += walker->counts().folders;
        total.files += walker->counts().files;
        total.bytes += walker->counts().bytes;
        WalkProblems& problems = walker->problems();
        result.unreadableFolders += problems.unreadableFolders;
        result.unreadableEntries += problems.unreadableEntries;
        result.foldersPastDepthLimit += problems.pastDepthLimit;
        result.foldersOnOtherFileSystems += problems.otherMounts;
        MergePaths(result.unreadablePaths, problems.unreadablePaths);
        MergePaths(result.pastDepthLimitPaths, problems.pastDepthPaths);
        MergePaths(result.otherFileSystemPaths, problems.otherMountPaths);
        result.leftOutEntries += problems.leftOut.entries;
        result.leftOutFiles += problems.leftOut.files;
        result.leftOutBytes += problems.leftOut.bytes;
        MergePaths(result.leftOutPaths, problems.leftOut.paths);
        result.hardLinks.merge(std::move(walker->links()));
    }
    result.totals.TotalSize = total.bytes;
    result.totals.FileCount = total.files;
    result.totals.FolderCount = total.folders - 1;
    result.totals.Depth = 0;
    result.totals.MaxDepth = options.maxDepth;
    result.cancelled = walk.stop.load() || (options.cancel && options.cancel->load());
    result.usedIoUring = walk.usedRing.load();
    result.oneFileSystem = options.oneFileSystem;
    result.exclude = options.exclusion.patterns();
    result.keptHardLinks = options.hardLinks;
    return result;
}

} // namespace splitmere
