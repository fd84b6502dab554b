// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/beneath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // Opens a path below a directory so that neither a link nor ".." leads out of it. OpenBeneath
    // asks the kernel to enforce this in one openat2 call; where that call is not usable,
    // OpenByParts walks the path one component at a time, opening each with O_NOFOLLOW relative to
    // the one before. Both report failure as an invalid Fd with the reason in errno.
    Fd OpenByParts(int dir, std::string_view relative, int flags, Mounts mounts)
    {
        Fd current;
        int at = dir;
        std::size_t pos = 0;
        for (;;) {
            std::size_t slash = relative.find('/', pos);
            const bool last = slash == std::string_view::npos;
            const std::string part(
                relative.substr(pos, last ? std::string_view::npos : slash - pos));
            pos = last ? relative.size() : slash + 1;
            // Empty and "." parts are skipped, so "a//./b" opens a, then b; a path that ends in
            // one, such as "a/", fails.
            if (part.empty() || part == ".") {
                if (!last)
                    continue;
                errno = ENOENT;
                return Fd();
            }
            if (part == "..") {
                errno = EXDEV;
                return Fd();
            }
            const int partFlags = last ? flags : O_RDONLY | O_DIRECTORY;
            Fd next(::openat(at, part.c_str(), partFlags | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid())
                return Fd();
            if (mounts == Mounts::Stay && !SameMount(dir, next.get())) {
                errno = EXDEV;
                return Fd();
            }
            if (last)
                return next;
            // The assignment closes the parent only now, after the child has been opened from it.
            current = std::move(next);
            at = current.get();
        }
    }

} // namespace

Fd OpenBeneath(int dir, std::string_view relative, int flags, Mounts mounts)
{
    open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS
        | (mounts == Mounts::Stay ? RESOLVE_NO_XDEV : 0);
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd >= 0)
        return Fd(static_cast<int>(fd));
    // Older kernels, sandboxes that refuse the call, and paths longer than one call takes.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == ENAMETOOLONG)
        return OpenByParts(dir, relative, flags, mounts);
    // ELOOP, EXDEV and other errors are the kernel's answer about the path and are returned
    // without a second try.
    return Fd();
}

} // namespace splitmere
