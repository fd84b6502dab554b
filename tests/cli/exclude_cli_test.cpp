// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>

using namespace splitmere::test;

// Runs the same pattern list through survey, plan and copy and compares exact output, so that a
// rule applied by one command and not by another shows up. The second half checks that the
// patterns are part of the plan kept in the index, and that bad pattern input is refused.
TEST(CliExclude, PatternsFromAFileLeaveEntriesOutOfEveryCommand)
{
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out", list = dir / "patterns";
    Put(src + "/a/keep", "aaaa");
    Put(src + "/a/cache/c", std::string(1500, 'c'));
    Put(src + "/old file.bak", "bb");
    Put(src + "/b/x.bak", "b");
    // CRLF line ends, a comment, a blank line; the shell never sees the patterns.
    WriteFile(list, "# build leftovers\r\n*.bak\r\n\r\ncache/\r\n");
    const std::string from = " --exclude-from " + Quoted(list);

    struct Case
    {
        std::string arguments;
        std::string out;
    };
    // The four files hold 4 + 1500 + 2 + 1 = 1,507 bytes. The list removes 1,503 of them and the
    // folder a/cache, leaving a and b. The pattern '/a/' removes a with its 1,504 bytes and keeps
    // the two .bak files, 3 bytes. In the plan b/ stays as an empty row, since only its file
    // matched.
    const Case cases[] = {
        { "survey " + Quoted(src), "Directories: 3\nFiles: 4\nTotal Size: 1.5 KB\n" },
        { "survey " + Quoted(src) + from,
            "Directories: 2\nFiles: 1\nTotal Size: 4 Bytes\nLeft out: 3 files, 1.5 KB\n" },
        { "survey " + Quoted(src) + " --exclude '/a/'",
            "Directories: 1\nFiles: 2\nTotal Size: 3 Bytes\nLeft out: 2 files, 1.5 KB\n" },
        { "plan --tsv " + Quoted(src) + from,
            "Est No. Dirs:0\nDirectory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
            "%SEARCHROOTDIR%\t0 Bytes\tDirectory 1\t0\na/\t4 Bytes\tDirectory 1\t4\n"
            "b/\t0 Bytes\tDirectory 1\t0\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ShellOutcome o = RunCli(c.arguments);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
    }

    const ShellOutcome copied = RunCli("copy --manifest " + Quoted(src) + " " + Quoted(out) + from);
    EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_EQ(ReadFile(out + "/Directory 1/a/keep"), "aaaa");
    // The first entry is a folder: it must be absent altogether, not merely empty.
    for (const char* gone : { "/a/cache", "/old file.bak", "/b/x.bak" })
        EXPECT_FALSE(Exists(out + "/Directory 1" + gone)) << gone;
    // The index holds the patterns: others make another plan.
    const ShellOutcome other
        = RunCli("copy --manifest " + Quoted(src) + " " + Quoted(out) + " --exclude '*.bak'");
    EXPECT_EQ(other.exitCode, 2);
    // Just two patterns are listed for the index, without carriage returns, which shows that the
    // comment and the blank line were dropped on reading.
    EXPECT_NE(other.err.find("left out \"*.bak\" here, \"*.bak\" \"cache/\" in the index"),
        std::string::npos)
        << other.err;
    EXPECT_EQ(RunCli("copy --manifest " + Quoted(src) + " " + Quoted(out) + from).exitCode, 0);

    const ShellOutcome missing
        = RunCli("survey " + Quoted(src) + " --exclude-from " + Quoted(dir / "none"));
    // An unreadable list stops the command; going on would count everything the user meant to
    // leave out.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the patterns in"), std::string::npos) << missing.err;
    // As the last word, --exclude has no value to take, which is a usage error.
    EXPECT_EQ(RunCli("plan " + Quoted(src) + " --exclude").exitCode, 2);
}
