#include "core/copy/treecopy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace splitmere {

void MakeWritable(int dir)
{
    struct stat st;
    if (::fstat(dir, &st) == 0 && (st.st_mode & 0700) != 0700)
        ::fchmod(dir, st.st_mode | 0700);
}

/// What one row's copy shares between the walker and the pool.
struct CopyRowState
{
    const CopyOptions* options = nullptr;
    const ManifestSink* manifest = nullptr;
    std::atomic<bool> failed { false };
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    int pid = ::getpid();

    std::mutex failureMutex;
    CopyFailure firstFailure;

    bool cancelled() const
    {
        return options->cancel && options->cancel->load(std::memory_order_relaxed);
    }
    /// Fails the row; the first failure keeps errno's text (read at once) and where it was.
    void fail(std::string_view dir = {}, std::string_view name = {}, int error = errno)
    {
        if (!failed.exchange(true))
            record(dir, name, error ? std::system_category().message(error) : std::string());
    }
    /// Fails the row with a text of our own.
    void failWith(std::string_view dir, std::string_view name, std::string_view reason)
    {
        if (!failed.exchange(true))
            record(dir, name, std::string(reason));
    }

private:
    void record(std::string_view dir, std::string_view name, std::string reason)
    {
        std::lock_guard lock(failureMutex);
        firstFailure.reason = std::move(reason);
        firstFailure.path.assign(dir);
        if (!name.empty()) {
            if (!firstFailure.path.empty() && firstFailure.path.back() != '/')
                firstFailure.path.push_back('/');
            firstFailure.path.append(name);
        }
    }
};

/// A folder being copied: open on both sides while anything below it is in work. The last owner
/// (walker or a file job) gives the copied folder its metadata, after its content is complete.
struct CopyDirNode
{
    CopyRowState* row = nullptr;
    Fd src;
    Fd dst;
    bool applyMetadata = false;
    std::int64_t levelsBelow = 0; // sub-folder levels that may still be entered
    struct stat srcStat
    {
    };
    std::string srcPath;

    ~CopyDirNode();
};

namespace {

    constexpr std::string_view ChangedReason = "it changed while it was copied";
    constexpr std::string_view TooDeepReason = "it lies deeper than the survey went";
    constexpr std::string_view UnexpectedReason = "an unexpected error stopped the copy";

