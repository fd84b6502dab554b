// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copymetadata.h"

#include "core/copy/copyrowstate.h"
#include "core/copy/treecopy.h"
#include "core/fs/fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace splitmere {

void MakeWritable(int dir)
{
    struct stat st;
    if (::fstat(dir, &st) == 0)
        MakeWritable(dir, st);
}

void MakeWritable(int dir, const struct stat& st)
{
    if ((st.st_mode & 0700) != 0700)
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

    // Refusals by which a target says it cannot keep a mode, an owner or a time (FAT through FUSE
    // answers ENOSYS, vfat EPERM for set-id bits): the data stays, the row gets a warning.
    bool MetadataRefused(int error)
    {
        return error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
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

} // namespace splitmere
