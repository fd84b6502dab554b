// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/verify.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/fs/treewalk.h"
#include "core/model/folders.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "core/volume/sortedwalk.h"
#include "core/volume/volumeindex.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace splitmere {

namespace {

    // O_DIRECT wants buffer, offset and length aligned to the device's block; 4096 covers 512-byte
    // and 4K sectors. Reads of 1 MiB keep the device busy between the two readers' requests.
    constexpr std::size_t Alignment = 4096;
    constexpr std::size_t ReadBytes = 1 << 20;
    // Files up to this size are read ahead by the prefetcher, this many files ahead of the readers.
    constexpr std::int64_t PrefetchLimit = 1 << 20;
    constexpr std::size_t PrefetchFiles = 32;
    // Files queued ahead of the readers: room enough to keep them and the prefetcher busy.
    constexpr std::size_t QueuedJobs = 1024;
    constexpr std::size_t QueuedPathBytes = 4 << 20;
    // Deeper than the copy ever carries a folder.
    constexpr std::size_t MaxWalkDepth = DefaultMaxDepth;

    char* ThreadBuffer()
    {
        thread_local std::unique_ptr<char, decltype(&std::free)> buffer(
            static_cast<char*>(std::aligned_alloc(Alignment, ReadBytes)), &std::free);
        return buffer.get();
    }

    bool Cancelled(const VerifyOptions& options)
    {
        return options.cancel && options.cancel->load(std::memory_order_relaxed);
    }

