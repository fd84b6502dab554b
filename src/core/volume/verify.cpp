#include "core/volume/verify.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/plan/planner.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "core/volume/volumeindex.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

    HashStatus HashFromMedium(int fd, Sha256& hasher, const VerifyOptions& options, int& error)
    {
        const bool bypass = options.read != MediumRead::Cached;
        // Some file systems (tmpfs, many FUSE ones) refuse O_DIRECT when it is set or at the first
        // read; they are read through the cache with the file's pages dropped instead.
        bool direct = options.read == MediumRead::Direct && SetDirect(fd, true);
        auto stopDirect = [&] {
            SetDirect(fd, false);
            direct = false;
            DropCachedPages(fd);
        };
        if (!direct && bypass)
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
        std::vector<FileFinding> unreadableFolders;
    };

    /// Every regular file below dir with its size; folders are entered but never links.
    void ListFiles(Fd dir, const std::string& prefix, Listing& listing)
    {
        const int fd = dir.get();
        DIR* stream = ::fdopendir(fd);
        if (!stream) {
            listing.unreadableFolders.push_back(
                { prefix, FileFault::Unreadable, std::strerror(errno) });
            return;
        }
        dir.release();
        std::vector<std::string> folders;
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            if (entry->d_type == DT_DIR) {
                folders.emplace_back(name);
            } else if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
                && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISREG(st.st_mode))
                    listing.regularFiles.emplace(prefix + entry->d_name, st.st_size);
                else if (S_ISDIR(st.st_mode))
                    folders.emplace_back(name);
            }
            errno = 0;
        }
        if (errno != 0)
            listing.unreadableFolders.push_back(
                { prefix, FileFault::Unreadable, std::strerror(errno) });
        for (const std::string& name : folders) {
            Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid())
                ListFiles(std::move(sub), prefix + name + "/", listing);
            else
                listing.unreadableFolders.push_back(
                    { prefix + name + "/", FileFault::Unreadable, std::strerror(errno) });
        }
        ::closedir(stream);
    }

    struct VolumeWork
    {
        VolumeVerdict verdict;
        Fd dir;
        std::vector<ManifestEntry> entries;
    };

    struct Job
    {
        VolumeWork* volume = nullptr;
        const ManifestEntry* entry = nullptr;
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
        if (manifest.status != ManifestRead::Status::Read) {
            verdict.problem = manifest.message;
            return;
        }
        work.entries = std::move(manifest.entries);
        Listing listing;
        Fd top(::openat(work.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (top.valid())
            ListFiles(std::move(top), "", listing);
        else
            listing.unreadableFolders.push_back(
                { "", FileFault::Unreadable, std::strerror(errno) });
        listing.regularFiles.erase(std::string(ManifestFileName));
        std::unordered_set<std::string_view> listed;
        for (const ManifestEntry& entry : work.entries) {
            listed.insert(entry.path);
            const auto found = listing.regularFiles.find(entry.path);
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
        Fd in = OpenBeneath(job.volume->dir.get(), path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        if (!in.valid()) {
            job.fault = errno == ENOENT || errno == ENOTDIR ? FileFault::Missing
                : errno == ELOOP                            ? FileFault::Changed
                                                            : FileFault::Unreadable;
            if (job.fault == FileFault::Changed)
                job.detail = "a link stands in its place";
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
        switch (HashFromMedium(in.get(), hasher, options, error)) {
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

    void RunJobs(std::vector<Job>& jobs, const VerifyOptions& options)
    {
        std::atomic<std::size_t> next { 0 };
        auto work = [&] {
            Sha256 hasher;
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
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
        for (std::thread& thread : pool)
            thread.join();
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
        std::vector<Job> jobs;
        for (VolumeWork& work : volumes)
            for (const ManifestEntry& entry : work.entries) {
                Job job;
                job.volume = &work;
                job.entry = &entry;
                jobs.push_back(std::move(job));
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
    if (numbers.empty()) {
        for (int number : NumberedFolders(dest.get()))
            numbers.insert(number);
        const IndexRead index = ReadIndex(dest.get());
        if (index.status == IndexRead::Status::Read)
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
    }
    report.volumes = VerifyAll(work, options);
    report.cancelled = std::any_of(report.volumes.begin(), report.volumes.end(),
        [](const VolumeVerdict& v) { return v.cancelled; });
    return report;
}

} // namespace splitmere
