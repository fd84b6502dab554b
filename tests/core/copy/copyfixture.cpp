// SPDX-License-Identifier: GPL-3.0-or-later
#include "copyfixture.h"

#include "core/fs/process.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace splitmere::test {

namespace {

    // The copy tests run in a process set up as the programs set theirs up.
    class ProcessSetUp : public ::testing::Environment
    {
    public:
        void SetUp() override { PrepareProcess(); }
    };
    // The initializer runs before main, so the environment is registered before the tests start.
    // GoogleTest takes ownership of the object, so it must not be deleted here.
    [[maybe_unused]] auto* const processSetUp
        = ::testing::AddGlobalTestEnvironment(new ProcessSetUp);

    // Reads errno, so it has to be called directly after the call that failed.
    [[noreturn]] void Fail(const std::string& what)
    {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    // Lists a folder in sorted order. closedir closes the descriptor it was given, so it gets a
    // duplicate and the caller keeps its own. The two share one read position, so a descriptor can
    // be listed once; callers open a new one for a folder.
    std::vector<std::string> Names(int dir)
    {
        std::vector<std::string> names;
        DIR* stream = ::fdopendir(::dup(dir));
        if (!stream)
            return names;
        while (dirent* entry = ::readdir(stream)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(stream);
        // readdir promises no order, and descriptions of two trees are compared as text.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Empties a folder from the bottom up, since a folder must be empty before it can be removed.
    // Links are removed and not followed, so nothing outside the tree is touched. Failures are
    // passed over.
    void RemoveBelow(int dir)
    {
        for (const auto& name : Names(dir)) {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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

    // Adds one line for an entry and goes down into folders, a folder's own line before its
    // content. An entry that cannot be examined is left out.
    void Describe(int dir, const std::string& prefix, std::vector<std::string>& lines)
    {
        for (const auto& name : Names(dir)) {
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            std::string line = prefix + name;
            char figures[160];
            // The shift leaves the type bits and the mask the permissions: a regular file with
            // st_mode 0100644 prints type=10 mode=644 in octal, and a folder prints type=4.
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
                // Up to 64 bytes are shown as they are, to keep a failed comparison readable.
                // Longer content is given as a std::hash value, which may be compared within one
                // run of the program only.
                line += " size=" + std::to_string(st.st_size) + " data="
                    + (content.size() <= 64 ? content
                                            : std::to_string(std::hash<std::string> {}(content)));
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target);
                // readlinkat adds no terminating zero, so the length comes from n; a failure of -1
                // becomes an empty target.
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
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/splitmere-copy-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so the pattern is the finished path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        Fail("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() { RemoveTree(m_path); }

void RemoveTree(const std::string& path)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the link itself is unlinked and its
    // target left alone. Plain files take the same branch.
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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
    // Starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b". Folders that exist
    // are accepted and keep their mode.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                Fail("mkdir " + part);
        }
    }
}

// The mode is set again after the write, because open narrows it by the umask and ignores it for a
// file that exists. A short write counts as a failure.
void WriteFile(const std::string& path, const std::string& content, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0
        || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        Fail("write " + path);
    ::fchmod(fd, mode);
    ::close(fd);
}

// A file that is missing or cannot be opened reads as empty; use Exists to tell the difference.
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
    // The same moment serves as access and modification time.
    const struct timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    if (::utimensat(AT_FDCWD, path.c_str(), times, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        Fail("utimensat " + path);
}

// Does not follow links, so a dangling one exists too.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Describes what lies below root, not root itself. A root that cannot be opened gives a text of
// its own, so it does not pass for an empty folder.
std::string DescribeTree(const std::string& root)
{
    std::vector<std::string> lines;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return "(missing " + root + ")";
    Describe(dir, "", lines);
    ::close(dir);
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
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
        // Cuts the line back to the path: "a/.splitmere-1 type=10 ..." gives "a/.splitmere-1",
        // whose last part is then tested for the prefix.
        std::string name = line.substr(0, line.find(" type="));
        std::string base
            = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (base.starts_with(".splitmere-"))
            found.push_back(name);
    }
    return found;
}

// Gathers the outcomes as texts by row number and expects no row to be reported twice.
Results Copy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, CopyOptions options)
{
    Results results;
    CopyGroups(rows, source, destination, options, [&](int row, const CopyOutcome& outcome) {
        EXPECT_FALSE(results.count(row)) << "row reported twice";
        results[row] = ResultText(outcome);
    });
    return results;
}

// Gives an empty string on success, so checks can be joined with + and the sum is empty exactly if
// they all hold.
std::string Check(bool condition, const std::string& what) { return condition ? "" : what + "\n"; }

void ExpectChild(const std::string& outcome)
{
    // GTEST_SKIP returns from this function only, so a caller's loop goes on with its next case.
    if (outcome.starts_with("SKIP"))
        GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

// Runs body in a forked process and returns its text through a pipe, so lost privileges, mounts
// and filters end with the child. The child leaves by _exit: it must run neither the remaining
// tests nor the destructors of objects copied by the fork, such as a TempDir that the parent still
// uses.
std::string RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            // An exception must not leave the child's branch, or a second process would go on
            // running the tests.
            result = std::string("exception: ") + e.what();
        }
        // A write may take just part of the text, so it goes on from what was put.
        for (std::size_t put = 0; put < result.size();) {
            ssize_t n = ::write(pipeFds[1], result.data() + put, result.size() - put);
            if (n <= 0)
                break;
            put += n;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    // Reads to the end of the pipe before waiting: a child with more text than the pipe holds
    // would block in write while the parent waited for it. The end comes once no process holds the
    // write end, which is why the parent closed its own.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended abnormally " + std::to_string(status) + " " + result;
    return result;
}

std::string PrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("SKIP: cannot unshare the mount namespace: ") + std::strerror(errno);
    // A new namespace may still pass mounts on to the one it was copied from; making the whole
    // tree private stops that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
    return "";
}

// Makes a 32 MiB image (32768 blocks of 1024 bytes) and mounts it. Both paths stand in single
// quotes and so must not contain one. Call PrivateMounts first, so that the mount stays with the
// child.
std::string MountFatImage(const std::string& imageDir, const std::string& mountPoint)
{
    const std::string image = imageDir + "/fat.img";
    MakeDirs(mountPoint);
    if (std::system(("mkfs.vfat -C '" + image + "' 32768 >/dev/null 2>&1").c_str()) != 0)
        return "SKIP: cannot make a FAT image (mkfs.vfat from dosfstools)";
    if (std::system(("fusefat -o rw+ '" + image + "' '" + mountPoint + "' >/dev/null 2>&1").c_str())
        != 0)
        return "SKIP: cannot mount a FAT image through FUSE (fusefat, /dev/fuse)";
    return "";
}

// Detaches even if something below is still open. The FUSE server inherits the child's end of the
// result pipe, so it has to end before the parent can finish reading.
void UnmountFuse(const std::string& mountPoint) { ::umount2(mountPoint.c_str(), MNT_DETACH); }

// Builds a filter with one block for a call, which returns the chosen error on a match and
// otherwise falls to the next block. It cannot be taken off again, so call this in a child.
std::string RefuseCalls(const std::vector<RefusedCall>& calls)
{
    std::vector<sock_filter> filter;
    for (const RefusedCall& call : calls) {
        // Loaded anew for each call, since an argument check overwrites the accumulator.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // The number of instructions to pass over to reach the next block: just the return, or
        // with an argument check the load, the mask, the comparison and the return. A negative
        // argIndex means that the arguments do not matter.
        const unsigned char skip = call.argIndex < 0 ? 1 : 4;
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, skip));
        if (call.argIndex >= 0) {
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                static_cast<unsigned>(
                    offsetof(seccomp_data, args) + call.argIndex * sizeof(std::uint64_t))));
            filter.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, call.flags));
            // Matches if all bits of flags are set: with flags 6, an argument of 7 matches and 2
            // does not.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.flags, 0, 1));
        }
        filter.push_back(BPF_STMT(
            BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(call.error) & 0xffff)));
    }
    // Reached when no block matched.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program { static_cast<unsigned short>(filter.size()), filter.data() };
    // Without no_new_privs, installing a filter would need privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("SKIP: cannot install a seccomp filter: ") + std::strerror(errno);
    return "";
}

// Reduces the description to regular files, without mode, times and owner: "a type=10 mode=644 ...
// size=4 data=data" becomes "a size=4 data=data". Trees that differ in metadata alone thus compare
// equal.
std::string DescribeContent(const std::string& root)
{
    std::string text;
    std::string all = DescribeTree(root);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        std::size_t size = line.find(" size=");
        if (size != std::string::npos)
            text += line.substr(0, line.find(" type=")) + line.substr(size) + "\n";
    }
    return text;
}

long long TotalFileBytes(const std::string& root)
{
    long long total = 0;
    std::string all = DescribeTree(root);
    // The 6 is the length of " size=", and atoll stops at the space after the number: files of 4
    // and 10 bytes add up to 14.
    for (std::size_t pos = 0; (pos = all.find(" size=", pos)) != std::string::npos; pos += 6)
        total += std::atoll(all.c_str() + pos + 6);
    return total;
}

} // namespace splitmere::test
