#include "core/survey/scan.h"

#include "core/fs/fd.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

// The walk reads each folder once through an open handle (getdents64) and stats the other
// entries relative to it, batched on an io_uring where the kernel allows. Walking threads take
// folders from their own stack and hand the shallowest to idle ones; each keeps its own totals and
// entries and merges them, so the sorted listing equals a serial walk's.

namespace splitmere {

namespace {

    // Never follow a link while walking: a link to a folder counts as a file of its own size.
    constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr int StatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    constexpr unsigned RingEntries = 128;
    constexpr std::size_t ReadBufferBytes = 64 * 1024;
    constexpr std::size_t FlushEntries = 512;

    // Offsets inside a linux_dirent64 record, which glibc does not declare.
    constexpr std::size_t DirentReclen = 16;
    constexpr std::size_t DirentType = 18;
    constexpr std::size_t DirentName = 19;

    /// A walked folder's open handle, kept until every sub-folder found in it has been opened.
    struct ParentHandle
    {
        int fd;
        std::atomic<std::uint32_t> unopened;
    };

    struct FolderTask
    {
        std::string path; // ends in '/'
        ParentHandle* parent = nullptr; // null: reopen from the source folder down
        std::int64_t level = 1;
    };

    struct Counts
    {
        std::int64_t folders = 0;
        std::int64_t files = 0;
        std::int64_t bytes = 0;
    };

    /// What one thread could not read or left out, with the first few paths of each.
    struct Problems
    {
        std::int64_t unreadableFolders = 0;
        std::int64_t unreadableEntries = 0;
        std::int64_t pastDepthLimit = 0;
        std::vector<std::string> unreadablePaths;
        std::vector<std::string> pastDepthPaths;
    };

    bool PathLess(const std::string& a, const std::string& b) { return ListingPathLess(a, b); }

    // Keeps paths sorted like the listing and only the first few, so that every walk of a tree
    // keeps the same ones whatever the threads met first.
    void KeepPath(std::vector<std::string>& paths, std::string_view folder, std::string_view name,
        bool isFolder)
    {
        std::string path;
        path.reserve(folder.size() + name.size() + 1);
        path.append(folder).append(name);
        if (isFolder && !name.empty())
            path += '/';
        if (paths.size() >= KeptProblemPaths && !PathLess(path, paths.back()))
            return;
        paths.insert(std::upper_bound(paths.begin(), paths.end(), path, PathLess), std::move(path));
        if (paths.size() > KeptProblemPaths)
            paths.pop_back();
    }

    std::string_view LastName(const std::string& path)
    {
        const std::size_t slash = path.rfind('/', path.size() - 2);
        return std::string_view(path).substr(slash + 1, path.size() - slash - 2);
    }

    class Walk;

    /// One walking thread with its own read buffer, ring and output; it shares folders with the
    /// rest.
    class Walker
    {
    public:
        explicit Walker(Walk& walk);
        ~Walker();
        Walker(const Walker&) = delete;
        Walker& operator=(const Walker&) = delete;

        void run();
        const Counts& counts() const { return m_counts; }
        Problems& problems() { return m_problems; }

    private:
        void setUpRing();
        bool cancelled() const;
        bool nextTask(FolderTask& task);
        void walkFolder(FolderTask& task);
        int openFolder(const FolderTask& task);
        void statPending(int fd, const FolderTask& task, Counts& here);
        bool statBatchOnRing(int fd, std::size_t first, std::size_t count);
        void takeStat(const FolderTask& task, std::size_t index, int error, unsigned mode,
            std::uint64_t size, Counts& here);
        void addChild(const FolderTask& task, std::string_view name);
        void unreadableFolder(const FolderTask& task);
        void shareWork();
        void flush();
        void drain();

        Walk& m_walk;
        std::vector<std::uint64_t> m_buffer; // 8-byte aligned for getdents64
        io_uring m_ring {};
        bool m_ringReady = false;
        std::vector<struct statx> m_statx;
        std::vector<int> m_statError;
        std::vector<const char*> m_pending; // names in m_buffer still to be stat'ed
        std::vector<FolderTask> m_children;
        std::vector<FolderTask> m_local; // back is the next folder, front the shallowest
        DirectoryListing m_out;
        Counts m_counts;
        Problems m_problems;
    };

