// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/treecopy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>

namespace splitmere {

void MakeWritable(int dir)
{
    struct stat st;
    if (::fstat(dir, &st) == 0 && (st.st_mode & 0700) != 0700)
        ::fchmod(dir, st.st_mode | 0700);
}

bool SameStoredTime(const struct timespec& a, const struct timespec& b, std::int64_t stepNs)
{
    if (stepNs <= 1)
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    const std::int64_t seconds = static_cast<std::int64_t>(a.tv_sec) - b.tv_sec;
    if (seconds > stepNs / 1'000'000'000 + 1 || -seconds > stepNs / 1'000'000'000 + 1)
        return false;
    const std::int64_t apart = seconds * 1'000'000'000 + (a.tv_nsec - b.tv_nsec);
    return apart < stepNs && -apart < stepNs;
}

namespace {

    /// The type /proc/self/mountinfo gives the mount of dir ("fuse.fusefat"), or "".
    std::string MountTypeOf(int dir)
    {
        struct stat st;
        FILE* info = ::fstat(dir, &st) == 0 ? std::fopen("/proc/self/mountinfo", "re") : nullptr;
        if (!info)
            return {};
        char device[32];
        std::snprintf(device, sizeof device, " %u:%u ", major(st.st_dev), minor(st.st_dev));
        std::string type;
        char* line = nullptr;
        std::size_t capacity = 0;
        while (type.empty() && ::getline(&line, &capacity, info) > 0) {
            std::string_view text = line;
            std::size_t fields = text.find(" - ");
            if (text.find(device) == std::string_view::npos || fields == std::string_view::npos)
                continue;
            text.remove_prefix(fields + 3);
            type = text.substr(0, text.find(' '));
        }
        std::free(line);
        std::fclose(info);
        return type;
    }

} // namespace

std::int64_t MtimeStepOf(int dir, const std::string& probeName)
{
    // FAT through FUSE answers a time change with the time asked for, not the one it keeps, so
    // a probe cannot tell: its name does.
    const std::string type = MountTypeOf(dir);
    if ((type.find("fat") != std::string::npos && type.find("exfat") == std::string::npos)
        || type.find("msdos") != std::string::npos)
        return 2'000'000'000;
    struct statfs fs;
    if (::fstatfs(dir, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return 1;
        case MSDOS_SUPER_MAGIC:
            return 2'000'000'000;
        case EXFAT_SUPER_MAGIC:
            return 10'000'000;
        default:
            break; // FUSE and the rest: ask the target itself
        }
    }
    Fd probe(::openat(dir, probeName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!probe.valid())
        return 1;
    // An odd second with every nanosecond digit set shows each coarser step by what it drops.
    const struct timespec wanted = { 1'500'000'001, 999'999'999 };
    const struct timespec times[2] = { wanted, wanted };
    std::int64_t step = 2'000'000'000;
    struct stat st;
    if (::futimens(probe.get(), times) == 0 && ::fstat(probe.get(), &st) == 0) {
        for (std::int64_t candidate :
            { 1LL, 1'000LL, 1'000'000LL, 10'000'000LL, 1'000'000'000LL, 2'000'000'000LL }) {
            if (SameStoredTime(st.st_mtim, wanted, candidate)) {
                step = candidate;
                break;
            }
        }
    }
    ::unlinkat(dir, probeName.c_str(), 0);
    return step;
}

std::string FoldCase(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool IsCopyTemporary(std::string_view name)
{
    // ".splitmere-" run tag "-" counter, both hexadecimal; older runs used the decimal pid as tag.
    constexpr std::string_view prefix = ".splitmere-";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }) && std::count(name.begin(), name.end(), '-') == 1;
}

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
        m_changed.notify_all();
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
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back({ hash, data, size });
            ++m_pending;
        }
        m_changed.notify_all();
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
        m_changed.wait(lock, [&] { return m_pending <= most; });
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_chunks.empty(); });
            if (m_chunks.empty())
                return;
            const Chunk chunk = m_chunks.front();
            m_chunks.pop_front();
            lock.unlock();
            chunk.hash->update(chunk.data, chunk.size);
            lock.lock();
            --m_pending;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    int m_pending = 0; // posted and not yet hashed
    bool m_stopping = false;
    std::thread m_thread; // started once the rest is ready
};