    bool SameTime(const struct timespec& a, const struct timespec& b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    void SetOwner(int fd, const char* name, const struct stat& st, int flags, CopyRowState& row)
    {
        // Owner where permitted: an ordinary user keeps its own files.
        if (st.st_uid == row.uid && st.st_gid == row.gid)
            return;
        int rc = name ? ::fchownat(fd, name, st.st_uid, st.st_gid, flags)
                      : ::fchown(fd, st.st_uid, st.st_gid);
        if (rc != 0 && errno != EPERM)
            row.fail();
    }

    std::string TempName(const CopyRowState& row)
    {
        static std::atomic<unsigned long> counter { 0 };
        char text[48];
        std::snprintf(text, sizeof text, ".splitmere-%d-%lx", row.pid,
            counter.fetch_add(1, std::memory_order_relaxed));
        return text;
    }

    void UpdateCurrentPath(CopyRowState& row, const std::string& dir, std::string_view name)
    {
        CopyLive* live = row.options->live;
        if (!live)
            return;
        std::lock_guard lock(live->pathMutex);
        live->currentPath.assign(dir);
        if (!name.empty()) {
            if (live->currentPath.empty() || live->currentPath.back() != '/')
                live->currentPath.push_back('/');
            live->currentPath.append(name);
        }
    }

    void AddBytes(CopyRowState& row, std::int64_t bytes)
    {
        if (row.options->live)
            row.options->live->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
    }

    void AddFile(CopyRowState& row)
    {
        if (row.options->live)
            row.options->live->filesDone.fetch_add(1, std::memory_order_relaxed);
    }

    // Large enough that one chunk of copy_file_range stays efficient, small enough that Cancel is
    // felt within a fraction of a second on a slow disk.
    constexpr std::int64_t ChunkBytes = 32 << 20;
    constexpr std::size_t BufferBytes = 1 << 20;
    constexpr off_t PrefetchBytes = 1 << 20;
    constexpr std::int64_t WritebackBytes = 8 << 20;

    // Starts writing a large file's pages out while the rest is still read, so that reading and
    // writing overlap instead of queueing up for the flush at the end of the row. Does not wait.
    void StartWriteback(int out, off_t offset, std::int64_t length)
    {
        ::sync_file_range(out, offset, length, SYNC_FILE_RANGE_WRITE);
    }

    bool CopyRangeByBuffer(
        int in, int out, off_t offset, std::int64_t length, CopyRowState& row, Sha256* hash)
    {
        thread_local std::vector<char> buffer(BufferBytes);
        std::int64_t unflushed = 0;
        while (length > 0) {
            if (row.cancelled())
                return false;
            ssize_t got
                = ::pread(in, buffer.data(), std::min<std::int64_t>(length, BufferBytes), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // read error, or the file shrank under us
            if (hash)
                hash->update(buffer.data(), static_cast<std::size_t>(got));
            for (ssize_t put = 0; put < got;) {
                ssize_t n = ::pwrite(out, buffer.data() + put, got - put, offset + put);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                put += n;
            }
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
    bool CopyRange(
        int in, int out, off_t offset, std::int64_t length, CopyRowState& row, Sha256* hash)
    {
        if (hash)
            return CopyRangeByBuffer(in, out, offset, length, row, hash);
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

    bool CopyContent(int in, int out, const struct stat& st, CopyRowState& row, Sha256* hash)
    {
        if (st.st_size == 0)
            return true;
        // As cp does: a wider read-ahead window for files read from end to end.
        if (st.st_size > PrefetchBytes)
            ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < st.st_size;
        if (!sparse)
            return CopyRange(in, out, 0, st.st_size, row, hash);
        off_t offset = 0;
        while (offset < st.st_size) {
            off_t data = ::lseek(in, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO)
                    break; // only a hole is left
                return CopyRange(in, out, offset, st.st_size - offset, row, hash);
            }
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0)
                hole = st.st_size;
            hole = std::min<off_t>(hole, st.st_size);
            // A hole reads back as zeros, and so sha256sum hashes it.
            if (hash)
                hash->updateZeros(data - offset);
            if (!CopyRange(in, out, data, hole - data, row, hash))
                return false;
            AddBytes(row, data - offset);
            offset = hole;
        }
        if (hash)
            hash->updateZeros(st.st_size - offset);
        AddBytes(row, st.st_size - offset);
        return ::ftruncate(out, st.st_size) == 0;
    }

    /// Puts a finished temporary entry in place of `name`; removes it on failure.
    bool Publish(int dir, const std::string& temp, const std::string& name, bool ok)
    {
        if (ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0)
            return true;
        const int error = errno; // the caller reports what failed, not the clean-up
        ::unlinkat(dir, temp.c_str(), 0);
        errno = error;
        return false;
    }

    /// What stands at the destination name: false when it is a folder (conflict) or unknown.
    bool ReplaceableAt(int dir, const std::string& name, struct stat& existing, bool& exists)
    {
        exists = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists)
            return errno == ENOENT;
        return !S_ISDIR(existing.st_mode);
    }

    Fd OpenSourceFile(CopyDirNode& dir, const std::string& name)
    {
        // O_NONBLOCK: should a FIFO have taken the file's place since the folder was read, opening
        // it must not wait for a writer.
        Fd in(::openat(dir.src.get(), name.c_str(),
            O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // Starts reading the file's head while earlier files are copied: small files then come from
        // memory, which doubles the pace on a cold cache.
        if (in.valid())
            ::posix_fadvise(in.get(), 0, PrefetchBytes, POSIX_FADV_WILLNEED);
        return in;
    }

    /// The file's path below its numbered folder.
    std::string ManifestPath(
        const CopyDirNode& dir, const std::string& name, const ManifestSink& sink)
    {
        if (dir.srcPath.size() <= sink.sourcePrefix)
            return name;
        return dir.srcPath.substr(sink.sourcePrefix) + '/' + name;
    }

    /// Hashes a file already at the destination, as a manifest needs its digest.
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

    /// Records a file a re-run leaves in place: its digest from the folder's earlier manifest,
    /// or read once from the destination.
    void RecordUnchanged(CopyDirNode& dir, const std::string& name, CopyRowState& row)
    {
        const ManifestSink& sink = *row.manifest;
        std::string path = ManifestPath(dir, name, sink);
        if (sink.previous) {
            auto found = sink.previous->find(path);
            if (found != sink.previous->end()) {
                sink.builder->add(std::move(path), found->second);
                return;
            }
        }
        Sha256Digest digest;
        if (!HashFile(dir.dst.get(), name, digest)) {
            row.fail(dir.srcPath, name);
            return;
        }
        sink.builder->add(std::move(path), digest);
    }

    void CopyRegularFile(CopyDirNode& dir, const std::string& name, Fd in, CopyRowState& row)
    {
        if (row.cancelled()) {
            row.fail();
            return;
        }
        UpdateCurrentPath(row, dir.srcPath, name);
        struct stat st;
        if (!in.valid() || ::fstat(in.get(), &st) != 0) {
            row.fail(dir.srcPath, name);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            row.failWith(dir.srcPath, name, ChangedReason);
            return;
        }
        struct stat existing;
        bool exists = false;
        if (!ReplaceableAt(dir.dst.get(), name, existing, exists)) {
            row.fail(dir.srcPath, name, exists ? EISDIR : errno);
            return;
        }
        if (exists && S_ISREG(existing.st_mode) && existing.st_size == st.st_size
            && SameTime(existing.st_mtim, st.st_mtim)) {
            if (row.manifest)
                RecordUnchanged(dir, name, row);
            AddBytes(row, st.st_size);
            AddFile(row);
            return;
        }

        std::string temp;
        Fd out;
        do {
            temp = TempName(row);
            out = Fd(::openat(
                dir.dst.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        } while (!out.valid() && errno == EEXIST);
        if (!out.valid()) {
            row.fail(dir.srcPath, name);
            return;
        }
        // One hasher per thread, fed by whichever file the thread copies.
        thread_local Sha256 hasher;
        Sha256* hash = row.manifest ? &hasher : nullptr;
        bool ok = CopyContent(in.get(), out.get(), st, row, hash);
        const Sha256Digest digest = hash ? hash->finish() : Sha256Digest {};
        if (ok) {
            SetOwner(out.get(), nullptr, st, 0, row);
            const struct timespec times[2] = { st.st_atim, st.st_mtim };
            ok = ::fchmod(out.get(), st.st_mode & 07777) == 0 && ::futimens(out.get(), times) == 0;
        }
        ok = ::close(out.release()) == 0 && ok;
        if (!Publish(dir.dst.get(), temp, name, ok && !row.cancelled())) {
            row.fail(dir.srcPath, name);
            return;
        }
        if (hash)
            row.manifest->builder->add(ManifestPath(dir, name, *row.manifest), digest);
        AddFile(row);
    }

    void CopySymlink(
        CopyDirNode& dir, const std::string& name, const struct stat& st, CopyRowState& row)
    {
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
        for (;;) {
            ssize_t n = ::readlinkat(dir.src.get(), name.c_str(), target.data(), target.size());
            if (n < 0) {
                row.fail(dir.srcPath, name);
                return;
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        struct stat existing;
        bool exists = false;
        if (!ReplaceableAt(dir.dst.get(), name, existing, exists)) {
            row.fail(dir.srcPath, name, exists ? EISDIR : errno);
            return;
        }
        if (exists && S_ISLNK(existing.st_mode) && SameTime(existing.st_mtim, st.st_mtim)) {
            std::string old(target.size() + 1, '\0');
            ssize_t n = ::readlinkat(dir.dst.get(), name.c_str(), old.data(), old.size());
            if (n == static_cast<ssize_t>(target.size()) && old.compare(0, n, target) == 0) {
                AddFile(row);
                return;
            }
        }
        std::string temp = TempName(row);
        if (::symlinkat(target.c_str(), dir.dst.get(), temp.c_str()) != 0) {
            row.fail(dir.srcPath, name);
            return;
        }
        SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row);
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        bool ok = ::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
        if (!Publish(dir.dst.get(), temp, name, ok))
            row.fail(dir.srcPath, name);
        else
            AddFile(row);
    }

    /// FIFOs, sockets and devices are made anew, never opened; devices need the privilege.
    void CopySpecial(
        CopyDirNode& dir, const std::string& name, const struct stat& st, CopyRowState& row)
    {
        struct stat existing;
        bool exists = false;
        if (!ReplaceableAt(dir.dst.get(), name, existing, exists)) {
            row.fail(dir.srcPath, name, exists ? EISDIR : errno);
            return;
        }
        std::string temp = TempName(row);
        if (::mknodat(dir.dst.get(), temp.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0) {
            row.fail(dir.srcPath, name);
            return;
        }
        SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row);
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        bool ok = ::fchmodat(dir.dst.get(), temp.c_str(), st.st_mode & 07777, 0) == 0
            && ::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
        if (!Publish(dir.dst.get(), temp, name, ok))
            row.fail(dir.srcPath, name);
        else
            AddFile(row);
    }

} // namespace

CopyDirNode::~CopyDirNode()
{
    if (!applyMetadata || row->cancelled())
        return;
    SetOwner(dst.get(), nullptr, srcStat, 0, *row);
    const struct timespec times[2] = { srcStat.st_atim, srcStat.st_mtim };
    if (::fchmod(dst.get(), srcStat.st_mode & 07777) != 0 || ::futimens(dst.get(), times) != 0)
        row->fail(srcPath);
}

TreeCopier::TreeCopier(const CopyOptions& options)
    : m_options(options)
{
    // The walker mostly waits on folder reads and prefetches, so it comes on top of the copiers;
    // it copies a file itself only when the queue is full.
    for (int i = 0; i < options.threads; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

TreeCopier::~TreeCopier()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_jobReady.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

bool TreeCopier::cancelled() const
{
    return m_options.cancel && m_options.cancel->load(std::memory_order_relaxed);
}

bool TreeCopier::copyTree(Fd srcDir, Fd dstDir, Scope scope, const struct stat* folderStat,
    const std::string& srcPath, std::int64_t levels, CopyFailure* failure)
{
    CopyRowState row;
    row.options = &m_options;
    row.manifest = m_manifest;
    {
        auto node = std::make_shared<CopyDirNode>();
        node->row = &row;
        node->src = std::move(srcDir);
        node->dst = std::move(dstDir);
        node->srcPath = srcPath;
        node->levelsBelow = levels;
        if (folderStat) {
            node->applyMetadata = true;
            node->srcStat = *folderStat;
        }
        // The pool still works for this row's stack: nothing may leave before it is idle.
        try {
            walk(node, scope);
        } catch (...) {
            row.failWith(srcPath, {}, UnexpectedReason);
        }
    }
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_outstanding == 0; });
    const bool ok = !row.failed.load() && !row.cancelled();
    if (!ok && failure) {
        std::lock_guard failureLock(row.failureMutex);
        *failure = row.firstFailure;
    }
    return ok;
}

void TreeCopier::walk(const std::shared_ptr<CopyDirNode>& node, Scope scope)
{
    CopyRowState& row = *node->row;
    UpdateCurrentPath(row, node->srcPath, {});
    struct Entry
    {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    {
        // Read the whole folder first so that only the walked chain holds directory streams.
        const int copy = ::fcntl(node->src.get(), F_DUPFD_CLOEXEC, 0);
        DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!stream) {
            if (copy >= 0)
                ::close(copy);
            row.fail(node->srcPath);
            return;
        }
        ::rewinddir(stream);
        errno = 0;
        while (dirent* entry = ::readdir(stream)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                entries.push_back({ std::string(name), entry->d_type });
            errno = 0;
        }
        if (errno != 0)
            row.fail(node->srcPath);
        ::closedir(stream);
    }

    for (Entry& entry : entries) {
        if (row.cancelled())
            return;
        struct stat st;
        bool haveStat = false;
        if (entry.type == DT_UNKNOWN || (entry.type != DT_DIR && entry.type != DT_REG)) {
            if (::fstatat(node->src.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                row.fail(node->srcPath, entry.name);
                continue;
            }
            haveStat = true;
            entry.type = IFTODT(st.st_mode);
        }
        switch (entry.type) {
        case DT_DIR:
            if (scope == Scope::Everything)
                copySubfolder(node, entry.name);
            break;
        case DT_REG: {
            Fd in = OpenSourceFile(*node, entry.name);
            if (!in.valid())
                row.fail(node->srcPath, entry.name);
            else
                submit(Job { node, std::move(entry.name), std::move(in) });
            break;
        }
        case DT_LNK:
            CopySymlink(*node, entry.name, st, row);
            break;
        default:
            if (haveStat)
                CopySpecial(*node, entry.name, st, row);
            break;
        }
    }
}

void TreeCopier::copySubfolder(const std::shared_ptr<CopyDirNode>& node, const std::string& name)
{
    CopyRowState& row = *node->row;
    // Below the deepest level the survey measured: carrying it could overfill the folder. This
    // also bounds the recursion.
    if (node->levelsBelow <= 0) {
        row.failWith(node->srcPath, name, TooDeepReason);
        return;
    }
    Fd src(
        ::openat(node->src.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!src.valid() || ::fstat(src.get(), &st) != 0) {
        row.fail(node->srcPath, name);
        return;
    }
    // Made private first so that a read-only source folder can still be filled; its own mode
    // comes when its content is complete.
    Fd dst = OpenOrMakeDirectory(node->dst.get(), name, 0700);
    if (!dst.valid()) {
        row.fail(node->srcPath, name);
        return;
    }
    MakeWritable(dst.get());
    auto child = std::make_shared<CopyDirNode>();
    child->row = &row;
    child->src = std::move(src);
    child->dst = std::move(dst);
    child->applyMetadata = true;
    child->levelsBelow = node->levelsBelow - 1;
    child->srcStat = st;
    child->srcPath = node->srcPath;
    if (child->srcPath.empty() || child->srcPath.back() != '/')
        child->srcPath.push_back('/');
    child->srcPath.append(name);
    walk(child, Scope::Everything);
}

void TreeCopier::submit(Job job)
{
    {
        std::unique_lock lock(m_mutex);
        // A full queue (or no helpers) means the walker copies this file itself.
        if (!m_workers.empty() && m_queue.size() < 4 * m_workers.size() + 64) {
            m_queue.push_back(std::move(job));
            ++m_outstanding;
            lock.unlock();
            m_jobReady.notify_one();
            return;
        }
    }
    runJob(job);
}

void TreeCopier::runJob(Job& job)
{
    try {
        CopyRegularFile(*job.dir, job.name, std::move(job.src), *job.dir->row);
    } catch (...) {
        job.dir->row->failWith(job.dir->srcPath, job.name, UnexpectedReason);
    }
    job.dir.reset();
}

void TreeCopier::workerLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The folder's last owner may be this job: it finishes the folder before the row can end.
        runJob(job);
        std::lock_guard lock(m_mutex);
        if (--m_outstanding == 0)
            m_idle.notify_all();
    }
}

} // namespace splitmere
