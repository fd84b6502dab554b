// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace splitmere {

/// Owns one file descriptor.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

/// Opens a folder by a path of any length, one component at a time when it is too long for one
/// call, following symlinks as open() would (the user named that folder). "" is the working
/// folder. Invalid Fd with errno set on failure.
Fd OpenDirectoryPath(const std::string& path);

/// The mount an entry is reached through: its file system (st_dev) and, where the kernel tells
/// it, the mount itself (a bind mount of the same file system shares its st_dev).
struct MountIdentity
{
    bool known = false;
    dev_t device = 0;
    std::uint64_t mount = 0;
    bool hasMount = false;
};

/// The mount of the open file fd; not known when it cannot be read.
MountIdentity MountOf(int fd);

/// True when both are known and name the same mount.
bool SameMount(const MountIdentity& a, const MountIdentity& b);

/// True when b is reached through the same mount as a.
bool SameMount(int a, int b);

/// True when name below dir is a folder on another mount than top (a mount point), told by one
/// statx of the name; false for anything that cannot be read.
bool IsOtherMountFolder(int dir, const char* name, const MountIdentity& top);

/// Why a folder of a volume was not entered nor changed.
inline constexpr std::string_view MountedHereReason = "another file system is mounted here";

/// What the caller of OpenOrMakeDirectory knows already, so that the usual case costs fewest calls.
struct DirectoryHint
{
    bool likelyThere = false; // a re-run finds the folders of the run before
    const MountIdentity* dirMount = nullptr; // the mount of dir, when known
};

/// Opens the real folder `name` below dir, making it with `mode` when missing; anything else
/// standing there (a file, a symlink) is refused with ENOTDIR, a folder on another mount (a mount
/// point) with EXDEV. made tells whether this call made it.
Fd OpenOrMakeDirectory(
    int dir, const std::string& name, mode_t mode, bool* made = nullptr, DirectoryHint hint = {});

} // namespace splitmere