/// What one row's copy shares between the walker and the pool.
struct CopyRowState
{
    const CopyOptions* options = nullptr;
    const ManifestSink* manifest = nullptr;
    CopyTarget* target = nullptr;
    const std::string* tempPrefix = nullptr;
    std::atomic<int>* openFolders = nullptr;
    int folderBudget = 0;
    std::int64_t byteAllowance = -1;
    std::string_view overReason;
    std::atomic<std::int64_t> bytesClaimed { 0 };
    std::atomic<bool> failed { false };
    std::atomic<int> metadataError { 0 }; // the first refusal of the target to keep metadata
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();

    std::mutex failureMutex;
    CopyFailure firstFailure;

    bool cancelled() const
    {
        return options->cancel && options->cancel->load(std::memory_order_relaxed);
    }
    /// Counts a file's bytes against the row's allowance: false (and the row failed) when it would
    /// pass it.
    bool claim(std::int64_t bytes, std::string_view dir, std::string_view name)
    {
        const std::int64_t total = bytesClaimed.fetch_add(bytes) + bytes;
        if (byteAllowance < 0 || total <= byteAllowance)
            return true;
        bytesClaimed.fetch_sub(bytes);
        failWith(dir, name, overReason);
        return false;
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

/// A folder being copied: open on both sides while anything below it is in work, unless the
/// descriptor budget closed it, in which case it is reopened by name from its parent. The last
/// owner (walker or a file job) gives the copied folder its metadata, after its content is
/// complete.
struct CopyDirNode
{
    CopyRowState* row = nullptr;
    std::shared_ptr<CopyDirNode> parent;
    std::string name; // below parent
    Fd src;
    Fd dst;
    bool dstMade = false;
    bool applyMetadata = false;
    std::int64_t levelsBelow = 0; // sub-folder levels that may still be entered
    struct stat srcStat
    {
    };
    dev_t dstDev = 0;
    ino_t dstIno = 0;
    std::string srcPath;

    bool isOpen() const { return src.valid(); }
    void opened() { row->openFolders->fetch_add(1, std::memory_order_relaxed); }
    void closeHandles();
    bool reopen();
    ~CopyDirNode();
};

void CopyDirNode::closeHandles()
{
    if (!isOpen())
        return;
    src = Fd();
    dst = Fd();
    row->openFolders->fetch_sub(1, std::memory_order_relaxed);
}

bool CopyDirNode::reopen()
{
    if (isOpen())
        return true;
    std::vector<CopyDirNode*> chain { this }; // this folder, then its closed parents
    while (chain.back()->parent && !chain.back()->parent->isOpen())
        chain.push_back(chain.back()->parent.get());
    const CopyDirNode* base = chain.back()->parent.get();
    if (!base)
        return false;
    // The walk comes back up through these parents next, so the nearest ones stay open as far as
    // the budget allows: each folder is then reopened from close by, not from the top.
    const std::ptrdiff_t keep = std::max(1, row->folderBudget - row->openFolders->load() - 1);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd s(::fcntl(base->src.get(), F_DUPFD_CLOEXEC, 0));
    Fd d(::fcntl(base->dst.get(), F_DUPFD_CLOEXEC, 0));
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(chain.size()) - 1; i >= 0; --i) {
        CopyDirNode& node = *chain[i];
        s = Fd(::openat(s.get(), node.name.c_str(), flags));
        d = Fd(::openat(d.get(), node.name.c_str(), flags));
        // Reopened by name: it must still be the very folder that was left.
        struct stat sNow, dNow;
        if (!s.valid() || !d.valid() || ::fstat(s.get(), &sNow) != 0 || ::fstat(d.get(), &dNow) != 0
            || sNow.st_dev != node.srcStat.st_dev || sNow.st_ino != node.srcStat.st_ino
            || dNow.st_dev != node.dstDev || dNow.st_ino != node.dstIno)
            return false;
        if (i < keep) {
            node.src = Fd(::fcntl(s.get(), F_DUPFD_CLOEXEC, 0));
            node.dst = Fd(::fcntl(d.get(), F_DUPFD_CLOEXEC, 0));
            if (!node.isOpen()) {
                node.src = Fd();
                node.dst = Fd();
                return false;
            }
            node.opened();
        }
    }
    return true;
}

namespace {

    constexpr std::string_view ChangedReason = "it changed while it was copied";
    constexpr std::string_view TooDeepReason = "it lies deeper than the survey went";
    constexpr std::string_view DestinationReason = "the destination lies inside the source";
    constexpr std::string_view MountedReason
        = "another file system is mounted where it goes in the destination";
    constexpr std::string_view CaseReason
        = "its name differs only in letter case from another, which the destination cannot tell "
          "apart";
    constexpr std::string_view UnexpectedReason = "an unexpected error stopped the copy";

