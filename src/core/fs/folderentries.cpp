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
    // Read straight through dir: a stream needs a descriptor of its own, whose duplicate shares
    // dir's position all the same, and three more calls to make and end it (a re-run reads every
    // folder of both trees, so they count).
    if (::lseek(dir, 0, SEEK_SET) < 0)
        return errno;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            each(name, entry->d_type);
        }
    }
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
