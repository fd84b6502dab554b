// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/folderentries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

int ReadDirectory(int dir, const std::function<void(const char* name, unsigned char type)>& each)
{
    // The stream takes the descriptor it is given, so it gets its own; a duplicate shares the
    // position, hence the rewind.
    const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* stream = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!stream) {
        const int error = errno;
        if (own >= 0)
            ::close(own);
        return error;
    }
    ::rewinddir(stream);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        each(name, entry->d_type);
    }
    ::closedir(stream);
    return error;
}

bool TakeFolderEntry(int dirFd, const char* name, unsigned char type, FolderEntry& entry)
{
    entry.name = name;
    entry.folder = type == DT_DIR;
    entry.size = 0;
    if (entry.folder)
        return true;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.folder = S_ISDIR(st.st_mode);
        entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    } else if (errno == ENOENT) {
        return false;
    }
    return true;
}

bool ReadFolderEntries(int dirFd, std::vector<FolderEntry>& out)
{
    const int error = ReadDirectory(dirFd, [&](const char* name, unsigned char type) {
        FolderEntry entry;
        if (TakeFolderEntry(dirFd, name, type, entry))
            out.push_back(std::move(entry));
    });
    errno = error;
    return error == 0;
}

} // namespace splitmere