    /// Makes the file's cached pages clean (written ones cannot be dropped) and drops them.
    void DropCachedPages(int fd)
    {
        ::sync_file_range(fd, 0, 0,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }

    bool SetDirect(int fd, bool on)
    {
        const int flags = ::fcntl(fd, F_GETFL);
        return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
    }

    enum class HashStatus { Done, Failed, Cancelled };

    /// Reads the file from the medium into the hasher. fresh: its cached pages were dropped and
    /// read anew by the prefetcher, so they are the medium's.
    HashStatus HashFromMedium(int fd, std::int64_t size, Sha256& hasher,
        const VerifyOptions& options, bool fresh, int& error)
    {
        const bool bypass = options.read != MediumRead::Cached;
        // O_DIRECT only for large files: a small one would be a waited-for read without read-ahead,
        // where through the cache the prefetcher can have it read already. Some file systems
        // (tmpfs, many FUSE ones) refuse O_DIRECT when it is set or at the first read; they are
        // read through the cache with the file's pages dropped instead.
        bool direct = options.read == MediumRead::Direct && !fresh && size > PrefetchLimit
            && SetDirect(fd, true);
        auto stopDirect = [&] {
            SetDirect(fd, false);
            direct = false;
            DropCachedPages(fd);
        };
        if (!direct && bypass && !fresh)
            DropCachedPages(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        char* buffer = ThreadBuffer();
        off_t offset = 0;
        for (;;) {
            if (Cancelled(options))
                return HashStatus::Cancelled;
            const ssize_t n = ::pread(fd, buffer, ReadBytes, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && direct && errno == EINVAL) {
                stopDirect();
                continue;
            }
            if (n < 0) {
                error = errno;
                return HashStatus::Failed;
            }
            if (n == 0)
                break;
            hasher.update(buffer, static_cast<std::size_t>(n));
            offset += n;
            if (options.live)
                options.live->bytesDone.fetch_add(n, std::memory_order_relaxed);
            // A short direct read leaves the next offset unaligned: the rest (normally nothing but
            // the end of the file) is read through the cache.
            if (direct && offset % static_cast<off_t>(Alignment) != 0)
                stopDirect();
        }
        // Leaves the cache as it found it rather than full of a whole medium.
        if (!direct && bypass)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        return HashStatus::Done;
    }

    /// The manifest's entries and the folder's files side by side, both in path order: each entry
    /// with its file's size, each file the manifest does not name as extra.
    struct MergeItem
    {
        enum class Kind { Listed, Extra, Unreadable };
        Kind kind = Kind::Listed;
        /// Listed: the entry, and its file's size as listed, -1 where none was found.
        ManifestEntry entry;
        std::int64_t size = -1;
        /// Extra and Unreadable.
        FileFinding finding;
    };

    class VolumeMerge
    {
    public:
        VolumeMerge(int volumeDir, std::function<bool(ManifestEntry&)> nextEntry,
            std::function<void(std::string_view)> enteredFolder)
            : m_walk(volumeDir, MaxWalkDepth, std::move(enteredFolder))
            , m_nextEntry(std::move(nextEntry))
        {
        }

        bool next(MergeItem& item)
        {
            for (;;) {
                if (!m_haveFile && !m_walkDone) {
                    if (!m_walk.next(m_file)) {
                        m_walkDone = true;
                    } else if (m_file.kind == SortedWalk::Item::Kind::Unreadable) {
                        item.kind = MergeItem::Kind::Unreadable;
                        item.finding = { std::move(m_file.path), FileFault::Unreadable,
                            std::move(m_file.detail) };
                        return true;
                    } else if (m_file.kind == SortedWalk::Item::Kind::File
                        && m_file.path != ManifestFileName) {
                        m_haveFile = true;
                    }
                    // Links and special files are the manifest's business only.
                    continue;
                }
                if (!m_haveEntry && !m_entriesDone) {
                    m_haveEntry = m_nextEntry(m_entry);
                    m_entriesDone = !m_haveEntry;
                }
                if (m_haveFile && (!m_haveEntry || m_file.path < m_entry.path)) {
                    m_haveFile = false;
                    item.kind = MergeItem::Kind::Extra;
                    item.finding = { std::move(m_file.path), FileFault::Extra, {} };
                    return true;
                }
                if (!m_haveEntry)
                    return false;
                const bool found = m_haveFile && m_file.path == m_entry.path;
                item.kind = MergeItem::Kind::Listed;
                item.entry = std::move(m_entry);
                item.size = found ? m_file.size : -1;
                m_haveEntry = false;
                m_haveFile = m_haveFile && !found;
                return true;
            }
        }

    private:
        SortedWalk m_walk;
        std::function<bool(ManifestEntry&)> m_nextEntry;
        SortedWalk::Item m_file;
        ManifestEntry m_entry;
        bool m_haveFile = false;
        bool m_walkDone = false;
        bool m_haveEntry = false;
        bool m_entriesDone = false;
    };

    struct VolumeWork
    {
        VolumeVerdict verdict;
        VolumeDir dir;
        /// Its manifest is usable and names files: they are to be read.
        bool toRead = false;
        /// A manifest out of path order, read whole and sorted; an ordered one is read as it
        /// comes.
        bool sortedInMemory = false;
        std::vector<ManifestEntry> sorted;
    };

    /// The entries of a volume's manifest in path order, from the file or the sorted copy.
    class VolumeEntries
    {
    public:
        /// take: the sorted copy's entries are moved out, on the last pass over them.
        VolumeEntries(VolumeWork& work, bool take)
            : m_work(work)
            , m_take(take)
        {
            if (!work.sortedInMemory)
                m_reader.emplace(work.dir.get());
        }
        bool next(ManifestEntry& entry)
        {
            if (m_reader)
                return m_reader->next(entry) && m_reader->firstUnsortedLine() == 0;
            if (m_at == m_work.sorted.size())
                return false;
            if (m_take)
                entry = std::move(m_work.sorted[m_at++]);
            else
                entry = m_work.sorted[m_at++];
            return true;
        }
        const ManifestReader* reader() const { return m_reader ? &*m_reader : nullptr; }

    private:
        VolumeWork& m_work;
        bool m_take;
        std::optional<ManifestReader> m_reader;
        std::size_t m_at = 0;
    };

    /// Reads the manifest and lists the folder without reading a file: the manifest's faults and
    /// the volume's totals are known before the first byte is read.
    void Survey(VolumeWork& work, const VerifyOptions& options)
    {
        VolumeVerdict& verdict = work.verdict;
        for (;;) {
            VolumeEntries entries(work, false);
            const ManifestReader* reader = entries.reader();
            if (reader && reader->status() == ManifestRead::Status::Invalid) {
                verdict.problem = reader->message();
                return;
            }
            const bool absent = reader && reader->status() == ManifestRead::Status::Absent;
            verdict.files = 0;
            verdict.bytes = 0;
            VolumeMerge merge(
                work.dir.get(), [&](ManifestEntry& entry) { return entries.next(entry); }, {});
            for (MergeItem item; merge.next(item);) {
                if (Cancelled(options)) {
                    verdict.cancelled = true;
                    return;
                }
                if (reader
                    && (reader->status() == ManifestRead::Status::Invalid
                        || reader->firstUnsortedLine() != 0))
                    break;
                if (item.kind != MergeItem::Kind::Listed) {
                    // A volume of empty folders gets no manifest, as sha256sum refuses an empty
                    // one; one holding files must have it.
                    if (absent) {
                        verdict.problem = reader->message();
                        return;
                    }
                    continue;
                }
                ++verdict.files;
                verdict.bytes += std::max<std::int64_t>(item.size, 0);
            }
            if (reader && reader->status() == ManifestRead::Status::Invalid) {
                verdict.problem = reader->message();
                return;
            }
            if (!reader || reader->firstUnsortedLine() == 0)
                break;
            // Written by hand, or by another tool: read whole and sorted, so that it merges with
            // the listing; memory then grows with the manifest.
            ManifestRead whole = ReadManifest(work.dir.get());
            if (whole.status != ManifestRead::Status::Read) {
                verdict.problem = whole.message;
                return;
            }
            std::sort(whole.entries.begin(), whole.entries.end(),
                [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
            work.sorted = std::move(whole.entries);
            work.sortedInMemory = true;
        }
        work.toRead = verdict.files > 0;
        if (options.live) {
            options.live->bytesTotal.fetch_add(verdict.bytes);
            options.live->filesTotal.fetch_add(verdict.files);
        }
    }

    struct Job
    {
        VolumeWork* volume = nullptr;
        ManifestEntry entry;
        /// As listed, -1 where none was found.
        std::int64_t size = -1;
        std::atomic<bool> prefetched { false };
    };

    struct JobResult
    {
        bool cancelled = false;
        bool ok = false;
        FileFault fault = FileFault::Changed;
        std::string detail;
    };

    JobResult RunJob(Job& job, Sha256& hasher, const VerifyOptions& options)
    {
        JobResult result;
        const std::string& path = job.entry.path;
        if (options.live) {
            std::lock_guard lock(options.live->pathMutex);
            options.live->currentPath = job.volume->verdict.folder + "/" + path;
        }
        Fd in = OpenBeneath(
            job.volume->dir.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK, Mounts::Stay);
        struct stat st;
        if (!in.valid()) {
            result.fault = errno == ENOENT || errno == ENOTDIR ? FileFault::Missing
                : errno == ELOOP                               ? FileFault::Changed
                                                               : FileFault::Unreadable;
            if (result.fault == FileFault::Changed)
                result.detail = "a link stands in its place";
            else if (errno == EXDEV)
                result.detail = MountedHereReason;
            else if (result.fault == FileFault::Unreadable)
                result.detail = std::strerror(errno);
            return result;
        }
        if (::fstat(in.get(), &st) != 0) {
            result.fault = FileFault::Unreadable;
            result.detail = std::strerror(errno);
            return result;
        }
        if (!S_ISREG(st.st_mode)) {
            result.fault = FileFault::Changed;
            result.detail = "not a regular file";
            return result;
        }
        int error = 0;
        switch (
            HashFromMedium(in.get(), st.st_size, hasher, options, job.prefetched.load(), error)) {
        case HashStatus::Cancelled:
            hasher.finish();
            result.cancelled = true;
            return result;
        case HashStatus::Failed:
            hasher.finish();
            result.fault = FileFault::Unreadable;
            result.detail = std::strerror(error);
            return result;
        case HashStatus::Done:
            break;
        }
        result.ok = hasher.finish() == job.entry.digest;
        return result;
    }

    void NameThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

    /// Reads the files queued by the calling thread, which walks the volumes meanwhile, on up to
    /// options.threads threads; with none (none asked for, or none could start) the calling
    /// thread reads each file as it comes. The queue is bounded, so a manifest of millions of
    /// files is never held whole. A failure on any thread stops the pool; finish() throws it.
    class ReadPool
    {
    public:
        ReadPool(const VerifyOptions& options, std::int64_t files)
            : m_options(options)
        {
            const std::size_t threads = static_cast<std::size_t>(
                std::clamp<std::int64_t>(options.threads, 0, std::max<std::int64_t>(files, 0)));
            try {
                m_readers.reserve(threads);
                // A thread that cannot start leaves the work to those that did.
                for (std::size_t t = 0; t < threads; ++t) {
                    try {
                        m_readers.emplace_back([this] {
                            NameThread("splitmere-read");
                            readLoop();
                        });
                    } catch (const std::system_error&) {
                        break;
                    }
                }
                if (!m_readers.empty() && options.read != MediumRead::Cached) {
                    try {
                        m_prefetcher = std::thread([this] {
                            NameThread("splitmere-ahead");
                            prefetchLoop();
                        });
                    } catch (const std::system_error&) {
                    }
                }
            } catch (...) {
                stop();
                throw;
            }
        }
        ~ReadPool() { stop(); }
        ReadPool(const ReadPool&) = delete;
        ReadPool& operator=(const ReadPool&) = delete;

        /// Queues the job, waiting while the queue is full; false once the pool stopped.
        bool add(std::shared_ptr<Job> job)
        {
            if (m_readers.empty()) {
                read(*job, m_callerHasher);
                return true;
            }
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [&] {
                return m_stopped
                    || (m_queue.size() < QueuedJobs && m_queuedBytes < QueuedPathBytes);
            });
            if (m_stopped)
                return false;
            m_queuedBytes += job->entry.path.size();
            m_queue.push_back(std::move(job));
            lock.unlock();
            m_ready.notify_one();
            m_ahead.notify_one();
            return true;
        }

        /// A finding of the walk, kept with those of the reading threads.
        void record(VolumeWork& volume, FileFinding finding)
        {
            std::lock_guard lock(m_resultMutex);
            volume.verdict.findings.push_back(std::move(finding));
        }
        void cancel(VolumeWork& volume)
        {
            std::lock_guard lock(m_resultMutex);
            volume.verdict.cancelled = true;
        }
        void refuse(VolumeWork& volume, std::string problem)
        {
            std::lock_guard lock(m_resultMutex);
            volume.verdict.problem = std::move(problem);
        }

        /// Waits until every queued file was read; throws what a thread failed with.
        void finish()
        {
            {
                std::lock_guard lock(m_mutex);
                m_closed = true;
            }
            m_ready.notify_all();
            m_ahead.notify_all();
            for (std::thread& reader : m_readers)
                reader.join();
            m_readers.clear();
            {
                std::lock_guard lock(m_mutex);
                m_readersDone = true;
            }
            m_ahead.notify_all();
            if (m_prefetcher.joinable())
                m_prefetcher.join();
            if (m_error)
                std::rethrow_exception(m_error);
        }

    private:
        void stop() noexcept
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopped = true;
            }
            m_ready.notify_all();
            m_room.notify_all();
            m_ahead.notify_all();
            for (std::thread& reader : m_readers)
                if (reader.joinable())
                    reader.join();
            if (m_prefetcher.joinable())
                m_prefetcher.join();
        }

        // Nothing may leave a pool thread: an escaped exception would end the process.
        void fail(std::exception_ptr error)
        {
            {
                std::lock_guard lock(m_mutex);
                if (!m_error)
                    m_error = std::move(error);
                m_stopped = true;
            }
            m_ready.notify_all();
            m_room.notify_all();
            m_ahead.notify_all();
        }

        void read(Job& job, Sha256& hasher)
        {
            VolumeWork& volume = *job.volume;
            if (Cancelled(m_options)) {
                cancel(volume);
                return;
            }
            if (m_options.entryHook)
                m_options.entryHook(volume.verdict.folder + "/" + job.entry.path);
            JobResult result = RunJob(job, hasher, m_options);
            if (result.cancelled) {
                cancel(volume);
                return;
            }
            if (!result.ok)
                record(volume, { job.entry.path, result.fault, std::move(result.detail) });
            if (m_options.live)
                m_options.live->filesDone.fetch_add(1, std::memory_order_relaxed);
        }

        void readLoop()
        {
            try {
                Sha256 hasher;
                for (;;) {
                    std::shared_ptr<Job> job;
                    {
                        std::unique_lock lock(m_mutex);
                        m_ready.wait(
                            lock, [&] { return m_stopped || m_closed || !m_queue.empty(); });
                        if (m_stopped || m_queue.empty())
                            return;
                        job = std::move(m_queue.front());
                        m_queue.pop_front();
                        m_queuedBytes -= job->entry.path.size();
                        ++m_taken;
                    }
                    m_room.notify_one();
                    m_ahead.notify_one();
                    read(*job, hasher);
                }
            } catch (...) {
                fail(std::current_exception());
            }
        }

        /// Runs ahead of the readers over the small files: drops each one's cached pages and has
        /// the kernel read it anew, so that the readers find it in memory fresh from the medium.
        /// Small files are otherwise one waited-for read each, and two readers keep a disk mostly
        /// idle.
        void prefetchLoop()
        {
            try {
                std::size_t ahead
                    = 0; // jobs taken by readers or passed here, counted from the first
                for (;;) {
                    std::shared_ptr<Job> job;
                    {
                        std::unique_lock lock(m_mutex);
                        for (;;) {
                            if (m_stopped || m_readersDone || Cancelled(m_options))
                                return;
                            ahead = std::max(ahead, m_taken);
                            const std::size_t at = ahead - m_taken;
                            if (at < PrefetchFiles && at < m_queue.size()) {
                                job = m_queue[at];
                                ++ahead;
                                break;
                            }
                            if (m_closed && at >= m_queue.size())
                                return;
                            m_ahead.wait_for(lock, std::chrono::milliseconds(10));
                        }
                    }
                    if (job->size < 0 || job->size > PrefetchLimit)
                        continue;
                    if (m_options.entryHook)
                        m_options.entryHook(job->volume->verdict.folder + "/" + job->entry.path);
                    const Fd in = OpenBeneath(job->volume->dir.get(), job->entry.path,
                        O_RDONLY | O_NOCTTY | O_NONBLOCK, Mounts::Stay);
                    struct stat st;
                    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
                        continue;
                    DropCachedPages(in.get());
                    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_WILLNEED);
                    job->prefetched.store(true);
                }
            } catch (...) {
                fail(std::current_exception());
            }
        }

        const VerifyOptions& m_options;
        std::mutex m_mutex;
        std::condition_variable m_ready; // a job was queued, or the pool closed or stopped
        std::condition_variable m_room; // a job was taken, or the pool stopped
        std::condition_variable m_ahead; // the queue moved, for the prefetcher
        std::deque<std::shared_ptr<Job>> m_queue; // guarded by m_mutex, as are the next five
        std::size_t m_queuedBytes = 0;
        std::size_t m_taken = 0; // jobs taken by the readers so far
        bool m_closed = false; // no more jobs come
        bool m_stopped = false; // a thread failed, or the pool is going
        bool m_readersDone = false;
        std::exception_ptr m_error;
        std::mutex m_resultMutex; // guards the verdicts' findings, cancel and problem
        Sha256 m_callerHasher;
        std::vector<std::thread> m_readers;
        std::thread m_prefetcher;
    };

