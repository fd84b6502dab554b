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

/// Runs command under sh with nothing on its input, keeping what it printed on each stream, every
/// part of a list of commands alike. The tests make their own paths, so Quoted is enough to keep
/// the shell out of them.
ShellOutcome RunShell(const std::string& command);

/// text in single quotes.
std::string Quoted(const std::string& text);

/// Runs the command-line companion with these arguments (quoted by the caller) in the C locale,
/// after runner (a command that runs it, with its own arguments; empty: none).
ShellOutcome RunCli(const std::string& arguments, const std::string& runner = "");

} // namespace splitmere::test
