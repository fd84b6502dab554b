// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace splitmere::test {

namespace {

    // Makes, fills, describes and removes the file trees that tests work on. Removal and
    // description walk a tree through folder descriptors, taking each folder's names from one
    // sorted listing and not following links below the root. The text that Describe writes is also
    // the input of DescribeContent, TotalFileBytes and Leftovers, which search it for " type=" and
    // " size=", so a change of its format must be carried into them. The functions that make
    // things throw through Fail with the text of errno, whereas removal ignores failed system
    // calls.
    [[noreturn]] void Fail(const std::string& what)
    {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    std::vector<std::string> Names(int dir)
    {
        std::vector<std::string> names;
        // closedir closes the descriptor it was given, so the stream gets a duplicate and the
        // caller keeps its own. Both share one read position, which is why a folder is opened
        // afresh for each listing.
        DIR* stream = ::fdopendir(::dup(dir));
        if (!stream)
            return names;
        while (dirent* entry = ::readdir(stream)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(stream);
        // readdir gives no particular order; sorting makes descriptions of equal trees comparable
        // as text.
        std::sort(names.begin(), names.end());
        return names;
    }

    int OpenFolderBelow(int dir, const std::string& name)
    {
        return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Empties the folder but leaves the folder itself to the caller. The names are collected
    // before anything is deleted, so deletions cannot disturb the listing.
    void RemoveBelow(int dir)
    {
        for (const auto& name : Names(dir)) {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // A case may have closed the folder to its owner.
                if ((st.st_mode & 0700) != 0700)
                    ::fchmodat(dir, name.c_str(), (st.st_mode & 07777) | 0700, 0);
                const int child = OpenFolderBelow(dir, name);
                // A folder that cannot be opened is still passed to unlinkat below, which succeeds
                // if it is empty.
                if (child >= 0) {
                    RemoveBelow(child);
                    ::close(child);
                }
                ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            } else {
                ::unlinkat(dir, name.c_str(), 0);
            }
        }
    }

    // Adds one line per entry, a folder's line before those of its contents. The prefix grows on
    // the way down, so names are relative to the root, such as "a/b".
    void Describe(int dir, const std::string& prefix, std::vector<std::string>& lines)
    {
        for (const auto& name : Names(dir)) {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            std::string line = prefix + name;
            char figures[160];
            // The type is the top bits of st_mode in octal: 10 for a regular file, 4 for a folder,
            // 12 for a symbolic link.
            std::snprintf(figures, sizeof figures,
                " type=%o mode=%o mtime=%lld.%09ld uid=%d gid=%d", st.st_mode >> 12,
                st.st_mode & 07777, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                st.st_uid, st.st_gid);
            line += figures;
            if (S_ISREG(st.st_mode)) {
                std::string content;
                int fd = ::openat(dir, name.c_str(), O_RDONLY);
                char buffer[65536];
                for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    content.append(buffer, n);
                ::close(fd);
                // Content of up to 64 bytes stands in the line as it is; longer content is
                // replaced by its hash, which keeps lines short but still shows a difference.
                line += " size=" + std::to_string(st.st_size) + " data="
                    + (content.size() <= 64 ? content
                                            : std::to_string(std::hash<std::string> {}(content)));
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target);
                // readlinkat returns -1 on failure, and the lower bound of 0 turns that into an
                // empty target. It adds no terminating null, so the length has to be passed.
                line += " target=" + std::string(target, std::max<ssize_t>(n, 0));
            } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                line += " rdev=" + std::to_string(st.st_rdev);
            }
            if (S_ISDIR(st.st_mode)) {
                lines.push_back(line);
                int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (child >= 0) {
                    Describe(child, prefix + name + "/", lines);
                    ::close(child);
                }
            } else {
                lines.push_back(line);
            }
        }
    }

} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/splitmere-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the pattern holds the real path afterwards. The
    // folder is created with mode 0700.
    if (!::mkdtemp(pattern.data()))
        Fail("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() { RemoveTree(m_path); }

void RemoveTree(const std::string& path)
{
    struct stat st;
    // Listing and deleting need the owner's read, write and search bits: a folder left at 0500
    // becomes 0700 first. lstat keeps a link from having its target's mode changed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0700) != 0700)
        ::chmod(path.c_str(), (st.st_mode & 07777) | 0700);
    // O_NOFOLLOW makes the open fail for a symbolic link, so the other branch removes the link and
    // leaves its target alone. Plain files take that branch too.
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        RemoveBelow(dir);
        ::close(dir);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void MakeDirs(const std::string& path, mode_t mode)
{
    // Starting at 1 skips a leading slash. "/a/b" makes "/a" at position 2 and "/a/b" at the end;
    // an empty path makes nothing.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                Fail("mkdir " + part);
        }
    }
}

