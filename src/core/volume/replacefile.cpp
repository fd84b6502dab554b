// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/replacefile.h"

#include "core/fs/fd.h"
#include "core/fs/folderentries.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace splitmere {

namespace {

    // Replaces a small file's content in one step and reads such files back whole. ReplaceFile
    // first tries PublishUnnamed, whose result steers it: a positive errno ends the attempt, 0
    // leaves only the folder to flush, and -1 leads to a temporary that has a name from the start.
    // On both routes the content is written and flushed before it gets the target's name.
    // RandomTempName and IsReplaceTemporary must agree on the form of the names, since
    // RemoveStaleReplaceTemporaries deletes by that form alone among regular files.
    std::string RandomTempName()
    {
        unsigned long long bits = 0;
        // GRND_NONBLOCK makes the call fail early in boot instead of waiting for entropy. The
        // process id, time and a stack address then do, because a clash is caught by the callers,
        // which try another name on EEXIST.
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
            bits = static_cast<unsigned long long>(::getpid()) << 32 ^ ::time(nullptr)
                ^ reinterpret_cast<std::uintptr_t>(&bits);
        char text[40];
        // Padding to 16 digits keeps the length fixed, as IsReplaceTemporary demands: 255 gives
        // ".splitmere-00000000000000ff", 27 characters.
        std::snprintf(text, sizeof text, ".splitmere-%016llx", bits);
        return text;
    }

