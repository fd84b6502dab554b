#include "core/fs/fd.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Fd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

Fd OpenDirectoryPath(const std::string& path)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (path.size() < PATH_MAX) {
        Fd dir(::open(path.empty() ? "." : path.c_str(), flags));
        if (dir.valid() || errno != ENAMETOOLONG)
            return dir;
    }
    // Too long for one call: walk from the start, one component at a time.
    Fd dir(::open(!path.empty() && path[0] == '/' ? "/" : ".", flags));
    std::size_t pos = 0;
    while (dir.valid() && pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            dir = Fd(::openat(dir.get(), path.substr(pos, end - pos).c_str(), flags));
        pos = end + 1;
    }
    return dir;
}

Fd OpenOrMakeDirectory(int dir, const std::string& name, mode_t mode, bool* made)
{
    const bool created = ::mkdirat(dir, name.c_str(), mode) == 0;
    if (made)
        *made = created;
    if (!created && errno != EEXIST)
        return Fd();
    // O_NOFOLLOW: a symlink standing where a folder must go would lead the copy elsewhere.
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno == ELOOP)
        errno = ENOTDIR;
    return fd;
}

} // namespace splitmere