// The mode given to open is narrowed by the umask and ignored for an existing file, so fchmod sets
// it exactly afterwards.
void WriteFile(const std::string& path, const std::string& content, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0
        || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        Fail("write " + path);
    ::fchmod(fd, mode);
    ::close(fd);
}

void Put(const std::string& path, const std::string& content)
{
    // The path needs a slash, as the part before the last one is made into folders. For "/f" that
    // part is empty and nothing is made.
    MakeDirs(path.substr(0, path.rfind('/')));
    WriteFile(path, content);
}

void MakeFile(const std::string& path, std::int64_t size, bool dense)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot make " + path);
    bool ok = true;
    if (dense) {
        std::string block(65536, 'x');
        for (std::int64_t done = 0; ok && done < size;) {
            // The last piece may be shorter: 100000 bytes are written as 65536 and then 34464.
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
            block[0] = static_cast<char>(done * 31 + size);
            ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
            done += static_cast<std::int64_t>(n);
        }
    } else {
        // Extends the empty file without writing data, so it reads as zeros and, where the file
        // system supports holes, takes up almost no space.
        ok = ::ftruncate(fd, size) == 0;
    }
    ::close(fd);
    if (!ok)
        Fail("cannot fill " + path);
}

// A file that cannot be opened gives the same empty string as an empty file; use Exists to tell
// them apart.
std::string ReadFile(const std::string& path)
{
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, n);
    ::close(fd);
    return content;
}

void SetMtime(const std::string& path, long long seconds, long nanoseconds, bool followLink)
{
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    const struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    if (::utimensat(AT_FDCWD, path.c_str(), times, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        Fail("utimensat " + path);
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string DescribeTree(const std::string& root)
{
    std::vector<std::string> lines;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    // An empty folder gives an empty text, so a missing root needs a text of its own to differ
    // from it.
    if (dir < 0)
        return "(missing " + root + ")";
    Describe(dir, "", lines);
    ::close(dir);
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

std::string DescribeContent(const std::string& root)
{
    std::string text;
    std::string all = DescribeTree(root);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        std::size_t size = line.find(" size=");
        // Keeps the name and everything from the size on, dropping mode, times and owner: "a/b
        // type=10 mode=644 ... size=3 data=abc" becomes "a/b size=3 data=abc". Lines without a
        // size, such as those of folders, are left out.
        if (size != std::string::npos)
            text += line.substr(0, line.find(" type=")) + line.substr(size) + "\n";
    }
    return text;
}

long long TotalFileBytes(const std::string& root)
{
    long long total = 0;
    std::string all = DescribeTree(root);
    // The 6 is the length of " size="; atoll stops at the space after the digits. The sizes are
    // file lengths, so a sparse file counts in full.
    for (std::size_t pos = 0; (pos = all.find(" size=", pos)) != std::string::npos; pos += 6)
        total += std::atoll(all.c_str() + pos + 6);
    return total;
}

std::vector<std::string> Leftovers(const std::string& root)
{
    std::vector<std::string> found;
    std::vector<std::string> lines;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return found;
    Describe(dir, "", lines);
    ::close(dir);
    for (const auto& line : lines) {
        std::string name = line.substr(0, line.find(" type="));
        std::string base
            = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        // Tests the last path component only: "a/.splitmere-1" is reported with its whole relative
        // name, but an ordinary file inside a folder of such a name is not.
        if (base.starts_with(".splitmere-"))
            found.push_back(name);
    }
    return found;
}

} // namespace splitmere::test