    bool WriteAll(int fd, std::string_view content)
    {
        while (!content.empty()) {
            const ssize_t n = ::write(fd, content.data(), content.size());
            if (n < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes makes no progress and sets no errno, so EIO is put there for the
            // callers, which report errno. Going on instead could loop forever.
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                return false;
            }
            // write may take only part: of 10 bytes with 4 taken, the next round offers the
            // remaining 6.
            content.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    /// Gives the unnamed file fd the name `name` in dir.
    bool LinkUnnamed(int fd, int dir, const std::string& name)
    {
        if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        // Other errors are final and stay in errno. EEXIST matters most: linkat never replaces a
        // name, and PublishUnnamed tells a taken name by it.
        if (errno != ENOENT && errno != EPERM)
            return false;
        // Without CAP_DAC_READ_SEARCH the empty path is refused; /proc names the same file.
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // AT_SYMLINK_FOLLOW is needed because the /proc entry is a symbolic link; without it the
        // link itself would be the source, not the open file.
        return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    void RunTestHook(const std::string& temp)
    {
        if (ReplaceFileTestHook)
            ReplaceFileTestHook(temp);
    }

    /// Puts the unnamed file in as name; an error number, 0 when done, -1 where the file system
    /// refuses unnamed files.
    int PublishUnnamed(int dir, const std::string& name, std::string_view content)
    {
        Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        // These errors mean that the kernel or file system may not know O_TMPFILE, so the named
        // route is still worth trying. Real errno values are positive and cannot be mistaken for
        // the -1.
        if (!out.valid())
            return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT
                ? -1
                : errno;
        if (!WriteAll(out.get(), content) || ::fsync(out.get()) != 0)
            return errno;
        // Unnamed until now, so a kill leaves nothing behind; a name only for the rename's moment.
        if (LinkUnnamed(out.get(), dir, name))
            return ::close(out.release()) == 0 ? 0 : errno;
        // The target exists already. Only a rename can replace it, and a rename needs a source
        // name, hence the temporary link below.
        if (errno != EEXIST)
            return errno;
        std::string temp;
        bool linked = false;
        // Only a taken name is worth another try; after eight of them the loop gives up and EEXIST
        // is returned.
        for (int attempt = 0; attempt < 8 && !linked; ++attempt) {
            temp = RandomTempName();
            linked = LinkUnnamed(out.get(), dir, temp);
            if (!linked && errno != EEXIST)
                return errno;
        }
        if (!linked)
            return EEXIST;
        RunTestHook(temp);
        // Closed before the rename, so that an error reported by close leaves the old file in
        // place. release() hands the descriptor over, which keeps Fd from closing it a second
        // time.
        int error = ::close(out.release()) == 0 ? 0 : errno;
        if (error == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
            error = errno;
        // The error was saved first, as this unlink may overwrite errno.
        if (error != 0)
            ::unlinkat(dir, temp.c_str(), 0);
        return error;
    }

} // namespace

void (*ReplaceFileTestHook)(const std::string& temporary) = nullptr;

bool IsReplaceTemporary(std::string_view name)
{
    constexpr std::string_view prefix = ".splitmere-";
    // The prefix has 11 characters, so only names of exactly 27 pass. Upper-case digits fail
    // below, since RandomTempName writes lower case.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 16)
        return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string RemoveStaleReplaceTemporaries(int dir)
{
    // Names are collected first and removed afterwards, so the folder does not change while it is
    // being read.
    std::vector<std::string> stale;
    const int error = ReadDirectory(dir, [&](const char* name, unsigned char) {
        if (IsReplaceTemporary(name))
            stale.emplace_back(name);
    });
    if (error != 0 && stale.empty())
        return std::string("cannot read the folder: ") + std::strerror(error);
    for (const std::string& name : stale) {
        struct stat st;
        // A folder or link that merely has such a name is left alone, and a temporary that
        // vanished in the meantime is no failure.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return "cannot remove " + name + ": " + std::strerror(errno);
    }
    return {};
}

WriteOutcome ReplaceFile(int dir, const std::string& name, std::string_view content)
{
    auto failed = [&](int error) {
        return WriteOutcome { false, "cannot write " + name + ": " + std::strerror(error) };
    };
    const int unnamed = PublishUnnamed(dir, name, content);
    if (unnamed > 0)
        return failed(unnamed);
    // Some file systems cannot flush a folder and answer EINVAL or EROFS; that does not count as a
    // failed write, here or at the end of the named route.
    if (unnamed == 0) {
        // The new name lives in the folder: it reaches the device with the folder's own flush.
        if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
            return failed(errno);
        return { true, {} };
    }
    std::string temp;
    Fd out;
    for (int attempt = 0; attempt < 8 && !out.valid(); ++attempt) {
        temp = RandomTempName();
        // O_EXCL refuses any name already there, even a dangling link, so existing content is
        // never written over.
        out = Fd(::openat(
            dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid() && errno != EEXIST)
            return failed(errno);
    }
    if (!out.valid())
        return failed(EEXIST);
    // Holds the first failure. Each later step except close runs only while it is 0, so a failed
    // write still closes the file, skips the rename and removes the temporary.
    int error = 0;
    if (!WriteAll(out.get(), content) || ::fsync(out.get()) != 0)
        error = errno;
    // close() can be where a network file system reports the failed write.
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error == 0)
        RunTestHook(temp);
    // Both names are in the same folder, so the rename replaces the old file atomically and no
    // reader finds the name absent.
    if (error == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return failed(error);
    }
    // The rename lives in the folder: it reaches the device with the folder's own flush.
    if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
        return failed(errno);
    return { true, {} };
}

WholeFile ReadWholeFile(int dir, const std::string& name)
{
    WholeFile file;
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the
    // S_ISREG test then turns away. With O_NOFOLLOW a link fails to open and is reported as
    // Failed, not Absent.
    Fd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) {
        const bool absent = errno == ENOENT;
        file.status = absent ? WholeFile::Status::Absent : WholeFile::Status::Failed;
        file.message = absent ? "no " + name : name + ": " + std::strerror(errno);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.status = WholeFile::Status::Failed;
        file.message = name + " is not a file";
        return file;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.status = WholeFile::Status::Failed;
            file.message = name + ": " + std::strerror(errno);
            // Drops what was read before the error, so a Failed result never carries part of a
            // file.
            file.text.clear();
            return file;
        }
        // End of the file; an empty file therefore comes back as Read with empty text.
        if (n == 0)
            break;
        file.text.append(buffer, static_cast<std::size_t>(n));
    }
    file.status = WholeFile::Status::Read;
    return file;
}

} // namespace splitmere