    // Refusals by which a target says it cannot keep a mode, an owner or a time (FAT through FUSE
    // answers ENOSYS, vfat EPERM for set-id bits): the data stays, the row gets a warning.
    bool MetadataRefused(int error)
    {
        return error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
    }

    /// False only for a failure other than the target refusing to keep the metadata.
    bool KeepMetadata(int rc, CopyRowState& row)
    {
        if (rc == 0)
            return true;
        const int error = errno;
        if (!MetadataRefused(error))
            return false;
        int none = 0;
        row.metadataError.compare_exchange_strong(none, error, std::memory_order_relaxed);
        return true;
    }

    bool SetOwner(int fd, const char* name, const struct stat& st, int flags, CopyRowState& row)
    {
        if (st.st_uid == row.uid && st.st_gid == row.gid)
            return true;
        int rc = name ? ::fchownat(fd, name, st.st_uid, st.st_gid, flags)
                      : ::fchown(fd, st.st_uid, st.st_gid);
        // An ordinary user keeps its own files, as cp -a does, without a word.
        if (rc != 0 && errno == EPERM && row.uid != 0)
            return true;
        return KeepMetadata(rc, row);
    }

    bool SetModeAndTimes(int fd, const struct stat& st, CopyRowState& row)
    {
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        return KeepMetadata(::fchmod(fd, st.st_mode & 07777), row)
            && KeepMetadata(::futimens(fd, times), row);
    }