    /// What the walking threads share: the folders to hand out, the listing and the handle budget.
    class Walk
    {
    public:
        Walk(const std::string& rootPath, DirectoryListing& listing, const ScanOptions& options,
            int workers)
            : rootPath(rootPath)
            , listing(listing)
            , maxDepth(options.maxDepth)
            , cancel(options.cancel)
            , live(options.live)
            , useIoUring(options.useIoUring)
            , maxOpenHandles(options.maxOpenFolders > 0 ? options.maxOpenFolders : handleBudget())
            , workers(workers)
        {
        }

        static int handleBudget()
        {
            rlimit limit {};
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
                return 512;
            // Leave half the process's descriptors to everybody else.
            return static_cast<int>(
                std::max<rlim_t>(8, std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20)));
        }

        void release(ParentHandle* parent)
        {
            if (parent && parent->unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                close(parent->fd);
                openHandles.fetch_sub(1, std::memory_order_relaxed);
                delete parent;
            }
        }

        void requestStop()
        {
            std::lock_guard lock(queueMutex);
            stop.store(true, std::memory_order_relaxed);
            queueReady.notify_all();
        }

        const std::string& rootPath;
        DirectoryListing& listing;
        const std::int64_t maxDepth;
        const std::atomic<bool>* const cancel;
        ScanLive* const live;
        const bool useIoUring;
        const int maxOpenHandles;
        int workers; // guarded by queueMutex

        std::atomic<int> openHandles { 0 };
        std::atomic<bool> stop { false };
        std::atomic<bool> usedRing { false };
        std::atomic<int> idleHint { 0 };

        std::mutex queueMutex;
        std::condition_variable queueReady;
        std::vector<FolderTask> shared;
        int idle = 0;
        bool finished = false;

        std::mutex listingMutex;
    };

    Walker::Walker(Walk& walk)
        : m_walk(walk)
        , m_buffer(ReadBufferBytes / sizeof(std::uint64_t))
    {
    }

    // Made on the walking thread itself: a single-issuer ring belongs to the thread that made it.
    void Walker::setUpRing()
    {
        if (!m_walk.useIoUring)
            return;
        // Completions wait until this thread asks for them; older kernels refuse the flags.
        static constexpr unsigned modes[]
            = { IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN,
                  0 };
        for (const unsigned flags : modes) {
            if (io_uring_queue_init(RingEntries, &m_ring, flags) == 0) {
                m_ringReady = true;
                m_statx.resize(RingEntries);
                m_statError.resize(RingEntries);
                return;
            }
        }
    }

    Walker::~Walker()
    {
        if (m_ringReady)
            io_uring_queue_exit(&m_ring);
    }

    bool Walker::cancelled() const
    {
        return m_walk.stop.load(std::memory_order_relaxed)
            || (m_walk.cancel && m_walk.cancel->load(std::memory_order_relaxed));
    }

    void Walker::run()
    {
        setUpRing();
        FolderTask task;
        while (nextTask(task)) {
            if (cancelled()) {
                m_walk.release(task.parent);
                m_walk.requestStop();
                break;
            }
            walkFolder(task);
            shareWork();
        }
        drain();
        flush();
        if (m_ringReady) {
            io_uring_queue_exit(&m_ring);
            m_ringReady = false;
        }
    }

