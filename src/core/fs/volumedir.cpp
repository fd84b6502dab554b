// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/volumedir.h"

#include "core/model/folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

DestinationDir DestinationDir::Open(std::string path)
{
    DestinationDir opened { OpenDirectoryPath(path), 0, std::move(path) };
    opened.error = opened.dir.valid() ? 0 : errno;
    return opened;
}

VolumeDir VolumeDir::Open(int destinationDir, std::int64_t folder)
{
    // A medium may be mounted as the numbered folder itself: its own mount is the boundary that
    // open() and remove() keep to.
    return VolumeDir(Fd(::openat(destinationDir, FolderLabel(folder).c_str(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

VolumeDir VolumeDir::OpenOrMake(int destinationDir, std::int64_t folder, mode_t mode, bool* made)
{
    return VolumeDir(OpenOrMakeDirectory(destinationDir, FolderLabel(folder), mode, made));
}

Fd VolumeDir::open(std::string_view relative, int flags) const
{
    return OpenBeneath(m_dir.get(), relative, flags, Mounts::Stay);
}

RemoveOutcome VolumeDir::remove(std::string_view relative) const
{
    RemoveOutcome done { true, {} };
    auto failed = [](int error) { return RemoveOutcome { false, std::strerror(error) }; };
    Fd current(::fcntl(m_dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return failed(errno);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', pos);
        const bool last = slash == std::string_view::npos;
        const std::string part(relative.substr(pos, last ? std::string_view::npos : slash - pos));
        pos = last ? relative.size() : slash + 1;
        if (part.empty() || part == "." || part == "..")
            return { false, "the path leaves its folder" };
        if (last) {
            if (::unlinkat(current.get(), part.c_str(), 0) == 0 || errno == ENOENT)
                return done;
            // A file bind-mounted there cannot be unlinked, and is not ours to touch.
            return errno == EBUSY ? RemoveOutcome { false, std::string(MountedHereReason) }
                                  : failed(errno);
        }
        Fd next(
            ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ENOENT)
                return done;
            if (errno != ELOOP && errno != ENOTDIR)
                return failed(errno);
            // A link (or a file) where a folder should be goes itself: what it leads to is
            // outside the volume and stays as it is.
            struct stat st;
            if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? done : failed(errno);
            if (S_ISDIR(st.st_mode))
                return failed(ENOTDIR);
            if (::unlinkat(current.get(), part.c_str(), 0) == 0 || errno == ENOENT)
                return done;
            return failed(errno);
        }
        if (!SameMount(m_dir.get(), next.get()))
            return { false, std::string(MountedHereReason) };
        current = std::move(next);
    }
}

} // namespace splitmere