    std::string TempName(const CopyRowState& row)
    {
        static std::atomic<unsigned long> counter { 0 };
        char number[24];
        std::snprintf(
            number, sizeof number, "%lx", counter.fetch_add(1, std::memory_order_relaxed));
        return *row.tempPrefix + number;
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
    constexpr std::size_t BufferBytes = 2 << 20;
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
            = { std::vector<char>(BufferBytes), std::vector<char>(BufferBytes) };
        if (length <= static_cast<std::int64_t>(BufferBytes))
            pipe = nullptr; // one buffer: handing it over would cost more than it saves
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
        // A range of one buffer has its head asked for already, when its file was opened.
        off_t askedAhead = length > static_cast<std::int64_t>(BufferBytes) ? offset : end;
        std::int64_t unflushed = 0;
        for (int slot = 0; length > 0; slot ^= 1) {
            if (row.cancelled())
                return false;
            // Keeps the disk reading well ahead while this thread hashes and writes.
            if (hash && askedAhead - offset < ReadAheadBytes / 2 && askedAhead < end) {
                const off_t upto = std::min<off_t>(end, offset + ReadAheadBytes);
                ::posix_fadvise(in, askedAhead, upto - askedAhead, POSIX_FADV_WILLNEED);
                askedAhead = upto;
            }
            char* buffer = buffers[slot].data();
            if (pipe)
                pipe->waitForRoom();
            ssize_t got = ::pread(in, buffer, std::min<std::int64_t>(length, BufferBytes), offset);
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

    /// Gives an unnamed (O_TMPFILE) file a name.
    bool LinkUnnamed(int fd, int dir, const std::string& name)
    {
        // AT_EMPTY_PATH needs a privilege that /proc's link to the descriptor does not.
        static std::atomic<bool> emptyPathWorks { true };
        if (emptyPathWorks.load(std::memory_order_relaxed)) {
            if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
                return true;
            if (errno != ENOENT && errno != EPERM)
                return false;
            emptyPathWorks.store(false, std::memory_order_relaxed);
        }
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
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
        // memory, which doubles the pace on a cold cache. Only files that will be copied get here.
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

    /// An unnamed file in dir where the target has them (nothing is left by a killed run), else
    /// a temporary name in temp.
    Fd CreateTemporary(int dir, std::string& temp, CopyRowState& row)
    {
        if (row.target->tmpFile.load(std::memory_order_relaxed)) {
            Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (out.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
                return out;
            row.target->tmpFile.store(false, std::memory_order_relaxed);
        }
        Fd out;
        do {
            temp = TempName(row);
            out = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        } while (!out.valid() && errno == EEXIST);
        return out;
    }

    void CopyRegularFile(CopyDirNode& dir, const std::string& name, Fd in, bool replace,
        CopyRowState& row, HashPipe* pipe)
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
        if (!row.claim(st.st_size, dir.srcPath, name))
            return;
        std::string temp;
        Fd out = CreateTemporary(dir.dst.get(), temp, row);
        if (!out.valid()) {
            row.fail(dir.srcPath, name);
            return;
        }
        // One hasher per thread, fed by whichever file the thread copies.
        thread_local Sha256 hasher;
        Sha256* hash = row.manifest ? &hasher : nullptr;
        bool ok = CopyContent(in.get(), out.get(), st, row, hash, pipe)
            && SetOwner(out.get(), nullptr, st, 0, row) && SetModeAndTimes(out.get(), st, row)
            && !row.cancelled();
        const Sha256Digest digest = hash ? hash->finish() : Sha256Digest {};
        if (temp.empty()) {
            // Unnamed: it appears under its name only when whole. Where a name is taken, it goes
            // in under a temporary name and replaces the old entry in one step.
            if (ok) {
                bool linked = !replace && LinkUnnamed(out.get(), dir.dst.get(), name);
                if (!linked && (replace || errno == EEXIST)) {
                    temp = TempName(row);
                    linked = LinkUnnamed(out.get(), dir.dst.get(), temp)
                        && Publish(dir.dst.get(), temp, name, true);
                }
                ok = linked;
            }
            if (::close(out.release()) != 0 && ok) {
                ::unlinkat(dir.dst.get(), name.c_str(), 0);
                ok = false;
            }
        } else {
            ok = ::close(out.release()) == 0 && ok;
            ok = Publish(dir.dst.get(), temp, name, ok);
        }
        // Some coarse targets (FAT through FUSE) stamp the time of the last write when the file is
        // closed, so the time is set once more on the finished file.
        if (ok && row.target->mtimeStepNs > 1) {
            const struct timespec times[2] = { st.st_atim, st.st_mtim };
            ok = KeepMetadata(::utimensat(dir.dst.get(), name.c_str(), times, 0), row);
        }
        if (!ok) {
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
        if (exists && S_ISLNK(existing.st_mode)
            && SameStoredTime(existing.st_mtim, st.st_mtim, row.target->mtimeStepNs)) {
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
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        bool ok = SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row)
            && KeepMetadata(
                ::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW), row);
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
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        bool ok = SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row)
            && KeepMetadata(::fchmodat(dir.dst.get(), temp.c_str(), st.st_mode & 07777, 0), row)
            && KeepMetadata(
                ::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW), row);
        if (!Publish(dir.dst.get(), temp, name, ok))
            row.fail(dir.srcPath, name);
        else
            AddFile(row);
    }

    /// Removes what a killed run left in a folder this run fills: temporaries of another run that
    /// the source does not hold under that name.
    /// Also gives the names that stand in dstDir.
    std::vector<std::string> RemoveStaleTemporaries(
        int dstDir, const std::string& ownPrefix, const std::vector<std::string>& sourceNames)
    {
        std::vector<std::string> present;
        const int copy = ::fcntl(dstDir, F_DUPFD_CLOEXEC, 0);
        DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!stream) {
            if (copy >= 0)
                ::close(copy);
            return present;
        }
        std::vector<std::string> stale;
        while (dirent* entry = ::readdir(stream)) {
            std::string_view name = entry->d_name;
            present.emplace_back(name);
            if (IsCopyTemporary(name) && !name.starts_with(ownPrefix) && entry->d_type != DT_DIR
                && std::find(sourceNames.begin(), sourceNames.end(), name) == sourceNames.end())
                stale.emplace_back(name);
        }
        ::closedir(stream);
        for (const auto& name : stale)
            ::unlinkat(dstDir, name.c_str(), 0);
        return present;
    }