    bool Walker::nextTask(FolderTask& task)
    {
        if (!m_local.empty()) {
            task = std::move(m_local.back());
            m_local.pop_back();
            return true;
        }
        std::unique_lock lock(m_walk.queueMutex);
        for (;;) {
            if (m_walk.stop.load(std::memory_order_relaxed) || m_walk.finished)
                return false;
            if (!m_walk.shared.empty()) {
                task = std::move(m_walk.shared.back());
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
        const std::size_t give = m_local.size() / 2;
        std::lock_guard lock(m_walk.queueMutex);
        for (std::size_t i = 0; i < give; ++i)
            m_walk.shared.push_back(std::move(m_local[i]));
        m_local.erase(m_local.begin(), m_local.begin() + static_cast<std::ptrdiff_t>(give));
        m_walk.queueReady.notify_all();
    }

    int Walker::openFolder(const FolderTask& task)
    {
        if (task.parent) {
            const std::string name(LastName(task.path));
            const int fd = openat(task.parent->fd, name.c_str(), FolderOpenFlags);
            m_walk.release(task.parent);
            return fd;
        }
        int fd = OpenDirectoryPath(m_walk.rootPath).release();
        // Past the handle budget the parent was closed: go down again from the source, name by
        // name.
        std::size_t start = m_walk.rootPath.size();
        while (fd >= 0 && start < task.path.size()) {
            const std::size_t end = task.path.find('/', start);
            const std::string name = task.path.substr(start, end - start);
            const int next = openat(fd, name.c_str(), FolderOpenFlags);
            close(fd);
            fd = next;
            start = end + 1;
        }
        return fd;
    }

    void Walker::addChild(const FolderTask& task, std::string_view name)
    {
        if (task.level >= m_walk.maxDepth) {
            ++m_problems.pastDepthLimit;
            KeepPath(m_problems.pastDepthPaths, task.path, name, true);
            return;
        }
        FolderTask child;
        child.path.reserve(task.path.size() + name.size() + 1);
        child.path.append(task.path).append(name).push_back('/');
        child.level = task.level + 1;
        m_children.push_back(std::move(child));
    }

    void Walker::walkFolder(FolderTask& task)
    {
        const int fd = openFolder(task);
        Counts here;
        here.folders = 1;
        m_children.clear();
        // A folder that cannot be opened still counts, with an entry of 0 bytes.
        while (fd >= 0 && !cancelled()) {
            char* buffer = reinterpret_cast<char*>(m_buffer.data());
            const long got = syscall(SYS_getdents64, fd, buffer, ReadBufferBytes);
            // 0 is the end; an error part-way ends the folder with what was counted so far.
            if (got < 0)
                unreadableFolder(task);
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
                    addChild(task, name);
                    continue;
                }
                m_pending.push_back(name);
            }
            statPending(fd, task, here);
        }

        if (fd < 0)
            unreadableFolder(task);
        ParentHandle* handle = nullptr;
        if (fd >= 0) {
            if (!m_children.empty()
                && m_walk.openHandles.load(std::memory_order_relaxed) < m_walk.maxOpenHandles) {
                m_walk.openHandles.fetch_add(1, std::memory_order_relaxed);
                handle = new ParentHandle { fd, static_cast<std::uint32_t>(m_children.size()) };
            } else {
                close(fd);
            }
        }
        for (FolderTask& child : m_children) {
            child.parent = handle;
            m_local.push_back(std::move(child));
        }

        m_out.append(task.path, here.bytes);
        if (m_out.count() >= FlushEntries)
            flush();
        m_counts.folders += here.folders;
        m_counts.files += here.files;
        m_counts.bytes += here.bytes;
        if (ScanLive* live = m_walk.live) {
            live->folderCount.fetch_add(1, std::memory_order_relaxed);
            live->fileCount.fetch_add(here.files, std::memory_order_relaxed);
            live->totalSize.fetch_add(here.bytes, std::memory_order_relaxed);
        }
    }

    void Walker::statPending(int fd, const FolderTask& task, Counts& here)
    {
        std::size_t next = 0;
        while (m_ringReady && next < m_pending.size()) {
            const std::size_t count = std::min<std::size_t>(RingEntries, m_pending.size() - next);
            if (!statBatchOnRing(fd, next, count))
                break;
            for (std::size_t i = 0; i < count; ++i) {
                const struct statx& st = m_statx[i];
                takeStat(task, next + i, m_statError[i], st.stx_mode, st.stx_size, here);
            }
            next += count;
        }
        for (; next < m_pending.size(); ++next) {
            struct stat st;
            const bool ok = fstatat(fd, m_pending[next], &st, StatFlags) == 0;
            takeStat(task, next, ok ? 0 : errno, ok ? st.st_mode : 0,
                ok ? static_cast<std::uint64_t>(st.st_size) : 0, here);
        }
    }

