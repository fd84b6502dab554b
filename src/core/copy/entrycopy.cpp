// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/entrycopy.h"

#include "core/copy/copymetadata.h"
#include "core/copy/copyrowstate.h"
#include "core/copy/filecontent.h"
#include "core/copy/treecopy.h"
#include "core/fs/beneath.h"
#include "core/fs/folderentries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>

namespace splitmere {

// Puts single folder entries in place at the destination: file contents, links to an earlier copy,
// symlinks and special files. Whatever must replace an existing entry is first completed under a
// temporary name and then renamed over it by Publish, so a reader sees the old entry or the new
// one. Outcomes go into the CopyRowState: errors through its fail calls, finished entries through
// AddFile, and digests into the row's manifest if it has one. Temporary names join the row's
// prefix to a counter shared by the process. The name test here recognises that pattern, and
// RemoveStaleTemporaries uses it to sweep leftovers while sparing the running prefix.
bool IsCopyTemporary(std::string_view name)
{
    // ".splitmere-" run tag "-" counter: the tag and the counter in hexadecimal, or the tag a
    // decimal pid, so that the leftovers of every run are swept.
    constexpr std::string_view prefix = ".splitmere-";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    // With the prefix gone, "1f3a-2c" has its dash at 4 and goes on; "-2c" (dash at 0), "1f3a" (no
    // dash) and "1f3a-" (nothing after it) are refused.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
        return false;
    // Upper-case digits are refused because the names are printed with lower-case %x formats. The
    // count is needed as well: "1f-2-c" passes the character test but has two dashes.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }) && std::count(name.begin(), name.end(), '-') == 1;
}

namespace {

    constexpr std::string_view ChangedWhileCopiedReason = "it changed while it was copied";

    std::string TempName(const CopyRowState& row)
    {
        // Shared by all copying threads, so no two of them are handed the same number. Relaxed
        // order is enough, since nothing but the number itself passes between threads.
        static std::atomic<unsigned long> counter { 0 };
        char number[24];
        std::snprintf(
            number, sizeof number, "%lx", counter.fetch_add(1, std::memory_order_relaxed));
        return *row.tempPrefix + number;
    }

    /// Puts a finished temporary entry in place of `name`; removes it on failure.
    bool Publish(int dir, const std::string& temp, const std::string& name, bool ok)
    {
        // With ok false the rename is skipped and the temporary is just removed, so callers can
        // pass in the combined result of their earlier steps. The errno kept is then the one in
        // force on entry.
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
            // A missing privilege shows up as ENOENT or EPERM and switches this route off for the
            // whole process. Any other error, EEXIST above all, goes back untouched because
            // CopyRegularFile decides by it.
            if (errno != ENOENT && errno != EPERM)
                return false;
            emptyPathWorks.store(false, std::memory_order_relaxed);
        }
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // AT_SYMLINK_FOLLOW makes linkat link the open file; without it the call would try to link
        // the /proc entry itself, which lies on another file system.
        return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    /// What stands at the destination name: false when it is a folder (conflict) or unknown.
    bool ReplaceableAt(int dir, const std::string& name, struct stat& existing, bool& exists)
    {
        // existing is filled only when exists comes back true. On a false result, exists set means
        // a folder and errno says nothing, so callers report EISDIR; exists unset means errno
        // holds the reason.
        exists = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists)
            return errno == ENOENT;
        return !S_ISDIR(existing.st_mode);
    }

    /// The file's path below its numbered folder.
    std::string ManifestPath(
        const CopyDirNode& dir, const std::string& name, const ManifestSink& sink)
    {
        // sourcePrefix is a length: with 6 and the folder "/data/photos/2020", the file "a.jpg"
        // becomes "photos/2020/a.jpg". A folder path no longer than the prefix gives the bare
        // name, without a leading slash.
        if (dir.srcPath.size() <= sink.sourcePrefix)
            return name;
        return dir.srcPath.substr(sink.sourcePrefix) + '/' + name;
    }