    /// Queues the volume's files for reading as the manifest and the listing are merged. False
    /// when the verify stops: cancelled, or the pool failed.
    bool Feed(VolumeWork& work, ReadPool& pool, const VerifyOptions& options)
    {
        VolumeEntries entries(work, true);
        std::function<void(std::string_view)> entered;
        if (options.entryHook)
            entered = [&](std::string_view folder) {
                options.entryHook(work.verdict.folder + "/" + std::string(folder));
            };
        VolumeMerge merge(
            work.dir.get(), [&](ManifestEntry& entry) { return entries.next(entry); }, entered);
        for (MergeItem item; merge.next(item);) {
            if (Cancelled(options)) {
                pool.cancel(work);
                return false;
            }
            if (item.kind != MergeItem::Kind::Listed) {
                pool.record(work, std::move(item.finding));
                continue;
            }
            auto job = std::make_shared<Job>();
            job->volume = &work;
            job->entry = std::move(item.entry);
            job->size = item.size;
            if (!pool.add(std::move(job)))
                return false;
        }
        // Checked before: only a manifest changed since can fail now.
        if (const ManifestReader* reader = entries.reader()) {
            if (reader->status() == ManifestRead::Status::Invalid)
                pool.refuse(work, reader->message());
            else if (reader->firstUnsortedLine() != 0)
                pool.refuse(work, std::string(ManifestFileName) + " changed while it was read");
        }
        work.sorted = {};
        return true;
    }

