// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/child.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace splitmere::test {

// Runs test code in forked children and lets that code restrict its own process. RunInChild brings
// the body's text back through a pipe, while ChildStatus brings back just the raw wait status.
// PrivateMounts, BecomeNobody and RefuseCalls change the calling process lastingly, so they belong
// inside a child's body, which can return their "SKIP: ..." text unchanged.
std::string Check(bool condition, const std::string& what) { return condition ? "" : what + "\n"; }

std::string RunInChild(const std::function<std::string()>& body, unsigned seconds)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The default action of SIGALRM ends the child, so its raw wait status is 14 on Linux and
        // the parent reports an abnormal end.
        if (seconds > 0)
            ::alarm(seconds);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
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
    // Reading to end-of-file comes before waitpid, since a child with more text than the pipe
    // holds would block in write while the parent waited for it. It ends only because the parent
    // has closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended abnormally " + std::to_string(status) + " " + result;
    return result;
}

int ChildStatus(const std::function<void()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string PrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("SKIP: cannot unshare the mount namespace: ") + std::strerror(errno);
    // A new namespace keeps the propagation type of its mounts, so without this step a shared
    // mount would pass changes back to the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
    return "";
}

std::string BecomeNobody()
{
    const passwd* user = ::getpwnam("nobody");
    if (!user)
        return "SKIP: there is no user nobody";
    // The user goes last: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
        return std::string("SKIP: cannot become nobody: ") + std::strerror(errno);
    return "";
}

std::string RefuseCalls(const std::vector<RefusedCall>& calls)
{
    std::vector<sock_filter> filter;
    for (const RefusedCall& call : calls) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // Counts the instructions to jump over when the number differs: 1 for the return alone, 4
        // for load, mask, compare and return. Adding an instruction to a block means changing
        // this.
        const unsigned char skip = call.argIndex < 0 ? 1 : 4;
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, skip));
        if (call.argIndex >= 0) {
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                static_cast<unsigned>(
                    offsetof(seccomp_data, args) + call.argIndex * sizeof(std::uint64_t))));
            filter.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, call.flags));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.flags, 0, 1));
        }
        filter.push_back(BPF_STMT(
            BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(call.error) & 0xffff)));
    }
    // Reached when no block has matched. An earlier match returns at once, so the first matching
    // entry decides.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program { static_cast<unsigned short>(filter.size()), filter.data() };
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("SKIP: cannot install a seccomp filter: ") + std::strerror(errno);
    return "";
}

} // namespace splitmere::test
