// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/fd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace splitmere {

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Moving an Fd into itself must change nothing: the close below would otherwise leave it
    // holding the number of a closed descriptor.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // release() empties other, so its destructor does not close the descriptor that now
        // belongs here.
        m_fd = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Gives up ownership without closing: the caller must close what it gets, and this Fd is invalid
// afterwards.
int Fd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

Fd OpenDirectoryPath(const std::string& path)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // PATH_MAX counts the terminating NUL, so a path of exactly that length is already too long
    // for one call.
    if (path.size() < PATH_MAX) {
        Fd dir(::open(path.empty() ? "." : path.c_str(), flags));
        if (dir.valid() || errno != ENAMETOOLONG)
            return dir;
    }
    // Too long for one call: walk from the start, one component at a time.
    Fd dir(::open(!path.empty() && path[0] == '/' ? "/" : ".", flags));
    std::size_t pos = 0;
    while (dir.valid() && pos < path.size()) {
        // Empty components are skipped: "/a//b" starts at "/", then opens "a" and "b", and ends
        // with pos at 6, past the size of 5.
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        // openat runs before the assignment closes the old dir, so the parent is still open while
        // its child is looked up.
        if (end > pos)
            dir = Fd(::openat(dir.get(), path.substr(pos, end - pos).c_str(), flags));
        pos = end + 1;
    }
    return dir;
}

namespace {

    // Asks statx first, then fstatat, which gives the device but no mount id. When both fail,
    // known stays false and *folder is not written, so the caller must initialise it.
    MountIdentity MountFrom(int dir, const char* name, int flags, bool* folder)
    {
        MountIdentity identity;
        struct statx st;
        if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &st) == 0) {
            identity.known = true;
            identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
            // The kernel sets this bit only when it filled in the mount id; without it SameMount
            // goes by the device alone.
            identity.hasMount = (st.stx_mask & STATX_MNT_ID) != 0;
            identity.mount = st.stx_mnt_id;
            if (folder)
                *folder = S_ISDIR(st.stx_mode);
            return identity;
        }
        struct stat plain;
        if (::fstatat(dir, name, &plain, flags | AT_SYMLINK_NOFOLLOW) == 0) {
            identity.known = true;
            identity.device = plain.st_dev;
            if (folder)
                *folder = S_ISDIR(plain.st_mode);
        }
        return identity;
    }

} // namespace

MountIdentity MountOf(int fd) { return MountFrom(fd, "", AT_EMPTY_PATH, nullptr); }

// An unknown identity equals nothing, not even another unknown one. With equal devices, mounts 30
// and 41 differ, but 30 and a side without a mount id count as the same.
bool SameMount(const MountIdentity& a, const MountIdentity& b)
{
    return a.known && b.known && a.device == b.device
        && (!a.hasMount || !b.hasMount || a.mount == b.mount);
}

bool IsOtherMountFolder(int dir, const char* name, const MountIdentity& top)
{
    bool folder = false;
    const MountIdentity here = MountFrom(dir, name, AT_NO_AUTOMOUNT, &folder);
    // What cannot be read is left to the walk, which meets it and says so.
    return folder && here.known && top.known && !SameMount(here, top);
}

bool SameMount(int a, int b) { return SameMount(MountOf(a), MountOf(b)); }

Fd OpenOrMakeDirectory(
    int dir, const std::string& name, mode_t mode, bool* made, DirectoryHint hint)
{
    // O_NOFOLLOW: a symlink standing where a folder must go would lead the copy elsewhere.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const auto opened = [&](bool created) {
        if (made)
            *made = created;
        Fd fd(::openat(dir, name.c_str(), flags));
        // A symlink refused by O_NOFOLLOW gets the same error as a file standing there.
        if (!fd.valid() && errno == ELOOP)
            errno = ENOTDIR;
        // Whatever is mounted there belongs to another file system than the one being filled.
        if (fd.valid() && !created
            && !SameMount(hint.dirMount && hint.dirMount->known ? *hint.dirMount : MountOf(dir),
                MountOf(fd.get()))) {
            errno = EXDEV;
            return Fd();
        }
        return fd;
    };
    // Saves the mkdirat when the folder exists. Only ENOENT goes on to make it; any other error is
    // final.
    if (hint.likelyThere) {
        Fd fd = opened(false);
        if (fd.valid() || errno != ENOENT)
            return fd;
    }
    // EEXIST is not a failure yet: opened(false) then finds out whether a real folder on the same
    // mount stands there.
    const bool created = ::mkdirat(dir, name.c_str(), mode) == 0;
    if (!created && errno != EEXIST) {
        if (made)
            *made = false;
        return Fd();
    }
    return opened(created);
}

} // namespace splitmere