    void Conclude(VolumeVerdict& verdict)
    {
        if (!verdict.problem.empty()) {
            verdict.findings.clear();
            return;
        }
        CountFindings(verdict);
    }

    // Memory: a volume's manifest and listing are merged as both are read, so a verify holds a
    // read buffer and a line of the manifest, one sorted folder per level of the walk, at most
    // QueuedJobs files queued, and what it found; not the manifest.
    std::vector<VolumeVerdict> VerifyAll(
        std::vector<VolumeWork>& volumes, const VerifyOptions& options)
    {
        std::int64_t files = 0;
        for (VolumeWork& work : volumes) {
            if (!work.dir.valid() || !work.verdict.problem.empty())
                continue;
            if (Cancelled(options))
                work.verdict.cancelled = true;
            else
                Survey(work, options);
            if (work.toRead)
                files += work.verdict.files;
        }
        {
            ReadPool pool(options, files);
            bool going = true;
            for (VolumeWork& work : volumes) {
                if (!work.toRead || work.verdict.cancelled)
                    continue;
                if (going)
                    going = Feed(work, pool, options);
                else
                    pool.cancel(work);
            }
            pool.finish();
        }
        std::vector<VolumeVerdict> verdicts;
        for (VolumeWork& work : volumes) {
            Conclude(work.verdict);
            verdicts.push_back(std::move(work.verdict));
        }
        return verdicts;
    }

