// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs a command the way a user types it, for the tests that check the command line from outside.

#include <string>

namespace splitmere::test {

struct ShellOutcome
{
    int exitCode = -1; // -1: killed by a signal, or no shell to be had
    std::string out;
    std::string err;
};

/// Runs command under sh with nothing on its input, keeping what it printed on each stream. The
/// tests make their own paths, so single quotes around them are enough to keep the shell out.
ShellOutcome RunShell(const std::string& command);

} // namespace splitmere::test
