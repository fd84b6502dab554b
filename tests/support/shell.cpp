// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/shell.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace splitmere::test {

namespace {

    /// A new empty file of this process's own in the temporary folder.
    std::string MakeScratchFile()
    {
        // An empty variable is treated like a missing one.
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/splitmere-shell-XXXXXX";
        // mkstemp both picks the name and creates the file, so no two calls can get the same one.
        // Only the name is needed afterwards; the shell opens the file again for its redirection.
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            throw std::runtime_error("cannot make a scratch file in " + path);
        ::close(fd);
        return path;
    }

    // Reads the file as raw bytes and removes it, so each scratch file can be taken once. A file
    // that does not open gives an empty string.
    std::string TakeFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        ::unlink(path.c_str());
        return text;
    }

} // namespace

ShellOutcome RunShell(const std::string& command)
{
    const std::string out = MakeScratchFile(), err = MakeScratchFile();
    // The braces take a list's every command into the redirections, not only its last.
    const std::string line
        = "{ " + command + "\n} >" + Quoted(out) + " 2>" + Quoted(err) + " </dev/null";
    const int status = std::system(line.c_str());
    ShellOutcome outcome;
    outcome.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = TakeFile(out);
    outcome.err = TakeFile(err);
    return outcome;
}

std::string Quoted(const std::string& text)
{
    // Appending rather than "'" + text, which trips GCC 12's false -Wrestrict.
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

ShellOutcome RunCli(const std::string& arguments, const std::string& runner)
{
    return RunShell("LC_ALL=C " + runner + SPLITMERE_CLI " " + arguments);
}

} // namespace splitmere::test