    std::optional<int> FolderNumber(std::string_view name)
    {
        constexpr std::string_view Prefix = "Directory ";
        if (!name.starts_with(Prefix))
            return std::nullopt;
        name.remove_prefix(Prefix.size());
        int number = 0;
        const auto result = std::from_chars(name.data(), name.data() + name.size(), number);
        // Exactly the names the plan gives: no sign, no leading zero.
        if (result.ec != std::errc() || result.ptr != name.data() + name.size() || number < 1
            || name[0] == '0')
            return std::nullopt;
        return number;
    }

} // namespace

std::vector<int> NumberedFolders(int destinationDir)
{
    std::vector<int> numbers;
    ReadDirectory(destinationDir, [&](const char* name, unsigned char type) {
        const auto number = FolderNumber(name);
        struct stat st;
        if (number
            && (type == DT_DIR
                || (type == DT_UNKNOWN
                    && ::fstatat(destinationDir, name, &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISDIR(st.st_mode))))
            numbers.push_back(*number);
    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

VolumeVerdict VerifyVolume(int volumeDir, const VerifyOptions& options)
{
    std::vector<VolumeWork> volumes(1);
    volumes[0].dir = VolumeDir(Fd(::openat(volumeDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!volumes[0].dir.valid())
        volumes[0].verdict.problem = std::strerror(errno);
    return std::move(VerifyAll(volumes, options).front());
}

VerifyReport VerifyDestination(
    const std::string& destination, const std::vector<int>& volumes, const VerifyOptions& options)
{
    return VerifyDestination(DestinationDir::Open(destination), volumes, options);
}

VerifyReport VerifyDestination(
    const DestinationDir& opened, const std::vector<int>& volumes, const VerifyOptions& options)
{
    VerifyReport report;
    const std::string& destination = opened.path;
    const Fd& dest = opened.dir;
    if (!dest.valid()) {
        report.problem = "cannot open " + destination + ": " + std::strerror(opened.error);
        return report;
    }
    std::set<int> numbers(volumes.begin(), volumes.end());
    const IndexRead index = ReadIndex(dest.get());
    const bool indexed = index.status == IndexRead::Status::Read;
    if (numbers.empty()) {
        for (int number : NumberedFolders(dest.get()))
            numbers.insert(number);
        if (indexed)
            for (int number = 1; number <= index.index.volumes; ++number)
                numbers.insert(number);
    }
    if (numbers.empty()) {
        report.problem = destination + " holds no numbered folder (Directory 1, Directory 2, ...)";
        return report;
    }
    std::vector<VolumeWork> work(numbers.size());
    auto slot = work.begin();
    for (int number : numbers) {
        VolumeWork& w = *slot++;
        w.verdict.volume = number;
        w.verdict.folder = FolderLabel(number);
        w.dir = VolumeDir::Open(dest.get(), number);
        if (!w.dir.valid())
            w.verdict.problem = errno == ENOENT ? w.verdict.folder + " is missing"
                                                : w.verdict.folder + ": "
                    + (errno == EXDEV ? std::string(MountedHereReason) : std::strerror(errno));
        // An empty folder looks verified: the index knows whether its copy finished.
        if (indexed && options.unfinishedFromIndex
            && static_cast<std::size_t>(number) <= index.index.progress.size()) {
            const std::string unfinished = UnfinishedText(index.index.progress[number - 1]);
            if (!unfinished.empty())
                w.verdict.problem = unfinished;
        }
    }
    report.volumes = VerifyAll(work, options);
    if (indexed) {
        // A manifest gone along with every file leaves a folder that reads as empty.
        std::map<int, std::int64_t> listed;
        for (const IndexEntry& file : index.index.files)
            ++listed[file.volume];
        for (VolumeVerdict& verdict : report.volumes)
            if (verdict.problem.empty() && !verdict.cancelled && verdict.files == 0
                && listed[verdict.volume] > 0)
                verdict.problem = std::string(ManifestFileName) + " is missing; the index lists "
                    + std::to_string(listed[verdict.volume])
                    + (listed[verdict.volume] == 1 ? " file" : " files") + " here";
    }
    report.cancelled = std::any_of(report.volumes.begin(), report.volumes.end(),
        [](const VolumeVerdict& v) { return v.cancelled; });
    return report;
}

} // namespace splitmere