    bool CaseInsensitiveAt(int dir, const std::string& probeName)
    {
        Fd probe(::openat(dir, probeName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!probe.valid())
            return false;
        std::string upper = probeName;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // No other entry has that name, so finding it means the probe answered (FUSE may give
        // another inode number for each name it is looked up by).
        struct stat st;
        const bool same = ::fstatat(dir, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::unlinkat(dir, probeName.c_str(), 0);
        return same;
    }

    std::string RandomTag()
    {
        unsigned char bytes[8] = {};
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            // No entropy source: the time and pid still tell runs apart in practice.
            struct timespec now;
            ::clock_gettime(CLOCK_REALTIME, &now);
            std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL
                ^ static_cast<std::uint64_t>(now.tv_sec) ^ (std::uint64_t(::getpid()) << 32);
            std::memcpy(bytes, &mix, sizeof bytes);
        }
        std::string tag;
        for (unsigned char b : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            tag += hex;
        }
        return tag;
    }

    /// Folders the walk may hold open at once, each on both sides: half the process's descriptors,
    /// less what queued and running file jobs hold.
    int FolderBudget(int threads, std::size_t queueCapacity)
    {
        rlimit limit {};
        rlim_t usable = 1 << 16;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            usable = std::min<rlim_t>(usable, limit.rlim_cur / 2);
        const rlim_t reserved = queueCapacity + 4 * static_cast<rlim_t>(threads) + 16;
        return usable > reserved + 8 ? static_cast<int>((usable - reserved) / 2) : 4;
    }

    std::size_t QueueCapacity(int threads) { return 4 * static_cast<std::size_t>(threads) + 64; }

} // namespace

int KeepFolderMetadata(int dir, const struct stat& st)
{
    CopyRowState row;
    if (!SetOwner(dir, nullptr, st, 0, row) || !SetModeAndTimes(dir, st, row))
        return -1;
    return row.metadataError.load();
}

std::string MetadataWarning(int error)
{
    return "Some permissions, owners or times could not be kept ("
        + std::string(std::strerror(error)) + "); the files were copied.";
}

CopyDirNode::~CopyDirNode()
{
    // The folder gets its own mode even after a cancel, so that nothing is left private.
    if (applyMetadata && reopen()) {
        if (!SetOwner(dst.get(), nullptr, srcStat, 0, *row)
            || !SetModeAndTimes(dst.get(), srcStat, *row))
            row->fail(srcPath);
    } else if (applyMetadata) {
        row->fail(srcPath);
    }
    closeHandles();
}

TreeCopier::TreeCopier(const CopyOptions& options)
    : m_options(options)
    , m_tempPrefix(".splitmere-" + RandomTag() + "-")
    , m_folderBudget(FolderBudget(options.threads, QueueCapacity(options.threads)))
{
    if (options.manifest)
        m_walkerPipe = std::make_unique<HashPipe>();
    // The walker mostly waits on folder reads and prefetches, so it comes on top of the copiers;
    // it copies a file itself only when the queue is full. A copier that cannot start leaves its
    // share to the others, or to the walker.
    try {
        m_workers.reserve(static_cast<std::size_t>(std::max(options.threads, 0)));
        for (int i = 0; i < options.threads; ++i) {
            try {
                m_workers.emplace_back([this] { workerLoop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    } catch (...) {
        stopWorkers();
        throw;
    }
}

TreeCopier::~TreeCopier() { stopWorkers(); }

void TreeCopier::stopWorkers() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_jobReady.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void TreeCopier::noteDestination(int dir)
{
    struct stat st;
    if (::fstat(dir, &st) == 0)
        m_destinations.emplace(st.st_dev, st.st_ino);
}

bool TreeCopier::isDestination(int dir) const
{
    struct stat st;
    return ::fstat(dir, &st) == 0 && m_destinations.count({ st.st_dev, st.st_ino }) != 0;
}

namespace {

    // About 60 bytes each: a group of many files keeps the first half million.
    constexpr std::size_t MeasuredFilesKept = std::size_t(1) << 19;

    bool MeasuredStat(
        const std::vector<MeasuredFile>& files, const std::string& name, struct stat& st)
    {
        auto found = std::lower_bound(files.begin(), files.end(), name,
            [](const MeasuredFile& file, const std::string& key) { return file.name < key; });
        if (found == files.end() || found->name != name)
            return false;
        st = {};
        st.st_mode = S_IFREG;
        st.st_size = found->size;
        st.st_mtim = found->mtime;
        return true;
    }

} // namespace

std::int64_t TreeCopier::measure(int srcDir, Scope scope, std::int64_t levels, std::int64_t most,
    const std::function<bool(std::string_view)>& keepName)
{
    // One folder open at a time however deep the group: the way back up is "..", checked to be
    // the folder that was left, so the count stays within any descriptor limit.
    struct Level
    {
        std::vector<std::string> folders; // still to be entered
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Level> path;
    std::int64_t total = 0;
    m_measured.clear();
    m_measuredCount = 0;
    auto list = [&](int dir) {
        Level level;
        std::vector<MeasuredFile> files;
        struct stat st;
        const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!stream || ::fstat(dir, &st) != 0) {
            if (stream)
                ::closedir(stream);
            else if (copy >= 0)
                ::close(copy);
            return false;
        }
        ::rewinddir(stream); // the copy shares the top folder's position
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        const bool top = path.empty();
        const bool enter
            = scope == Scope::Everything && static_cast<std::int64_t>(path.size()) < levels;
        while (dirent* entry = ::readdir(stream)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == ".." || (top && keepName && !keepName(name)))
                continue;
            if (entry->d_type != DT_DIR) {
                // Gone or unreadable: the copy meets it too, and reports it.
                if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISDIR(st.st_mode)) {
                    total += st.st_size;
                    if (S_ISREG(st.st_mode) && m_measuredCount < MeasuredFilesKept) {
                        files.push_back({ std::string(name), st.st_size, st.st_mtim });
                        ++m_measuredCount;
                    }
                    continue;
                }
            }
            if (enter)
                level.folders.emplace_back(name);
        }
        ::closedir(stream);
        if (!files.empty()) {
            std::sort(files.begin(), files.end(),
                [](const MeasuredFile& a, const MeasuredFile& b) { return a.name < b.name; });
            m_measured[{ level.dev, level.ino }] = std::move(files);
        }
        path.push_back(std::move(level));
        return true;
    };
    Fd dir(::fcntl(srcDir, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid() || !list(dir.get()))
        return -1;
    while (!path.empty() && total <= most) {
        if (cancelled())
            return -1; // the copy that follows stops at once
        Level& level = path.back();
        if (level.folders.empty()) {
            path.pop_back();
            if (path.empty())
                break;
            Fd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st;
            if (!up.valid() || ::fstat(up.get(), &st) != 0 || st.st_dev != path.back().dev
                || st.st_ino != path.back().ino)
                return -1;
            dir = std::move(up);
            continue;
        }
        const std::string name = std::move(level.folders.back());
        level.folders.pop_back();
        // What cannot be entered here is met again by the copy, which reports it.
        Fd down(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (down.valid() && !isDestination(down.get()) && list(down.get()))
            dir = std::move(down);
    }
    return total;
}

bool TreeCopier::cancelled() const
{
    return m_options.cancel && m_options.cancel->load(std::memory_order_relaxed);
}

CopyTarget& TreeCopier::targetOf(int dstDir)
{
    struct stat st;
    const dev_t device = ::fstat(dstDir, &st) == 0 ? st.st_dev : 0;
    auto& target = m_targets[device];
    if (!target) {
        target = std::make_unique<CopyTarget>();
        target->mtimeStepNs = MtimeStepOf(dstDir, m_tempPrefix + "probe");
        target->caseInsensitive = CaseInsensitiveAt(dstDir, m_tempPrefix + "case");
    }
    return *target;
}

bool TreeCopier::clashesByCase(int dir, const std::string& name)
{
    if (!targetOf(dir).caseInsensitive)
        return false;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Something answers to the name: it clashes unless it stands under exactly this name.
    std::vector<std::string> present = RemoveStaleTemporaries(dir, m_tempPrefix, {});
    return std::find(present.begin(), present.end(), name) == present.end();
}

TreeCopyResult TreeCopier::copyTree(Fd srcDir, Fd dstDir, bool dstMade, Scope scope,
    const struct stat* folderStat, const std::string& srcPath, std::int64_t levels,
    std::int64_t byteAllowance, std::string_view overReason,
    const std::function<bool(std::string_view)>& keepName)
{
    CopyRowState row;
    row.byteAllowance = byteAllowance;
    row.overReason = overReason;
    row.options = &m_options;
    row.manifest = m_manifest;
    row.tempPrefix = &m_tempPrefix;
    row.openFolders = &m_openFolders;
    row.folderBudget = m_folderBudget;
    row.target = &targetOf(dstDir.get());
    {
        auto node = std::make_shared<CopyDirNode>();
        node->row = &row;
        node->src = std::move(srcDir);
        node->dst = std::move(dstDir);
        node->opened();
        node->dstMade = dstMade;
        node->srcPath = srcPath;
        node->levelsBelow = levels;
        if (folderStat) {
            node->applyMetadata = true;
            node->srcStat = *folderStat;
        }
        // The pool still works for this row's stack: nothing may leave before it is idle.
        try {
            walk(node, scope, keepName ? &keepName : nullptr);
        } catch (...) {
            row.failWith(srcPath, {}, UnexpectedReason);
        }
        m_measured.clear();
    }
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_outstanding == 0; });
    TreeCopyResult result;
    result.ok = !row.failed.load() && !row.cancelled();
    result.bytes = row.bytesClaimed.load();
    if (!result.ok) {
        std::lock_guard failureLock(row.failureMutex);
        result.failure = row.firstFailure;
    }
    if (int error = row.metadataError.load())
        result.warnings.push_back(MetadataWarning(error));
    return result;
}

void TreeCopier::walk(const std::shared_ptr<CopyDirNode>& node, Scope scope,
    const std::function<bool(std::string_view)>* keepName)
{
    CopyRowState& row = *node->row;
    UpdateCurrentPath(row, node->srcPath, {});
    if (m_options.entryHook)
        m_options.entryHook(node->srcPath);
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
            if (name != "." && name != ".." && (!keepName || (*keepName)(name)))
                entries.push_back({ std::string(name), entry->d_type });
            errno = 0;
        }
        if (errno != 0)
            row.fail(node->srcPath);
        ::closedir(stream);
    }
    std::vector<std::string> present;
    if (!node->dstMade) {
        std::vector<std::string> names;
        for (const auto& entry : entries)
            if (IsCopyTemporary(entry.name))
                names.push_back(entry.name);
        present = RemoveStaleTemporaries(node->dst.get(), m_tempPrefix, names);
    }
    if (row.target->caseInsensitive) {
        // Names the target would take for one: two source entries, or a source entry and one
        // that stands there under another case. Neither is written, so nothing is overwritten.
        std::map<std::string, int> folded;
        for (const auto& entry : entries)
            ++folded[FoldCase(entry.name)];
        for (const auto& name : present)
            if (std::find_if(
                    entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })
                == entries.end())
                ++folded[FoldCase(name)];
        for (auto& entry : entries) {
            if (folded[FoldCase(entry.name)] > 1) {
                row.failWith(node->srcPath, entry.name, CaseReason);
                entry.type = DT_WHT; // skipped below
            }
        }
    }

