// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/folderentries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

// Lists a folder through a duplicate of the caller's descriptor, taking an entry's kind from
// d_type when that says folder and from fstatat otherwise. Entries are appended, so out keeps what
// it held before. An entry that fstatat fails on stays in the list as a non-folder of size 0,
// unless it is gone.
bool ReadFolderEntries(int dirFd, std::vector<FolderEntry>& out)
{
    // fdopendir takes the descriptor it is given, so it gets its own.
    const int own = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    DIR* dir = fdopendir(own);
    if (!dir) {
        const int error = errno;
        close(own);
        errno = error;
        return false;
    }
    // The duplicate shares its position with dirFd, so without this a second read of the folder
    // would start at the end and find nothing.
    rewinddir(dir);
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart.
        errno = 0;
        const dirent* d = readdir(dir);
        if (!d) {
            ok = errno == 0;
            break;
        }
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        FolderEntry entry;
        entry.name = name;
        if (d->d_type == DT_DIR) {
            entry.folder = true;
        } else {
            struct stat st;
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.folder = S_ISDIR(st.st_mode);
                entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
            } else if (errno == ENOENT) {
                continue; // removed since the folder was read
            }
        }
        out.push_back(std::move(entry));
    }
    const int error = errno;
    closedir(dir);
    errno = error;
    return ok;
}

} // namespace splitmere
