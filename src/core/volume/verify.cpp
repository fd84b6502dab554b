#include "core/volume/verify.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/fs/treewalk.h"
#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "core/volume/volumeindex.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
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

    struct Listing
    {
        std::unordered_map<std::string, std::int64_t> regularFiles;
        /// Links, FIFOs, sockets and devices.
        std::vector<std::string> otherEntries;
        std::vector<FileFinding> unreadableFolders;
    };

    /// Every regular file below dir with its size; folders are entered but never links nor
    /// mount points, and no deeper than a survey goes.
    void ListFiles(int dir, Listing& listing)
    {
        const std::vector<WalkFault> faults
            = WalkBeneath(dir, DefaultMaxDepth - 1, [&](const WalkEntry& entry) {
                  if (entry.type == DT_DIR)
                      return true;
                  const std::string path = entry.prefix + entry.name;
                  struct stat st;
                  if (entry.type != DT_REG && entry.type != DT_UNKNOWN)
                      listing.otherEntries.push_back(path);
                  else if (::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                      if (S_ISDIR(st.st_mode))
                          return true;
                      if (S_ISREG(st.st_mode))
                          listing.regularFiles.emplace(path, st.st_size);
                      else
                          listing.otherEntries.push_back(path);
                  }
                  return false;
              });
        for (const WalkFault& fault : faults)
            listing.unreadableFolders.push_back(
                { fault.path, FileFault::Unreadable, fault.reason });
    }

    struct VolumeWork
    {
        VolumeVerdict verdict;
        Fd dir;
        std::vector<ManifestEntry> entries;
        /// Size of each entry's file as listed, -1 where none was found.
        std::vector<std::int64_t> sizes;
    };

    struct Job
    {
        VolumeWork* volume = nullptr;
        const ManifestEntry* entry = nullptr;
        std::int64_t size = -1;
        std::atomic<bool> prefetched { false };
        // Filled by the thread that ran it.
        bool ran = false;
        bool cancelled = false;
        bool ok = false;
        FileFault fault = FileFault::Changed;
        std::string detail;
    };

    void Prepare(VolumeWork& work, const VerifyOptions& options)
    {
        VolumeVerdict& verdict = work.verdict;
        ManifestRead manifest = ReadManifest(work.dir.get());
        if (manifest.status == ManifestRead::Status::Invalid) {
            verdict.problem = manifest.message;
            return;
        }
        work.entries = std::move(manifest.entries);
        Listing listing;
        ListFiles(work.dir.get(), listing);
        // A volume of empty folders gets no manifest, as sha256sum refuses an empty one.
        if (manifest.status == ManifestRead::Status::Absent
            && (!listing.regularFiles.empty() || !listing.unreadableFolders.empty())) {
            verdict.problem = manifest.message;
            return;
        }
        listing.regularFiles.erase(std::string(ManifestFileName));
        std::unordered_set<std::string_view> listed;
        for (const ManifestEntry& entry : work.entries) {
            listed.insert(entry.path);
            const auto found = listing.regularFiles.find(entry.path);
            work.sizes.push_back(found != listing.regularFiles.end() ? found->second : -1);
            if (found != listing.regularFiles.end())
                verdict.bytes += found->second;
        }
        verdict.files = static_cast<std::int64_t>(work.entries.size());
        for (const auto& [path, size] : listing.regularFiles)
            if (!listed.contains(path))
                verdict.findings.push_back({ path, FileFault::Extra, {} });
        for (FileFinding& finding : listing.unreadableFolders)
            verdict.findings.push_back(std::move(finding));
        if (options.live) {
            options.live->bytesTotal.fetch_add(verdict.bytes);
            options.live->filesTotal.fetch_add(verdict.files);
        }
    }

    void RunJob(Job& job, Sha256& hasher, const VerifyOptions& options)
    {
        job.ran = true;
        const std::string& path = job.entry->path;
        if (options.live) {
            std::lock_guard lock(options.live->pathMutex);
            options.live->currentPath = job.volume->verdict.folder + "/" + path;
        }
        Fd in = OpenBeneath(
            job.volume->dir.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK, Mounts::Stay);
        struct stat st;
        if (!in.valid()) {
            job.fault = errno == ENOENT || errno == ENOTDIR ? FileFault::Missing
                : errno == ELOOP                            ? FileFault::Changed
                                                            : FileFault::Unreadable;
            if (job.fault == FileFault::Changed)
                job.detail = "a link stands in its place";
            else if (errno == EXDEV)
                job.detail = MountedHereReason;
            else if (job.fault == FileFault::Unreadable)
                job.detail = std::strerror(errno);
            return;
        }
        if (::fstat(in.get(), &st) != 0) {
            job.fault = FileFault::Unreadable;
            job.detail = std::strerror(errno);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            job.fault = FileFault::Changed;
            job.detail = "not a regular file";
            return;
        }
        int error = 0;
        switch (
            HashFromMedium(in.get(), st.st_size, hasher, options, job.prefetched.load(), error)) {
        case HashStatus::Cancelled:
            hasher.finish();
            job.cancelled = true;
            return;
        case HashStatus::Failed:
            hasher.finish();
            job.fault = FileFault::Unreadable;
            job.detail = std::strerror(error);
            return;
        case HashStatus::Done:
            break;
        }
        job.ok = hasher.finish() == job.entry->digest;
    }

    /// Runs ahead of the readers over the small files: drops each one's cached pages and has the
    /// kernel read it anew, so that the readers find it in memory fresh from the medium. Small
    /// files are otherwise one waited-for read each, and two readers keep a disk mostly idle.
    void Prefetch(std::vector<Job>& jobs, const std::atomic<std::size_t>& next,
        const std::atomic<bool>& done, std::mutex& mutex, std::condition_variable& moved,
        const VerifyOptions& options)
    {
        std::size_t ahead = 0;
        while (!done.load() && !Cancelled(options)) {
            const std::size_t taken = next.load();
            ahead = std::max(ahead, taken);
            if (ahead >= jobs.size())
                return;
            if (ahead >= taken + PrefetchFiles) {
                std::unique_lock lock(mutex);
                moved.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
            Job& job = jobs[ahead++];
            if (job.size < 0 || job.size > PrefetchLimit)
                continue;
            const Fd in = OpenBeneath(job.volume->dir.get(), job.entry->path,
                O_RDONLY | O_NOCTTY | O_NONBLOCK, Mounts::Stay);
            struct stat st;
            if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            DropCachedPages(in.get());
            ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_WILLNEED);
            job.prefetched.store(true);
        }
    }

    void RunJobs(std::vector<Job>& jobs, const VerifyOptions& options)
    {
        std::atomic<std::size_t> next { 0 };
        std::atomic<bool> done { false };
        std::mutex mutex;
        std::condition_variable moved;
        auto work = [&] {
            Sha256 hasher;
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                moved.notify_one();
                if (Cancelled(options))
                    return;
                RunJob(jobs[i], hasher, options);
                if (options.live && !jobs[i].cancelled)
                    options.live->filesDone.fetch_add(1, std::memory_order_relaxed);
            }
        };
        const std::size_t threads
            = std::min(static_cast<std::size_t>(std::max(options.threads, 0)), jobs.size());
        if (threads == 0) {
            work();
            return;
        }
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t)
            pool.emplace_back(work);
        std::thread prefetcher;
        if (options.read != MediumRead::Cached)
            prefetcher = std::thread([&] { Prefetch(jobs, next, done, mutex, moved, options); });
        for (std::thread& thread : pool)
            thread.join();
        done = true;
        if (prefetcher.joinable())
            prefetcher.join();
    }

    void Conclude(VolumeWork& work, const std::vector<Job>& jobs)
    {
        VolumeVerdict& verdict = work.verdict;
        for (const Job& job : jobs) {
            if (job.volume != &work)
                continue;
            if (!job.ran || job.cancelled)
                verdict.cancelled = true;
            else if (!job.ok)
                verdict.findings.push_back({ job.entry->path, job.fault, job.detail });
        }
        for (const FileFinding& finding : verdict.findings) {
            switch (finding.fault) {
            case FileFault::Missing:
                ++verdict.missing;
                break;
            case FileFault::Changed:
                ++verdict.changed;
                break;
            case FileFault::Extra:
                ++verdict.extra;
                break;
            case FileFault::Unreadable:
                ++verdict.unreadable;
                break;
            }
        }
        std::sort(verdict.findings.begin(), verdict.findings.end(),
            [](const FileFinding& a, const FileFinding& b) { return a.path < b.path; });
    }

    std::vector<VolumeVerdict> VerifyAll(
        std::vector<VolumeWork>& volumes, const VerifyOptions& options)
    {
        for (VolumeWork& work : volumes)
            if (work.dir.valid() && work.verdict.problem.empty())
                Prepare(work, options);
        std::size_t count = 0;
        for (const VolumeWork& work : volumes)
            count += work.entries.size();
        // Jobs hold an atomic, so they are made in place.
        std::vector<Job> jobs(count);
        auto job = jobs.begin();
        for (VolumeWork& work : volumes)
            for (std::size_t i = 0; i < work.entries.size(); ++i, ++job) {
                job->volume = &work;
                job->entry = &work.entries[i];
                job->size = work.sizes[i];
            }
        RunJobs(jobs, options);
        std::vector<VolumeVerdict> verdicts;
        for (VolumeWork& work : volumes) {
            if (work.verdict.problem.empty())
                Conclude(work, jobs);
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

const char* FileFaultText(FileFault fault)
{
    switch (fault) {
    case FileFault::Missing:
        return "missing";
    case FileFault::Changed:
        return "changed";
    case FileFault::Extra:
        return "extra";
    case FileFault::Unreadable:
        return "unreadable";
    }
    return "changed";
}

bool VolumeVerdict::verified() const
{
    return problem.empty() && !cancelled && missing == 0 && changed == 0 && extra == 0
        && unreadable == 0;
}

std::string VolumeVerdict::resultText() const
{
    if (verified())
        return "Verified";
    std::string text = "Not verified: ";
    if (!problem.empty())
        return text + problem;
    std::string counts;
    const std::pair<std::int64_t, FileFault> parts[]
        = { { missing, FileFault::Missing }, { changed, FileFault::Changed },
              { extra, FileFault::Extra }, { unreadable, FileFault::Unreadable } };
    for (const auto& [count, fault] : parts)
        if (count > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " "
                + FileFaultText(fault);
    if (cancelled)
        counts += counts.empty() ? "cancelled" : ", then cancelled";
    return text + counts;
}

bool VerifyReport::verified() const
{
    return problem.empty() && !cancelled && !volumes.empty()
        && std::all_of(
            volumes.begin(), volumes.end(), [](const VolumeVerdict& v) { return v.verified(); });
}

int VerifyReport::exitCode() const { return verified() ? 0 : 1; }

std::vector<int> NumberedFolders(int destinationDir)
{
    std::vector<int> numbers;
    Fd dir(::openat(destinationDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* stream = dir.valid() ? ::fdopendir(dir.get()) : nullptr;
    if (!stream)
        return numbers;
    dir.release();
    while (const dirent* entry = ::readdir(stream)) {
        const auto number = FolderNumber(entry->d_name);
        struct stat st;
        if (number
            && (entry->d_type == DT_DIR
                || (entry->d_type == DT_UNKNOWN
                    && ::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISDIR(st.st_mode))))
            numbers.push_back(*number);
    }
    ::closedir(stream);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

VolumeVerdict VerifyVolume(int volumeDir, const VerifyOptions& options)
{
    std::vector<VolumeWork> volumes(1);
    volumes[0].dir = Fd(::openat(volumeDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!volumes[0].dir.valid())
        volumes[0].verdict.problem = std::strerror(errno);
    return std::move(VerifyAll(volumes, options).front());
}

PruneOutcome RemoveFilesOutside(int volumeDir, const std::unordered_set<std::string>& keep)
{
    PruneOutcome outcome;
    Listing listing;
    ListFiles(volumeDir, listing);
    outcome.failures = std::move(listing.unreadableFolders);
    std::vector<std::string> doomed = std::move(listing.otherEntries);
    for (auto& [path, size] : listing.regularFiles)
        doomed.push_back(path);
    std::sort(doomed.begin(), doomed.end());
    for (const std::string& path : doomed) {
        if (path == ManifestFileName || keep.contains(path))
            continue;
        const std::size_t slash = path.rfind('/');
        const Fd parent = slash == std::string::npos
            ? Fd(::openat(volumeDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
            : OpenBeneath(volumeDir, path.substr(0, slash), O_RDONLY | O_DIRECTORY, Mounts::Stay);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (parent.valid() && ::unlinkat(parent.get(), name.c_str(), 0) == 0)
            outcome.removed.push_back(path);
        else if (errno != ENOENT)
            outcome.failures.push_back({ path, FileFault::Extra,
                errno == EXDEV || errno == EBUSY ? std::string(MountedHereReason)
                                                 : std::string(std::strerror(errno)) });
    }
    return outcome;
}

VerifyReport VerifyDestination(
    const std::string& destination, const std::vector<int>& volumes, const VerifyOptions& options)
{
    VerifyReport report;
    const Fd dest = OpenDirectoryPath(destination);
    if (!dest.valid()) {
        report.problem = "cannot open " + destination + ": " + std::strerror(errno);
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
        w.dir = Fd(::openat(
            dest.get(), w.verdict.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!w.dir.valid())
            w.verdict.problem = errno == ENOENT ? w.verdict.folder + " is missing"
                                                : w.verdict.folder + ": " + std::strerror(errno);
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
            if (verdict.problem.empty() && verdict.files == 0 && listed[verdict.volume] > 0)
                verdict.problem = std::string(ManifestFileName) + " is missing; the index lists "
                    + std::to_string(listed[verdict.volume])
                    + (listed[verdict.volume] == 1 ? " file" : " files") + " here";
    }
    report.cancelled = std::any_of(report.volumes.begin(), report.volumes.end(),
        [](const VolumeVerdict& v) { return v.cancelled; });
    return report;
}

} // namespace splitmere