    // Stats m_pending[first, first + count) through the ring. False when the ring cannot be used,
    // in which case it is given up for the rest of the walk and nothing of this batch is taken.
    bool Walker::statBatchOnRing(int fd, std::size_t first, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&m_ring);
            io_uring_prep_statx(
                sqe, fd, m_pending[first + i], StatFlags, STATX_TYPE | STATX_SIZE, &m_statx[i]);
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
            m_statError[i] = cqe->res < 0 ? -cqe->res : 0;
            io_uring_cqe_seen(&m_ring, cqe);
            ++done;
        }
        if (!usable) {
            io_uring_queue_exit(&m_ring);
            m_ringReady = false;
            return false;
        }
        m_walk.usedRing.store(true, std::memory_order_relaxed);
        return true;
    }

    void Walker::takeStat(const FolderTask& task, std::size_t index, int error, unsigned mode,
        std::uint64_t size, Counts& here)
    {
        if (error == ENOENT)
            return; // removed since the folder was read
        if (error == 0 && S_ISDIR(mode)) {
            addChild(task, m_pending[index]);
            return;
        }
        // A name the folder lists but whose size cannot be read still counts as a file, of 0 bytes.
        ++here.files;
        if (error == 0) {
            here.bytes += static_cast<std::int64_t>(size);
        } else {
            ++m_problems.unreadableEntries;
            KeepPath(m_problems.unreadablePaths, task.path, m_pending[index], false);
        }
    }

    void Walker::unreadableFolder(const FolderTask& task)
    {
        ++m_problems.unreadableFolders;
        KeepPath(m_problems.unreadablePaths, task.path, {}, true);
    }

    // Keeps the first few paths in listing order, whichever thread met them.
    void MergePaths(std::vector<std::string>& into, std::vector<std::string>& from)
    {
        for (std::string& path : from)
            into.push_back(std::move(path));
        std::sort(into.begin(), into.end(), PathLess);
        if (into.size() > KeptProblemPaths)
            into.resize(KeptProblemPaths);
    }

    void Walker::flush()
    {
        if (m_out.count() == 0)
            return;
        // Entry by entry, so the listing grows geometrically rather than by an exact reserve per
        // flush.
        std::lock_guard lock(m_walk.listingMutex);
        for (std::size_t i = 0; i < m_out.count(); ++i) {
            const ListingEntry entry = m_out.entry(i);
            m_walk.listing.append(entry.path, entry.bytes);
        }
        m_out.clear();
    }

    void Walker::drain()
    {
        for (FolderTask& task : m_local)
            m_walk.release(task.parent);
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
    const int workers = std::max(1, options.threads);
    if (ScanLive* live = options.live) {
        live->totalSize = 0;
        live->fileCount = 0;
        live->folderCount = -1;
    }
    Walk walk(result.rootPath, listing, options, workers);
    walk.shared.push_back(FolderTask { result.rootPath, nullptr, 1 });

    std::vector<std::unique_ptr<Walker>> walkers;
    for (int i = 0; i < workers; ++i)
        walkers.push_back(std::make_unique<Walker>(walk));
    std::vector<std::thread> threads;
    try {
        for (int i = 1; i < workers; ++i)
            threads.emplace_back([&walker = *walkers[i]] { walker.run(); });
    } catch (const std::system_error&) {
        // Walk with the threads there are; the queue must not wait for the missing ones.
        std::lock_guard lock(walk.queueMutex);
        walk.workers = 1 + static_cast<int>(threads.size());
    }
    walkers[0]->run();
    for (std::thread& thread : threads)
        thread.join();
    for (FolderTask& task : walk.shared)
        walk.release(task.parent);

    Counts total;
    for (const auto& walker : walkers) {
        total.folders += walker->counts().folders;
        total.files += walker->counts().files;
        total.bytes += walker->counts().bytes;
        Problems& problems = walker->problems();
        result.unreadableFolders += problems.unreadableFolders;
        result.unreadableEntries += problems.unreadableEntries;
        result.foldersPastDepthLimit += problems.pastDepthLimit;
        MergePaths(result.unreadablePaths, problems.unreadablePaths);
        MergePaths(result.pastDepthLimitPaths, problems.pastDepthPaths);
    }
    result.totals.TotalSize = total.bytes;
    result.totals.FileCount = total.files;
    result.totals.FolderCount = total.folders - 1;
    result.totals.Depth = 0;
    result.totals.MaxDepth = options.maxDepth;
    result.cancelled = walk.stop.load() || (options.cancel && options.cancel->load());
    result.usedIoUring = walk.usedRing.load();
    return result;
}

} // namespace splitmere
