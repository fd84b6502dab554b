// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Forked children for the cases that change what a process may do: mounts of its own, another
// user, refused system calls, a bounded run time, a kill.

#include <functional>
#include <string>
#include <vector>

namespace splitmere::test {

/// "" when condition holds, else what failed on a line of its own: a child's cases add these up.
std::string Check(bool condition, const std::string& what);

/// Runs body in a forked child (so it may change mounts or drop privileges) and returns what it
/// returned: empty for success, "SKIP: why" when the test cannot run here, otherwise the fault.
/// With seconds, the child is ended by SIGALRM once they have passed, and that is a fault.
std::string RunInChild(const std::function<std::string()>& body, unsigned seconds = 0);

/// Runs body in a forked child that then exits with 0, and returns its wait status: for the
/// cases that kill their child on the way.
int ChildStatus(const std::function<void()>& body);

/// A mount namespace of this process's own, so that what it mounts vanishes with it: "" or
/// "SKIP: why".
std::string PrivateMounts();

/// Gives up root for good, as user nobody: "" or "SKIP: why".
std::string BecomeNobody();

/// A system call this process answers with an error from now on (seccomp), all of its calls or
/// only those whose argument argIndex has every bit of flags set.
struct RefusedCall
{
    long number;
    int error;
    int argIndex = -1;
    unsigned flags = 0;
};
/// "" or "SKIP: why".
std::string RefuseCalls(const std::vector<RefusedCall>& calls);

} // namespace splitmere::test