    /// An unnamed file in dir where the target has them (nothing is left by a killed run), else
    /// a temporary name in temp.
    Fd CreateTemporary(int dir, std::string& temp, CopyRowState& row)
    {
        if (row.target->tmpFile.load(std::memory_order_relaxed)) {
            // Mode 0600 keeps the contents private until SetModeAndTimes has run. O_EXCL must stay
            // out here, as with O_TMPFILE it would forbid naming the file later.
            Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            // Only these three errors mean that unnamed files are not to be had. Others, such as a
            // full disk, are returned as an invalid Fd rather than tried again by name.
            if (out.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
                return out;
            row.target->tmpFile.store(false, std::memory_order_relaxed);
        }
        Fd out;
        // O_EXCL refuses a name already taken, and each retry draws a new counter value. A
        // filled-in temp is also how CopyRegularFile knows which way the file was made.
        do {
            temp = TempName(row);
            out = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        } while (!out.valid() && errno == EEXIST);
        return out;
    }

} // namespace

void RecordUnchanged(CopyDirNode& dir, const std::string& name, CopyRowState& row)
{
    // The row must have a manifest; LinkToFirstName checks that before calling.
    const ManifestSink& sink = *row.manifest;
    std::string path = ManifestPath(dir, name, sink);
    if (sink.previous) {
        auto found = sink.previous->find(path);
        if (found != sink.previous->end()) {
            // The earlier digest is taken over without reading the file. The path is moved only
            // here, after the lookup that needed it.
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

void CopyRegularFile(CopyDirNode& dir, const std::string& name, Fd in, bool replace,
    CopyRowState& row, FileHasher* hasher)
{
    if (row.cancelled()) {
        row.fail();
        return;
    }
    UpdateCurrentPath(row, dir.srcPath, name);
    struct stat st;
    // The open descriptor is examined, not the name, so st describes the very file whose bytes are
    // read even if the name changes hands.
    if (!in.valid() || ::fstat(in.get(), &st) != 0) {
        row.fail(dir.srcPath, name);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        row.failWith(dir.srcPath, name, ChangedWhileCopiedReason);
        return;
    }
    // The size is claimed before anything is created at the destination, so a refusal leaves
    // nothing to clean up.
    if (!row.claim(st.st_size, dir.srcPath, name))
        return;
    row.writing(st.st_size);
    std::string temp;
    Fd out = CreateTemporary(dir.dst.get(), temp, row);
    if (!out.valid()) {
        row.fail(dir.srcPath, name);
        return;
    }
    // Without a manifest the hasher stays out, which lets CopyContent use copy_file_range instead
    // of passing the bytes through memory.
    FileHasher* hash = row.manifest ? hasher : nullptr;
    if (hash)
        hash->begin();
    // The order matters: writing would alter the modification time, and a change of owner can
    // clear set-user-ID bits, so mode and times come last. The final check keeps a copy cancelled
    // meanwhile from being published.
    bool ok = CopyContent(in.get(), out.get(), st, row, hash)
        && SetOwner(out.get(), nullptr, st, 0, row) && SetModeAndTimes(out.get(), st, row)
        && !row.cancelled();
    if (temp.empty()) {
        // Unnamed: it appears under its name only when whole. Where a name is taken, it goes
        // in under a temporary name and replaces the old entry in one step.
        if (ok) {
            bool linked = !replace && LinkUnnamed(out.get(), dir.dst.get(), name);
            // replace is tested first because no link was tried then and errno means nothing.
            // EEXIST without replace means that something took the name in the meantime.
            if (!linked && (replace || errno == EEXIST)) {
                temp = TempName(row);
                linked = LinkUnnamed(out.get(), dir.dst.get(), temp)
                    && Publish(dir.dst.get(), temp, name, true);
            }
            ok = linked;
        }
        // A close can still report a failed write, and by then the file has its name, so that name
        // is removed. When ok is already false the name may belong to an older entry, which must
        // stay.
        if (::close(out.release()) != 0 && ok) {
            ::unlinkat(dir.dst.get(), name.c_str(), 0);
            ok = false;
        }
    } else {
        // The close stands first so that it runs even after an earlier failure.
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
        // The pieces already handed over must be ended without a digest, or they would count as an
        // unfinished file.
        if (hash)
            hash->drop();
        row.fail(dir.srcPath, name);
        return;
    }
    // The digest is added once the hasher is through the file; the row ends after that.
    if (hash)
        hash->keep(*row.manifest->builder, ManifestPath(dir, name, *row.manifest));
    AddFile(row);
}

LinkOutcome LinkToFirstName(CopyDirNode& dir, const std::string& name, std::string_view firstPath,
    int volumeDir, CopyRowState& row)
{
    if (row.cancelled()) {
        row.fail();
        return LinkOutcome::Failed;
    }
    UpdateCurrentPath(row, dir.srcPath, name);
    // "a/b/c.txt" splits at 3 into the folder "a/b" and the name "c.txt"; a path without a slash
    // is looked up in volumeDir itself.
    const std::size_t slash = firstPath.rfind('/');
    Fd firstFolder;
    if (slash != std::string_view::npos) {
        firstFolder = OpenBeneath(
            volumeDir, firstPath.substr(0, slash), O_RDONLY | O_DIRECTORY, Mounts::Stay);
        if (!firstFolder.valid()) {
            if (errno == ENOENT)
                return LinkOutcome::FirstMissing;
            row.fail(dir.srcPath, name);
            return LinkOutcome::Failed;
        }
    }
    const int at = firstFolder.valid() ? firstFolder.get() : volumeDir;
    const std::string firstName(firstPath.substr(slash == std::string_view::npos ? 0 : slash + 1));
    // The first name's own copy may have failed its row.
    struct stat first;
    if (::fstatat(at, firstName.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return LinkOutcome::FirstMissing;
        row.fail(dir.srcPath, name);
        return LinkOutcome::Failed;
    }
    if (!S_ISREG(first.st_mode))
        return LinkOutcome::FirstMissing;
    struct stat existing;
    bool exists = false;
    if (!ReplaceableAt(dir.dst.get(), name, existing, exists)) {
        row.fail(dir.srcPath, name, exists ? EISDIR : errno);
        return LinkOutcome::Failed;
    }
    // Inode numbers are unique only within one file system, hence both fields. The case must be
    // caught here: renaming one link over another link of the same file does nothing and reports
    // success, which would leave the temporary behind.
    const bool already
        = exists && existing.st_dev == first.st_dev && existing.st_ino == first.st_ino;
    if (!already) {
        bool ok = !exists && ::linkat(at, firstName.c_str(), dir.dst.get(), name.c_str(), 0) == 0;
        if (!ok && (exists || errno == EEXIST)) {
            // Something else stands at the name: the link replaces it in one step.
            const std::string temp = TempName(row);
            ok = ::linkat(at, firstName.c_str(), dir.dst.get(), temp.c_str(), 0) == 0
                && Publish(dir.dst.get(), temp, name, true);
        }
        if (!ok) {
            // These errors do not fail the row, as the caller can still write the bytes. Publish
            // preserves errno, so a failed rename is judged here by its own error.
            if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
                return LinkOutcome::Unsupported;
            row.fail(dir.srcPath, name);
            return LinkOutcome::Failed;
        }
    }
    if (row.manifest) {
        if (already) {
            RecordUnchanged(dir, name, row);
        } else {
            // A new link is hashed from the destination, since an earlier digest under this path
            // would belong to whatever stood there before.
            Sha256Digest digest;
            if (!HashFile(dir.dst.get(), name, digest)) {
                row.fail(dir.srcPath, name);
                return LinkOutcome::Failed;
            }
            row.manifest->builder->add(ManifestPath(dir, name, *row.manifest), digest);
        }
    }
    AddFile(row);
    return LinkOutcome::Linked;
}

void CopySymlink(
    CopyDirNode& dir, const std::string& name, const struct stat& st, CopyRowState& row)
{
    // readlinkat does not report truncation, so a full buffer counts as too small. A 9-byte target
    // gets 10 bytes and is accepted at 9; had it grown to 12, the read would fill all 10, and the
    // next try has 20.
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
        // The spare byte exposes a longer old target: it reads as one more than target.size()
        // instead of matching on its beginning.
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
    // AT_SYMLINK_NOFOLLOW applies owner and times to the link itself, not to what it points to.
    bool ok = SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row)
        && KeepMetadata(::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW), row);
    if (!Publish(dir.dst.get(), temp, name, ok))
        row.fail(dir.srcPath, name);
    else
        AddFile(row);
}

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
    // Only the type bits are taken from the source. The umask can cut the mode given here, so the
    // real permissions are set below, after the owner, whose change can clear set-user-ID bits.
    if (::mknodat(dir.dst.get(), temp.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev) != 0) {
        row.fail(dir.srcPath, name);
        return;
    }
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    bool ok = SetOwner(dir.dst.get(), temp.c_str(), st, AT_SYMLINK_NOFOLLOW, row)
        && KeepMetadata(::fchmodat(dir.dst.get(), temp.c_str(), st.st_mode & 07777, 0), row)
        && KeepMetadata(::utimensat(dir.dst.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW), row);
    if (!Publish(dir.dst.get(), temp, name, ok))
        row.fail(dir.srcPath, name);
    else
        AddFile(row);
}

std::vector<std::string> RemoveStaleTemporaries(
    int dstDir, const std::string& ownPrefix, const std::vector<std::string>& sourceNames)
{
    std::vector<std::string> present;
    std::vector<std::string> stale;
    // A folder that cannot be read gives what it gave; writing in it then fails on its own.
    ReadDirectory(dstDir, [&](const char* name, unsigned char type) {
        present.emplace_back(name);
        // Names with ownPrefix may be in use by this run, and a name the source also holds is a
        // real file that happens to look like a temporary. The search through sourceNames comes
        // last, so it runs only for the few names that pass the cheaper tests.
        if (IsCopyTemporary(name) && !present.back().starts_with(ownPrefix) && type != DT_DIR
            && std::find(sourceNames.begin(), sourceNames.end(), present.back())
                == sourceNames.end())
            stale.push_back(present.back());
    });
    // Removal waits until the folder has been read, so the listing is not changed under the
    // reader. The returned list was gathered before, so it still holds the names removed here.
    for (const auto& name : stale)
        ::unlinkat(dstDir, name.c_str(), 0);
    return present;
}

std::string RandomTag()
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy source: the time and pid still tell runs apart in practice.
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The multiplication spreads the nanoseconds over all 64 bits, wrapping harmlessly as
        // unsigned arithmetic does, and the shift puts the pid in the upper half, away from the
        // low bits of the seconds.
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL
            ^ static_cast<std::uint64_t>(now.tv_sec) ^ (std::uint64_t(::getpid()) << 32);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    std::string tag;
    for (unsigned char b : bytes) {
        char hex[3];
        // Two digits for each byte, so 0x0a gives "0a" and the tag is 16 characters long, all of
        // them accepted by IsCopyTemporary.
        std::snprintf(hex, sizeof hex, "%02x", b);
        tag += hex;
    }
    return tag;
}

} // namespace splitmere