    // The count before the row stated these files a moment ago: a re-run compares those
    // attributes with the destination rather than stating each source file again.
    // A sub-folder's node holds its stat already (with its metadata); the row's top may not.
    const std::vector<MeasuredFile>* measured = nullptr;
    struct stat folder = node->srcStat;
    if (!node->dstMade && !m_measured.empty()
        && (node->applyMetadata || ::fstat(node->src.get(), &folder) == 0)) {
        auto found = m_measured.find({ folder.st_dev, folder.st_ino });
        if (found != m_measured.end())
            measured = &found->second;
    }

    m_walkPath.push_back(node.get());
    for (Entry& entry : entries) {
        if (row.cancelled())
            break;
        // A deeper walk may have closed this folder to stay within the descriptor budget.
        if (!node->reopen()) {
            row.fail(node->srcPath);
            break;
        }
        if (entry.type == DT_WHT)
            continue;
        struct stat st;
        bool haveStat = false;
        if (entry.type == DT_UNKNOWN || (entry.type != DT_DIR && entry.type != DT_REG)) {
            if (::fstatat(node->src.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                row.fail(node->srcPath, entry.name);
                continue;
            }
            haveStat = true;
            entry.type = IFTODT(st.st_mode);
        } else if (entry.type == DT_REG && measured) {
            haveStat = MeasuredStat(*measured, entry.name, st);
        }
        switch (entry.type) {
        case DT_DIR:
            if (scope == Scope::Everything)
                copySubfolder(node, entry.name);
            break;
        case DT_REG:
            copyFile(node, std::move(entry.name), haveStat ? &st : nullptr);
            break;
        case DT_LNK:
            CopySymlink(*node, entry.name, st, row);
            break;
        default:
            if (haveStat)
                CopySpecial(*node, entry.name, st, row);
            break;
        }
    }
    m_walkPath.pop_back();
}

void TreeCopier::copyFile(
    const std::shared_ptr<CopyDirNode>& node, std::string name, const struct stat* srcStat)
{
    CopyRowState& row = *node->row;
    bool replace = false;
    // Compare before opening: a re-run over a complete copy costs one fstatat on each side.
    if (!node->dstMade) {
        struct stat existing;
        if (::fstatat(node->dst.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                row.fail(node->srcPath, name, EISDIR);
                return;
            }
            replace = true;
            struct stat st;
            if (!srcStat && ::fstatat(node->src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                srcStat = &st;
            if (srcStat && S_ISREG(existing.st_mode) && S_ISREG(srcStat->st_mode)
                && existing.st_size == srcStat->st_size
                && SameStoredTime(existing.st_mtim, srcStat->st_mtim, row.target->mtimeStepNs)) {
                row.claim(srcStat->st_size, node->srcPath, name);
                if (row.manifest)
                    RecordUnchanged(*node, name, row);
                AddBytes(row, srcStat->st_size);
                AddFile(row);
                return;
            }
        } else if (errno != ENOENT) {
            row.fail(node->srcPath, name);
            return;
        }
    }
    Fd in = OpenSourceFile(*node, name);
    if (!in.valid())
        row.fail(node->srcPath, name);
    else
        submit(Job { node, std::move(name), std::move(in), replace });
}

void TreeCopier::keepWithinBudget()
{
    if (m_openFolders.load(std::memory_order_relaxed) < m_folderBudget)
        return;
    // The outermost open folder of the walked chain goes first (never the row's own folder, which
    // has no parent to be reopened from, nor the folder being read); file jobs may be using it,
    // so the pool finishes them first.
    for (std::size_t i = 1; i + 1 < m_walkPath.size(); ++i) {
        if (m_walkPath[i]->isOpen()) {
            std::unique_lock lock(m_mutex);
            m_idle.wait(lock, [this] { return m_outstanding == 0; });
            lock.unlock();
            m_walkPath[i]->closeHandles();
            return;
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
    keepWithinBudget();
    Fd src(
        ::openat(node->src.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!src.valid() || ::fstat(src.get(), &st) != 0) {
        row.fail(node->srcPath, name);
        return;
    }
    // A folder this run fills, met again as a source folder (a bind mount of the destination
    // inside the source): entering it would copy the copy into itself without end.
    if (m_destinations.count({ st.st_dev, st.st_ino })) {
        row.failWith(node->srcPath, name, DestinationReason);
        return;
    }
    // Made private first so that a read-only source folder can still be filled; its own mode
    // comes when its content is complete.
    bool made = false;
    Fd dst = OpenOrMakeDirectory(node->dst.get(), name, 0700, &made);
    struct stat dstStat;
    if (!dst.valid() && errno == EXDEV) {
        row.failWith(node->srcPath, name, MountedReason);
        return;
    }
    if (!dst.valid() || ::fstat(dst.get(), &dstStat) != 0) {
        row.fail(node->srcPath, name);
        return;
    }
    if (!made)
        MakeWritable(dst.get());
    m_destinations.emplace(dstStat.st_dev, dstStat.st_ino);
    auto child = std::make_shared<CopyDirNode>();
    child->row = &row;
    child->parent = node;
    child->name = name;
    child->src = std::move(src);
    child->dst = std::move(dst);
    child->opened();
    child->dstMade = made;
    child->applyMetadata = true;
    child->levelsBelow = node->levelsBelow - 1;
    child->srcStat = st;
    child->dstDev = dstStat.st_dev;
    child->dstIno = dstStat.st_ino;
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
        if (!m_workers.empty()
            && m_queue.size() < QueueCapacity(static_cast<int>(m_workers.size()))) {
            m_queue.push_back(std::move(job));
            ++m_outstanding;
            lock.unlock();
            m_jobReady.notify_one();
            return;
        }
    }
    runJob(job, m_walkerPipe.get());
}

void TreeCopier::runJob(Job& job, HashPipe* pipe)
{
    try {
        if (m_options.entryHook)
            m_options.entryHook(job.dir->srcPath + '/' + job.name);
        CopyRegularFile(*job.dir, job.name, std::move(job.src), job.replace, *job.dir->row, pipe);
    } catch (...) {
        job.dir->row->failWith(job.dir->srcPath, job.name, UnexpectedReason);
    }
    job.dir.reset();
}

void TreeCopier::workerLoop()
{
    // Without a pipe the file's own thread hashes it.
    std::unique_ptr<HashPipe> pipe;
    try {
        if (m_options.manifest)
            pipe = std::make_unique<HashPipe>();
    } catch (const std::exception&) {
    }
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
        runJob(job, pipe.get());
        std::lock_guard lock(m_mutex);
        if (--m_outstanding == 0)
            m_idle.notify_all();
    }
}

} // namespace splitmere
