// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"
#include "support/linkedsource.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace splitmere::test;

namespace {

// Two names are hard links to one file when their inode numbers match on the same file system.
// lstat doesn't follow symbolic links, so a copy made as a symlink would show an inode of its own
// and fail the comparison.
ino_t InodeOf(const std::string& path)
{
    struct stat st
    {
    };
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

} // namespace

TEST(CliHardLinks, PlansEachFileOncePerFolderAndCopiesTheOtherNamesAsLinks)
{
    TempDir dir;
    const std::string src = LinkedSource(dir);
    // Builds the lines shared by all cases. Only the estimate varies; the source's top folder has
    // no files of its own and stays at 0 bytes.
    const auto head = [](const char* estimate) {
        return std::string("Est No. Dirs:") + estimate
            + "\nDirectory\tTotal Size\tAllocated Directory\tSize (bytes)\n%SEARCHROOTDIR%\t0 "
              "Bytes\tDirectory 1\t0\n";
    };
    struct Case
    {
        const char* options;
        const char* estimate; // each file counted once with the option
        const char* rows;
        const char* err;
    };
    // With the option, a drops from 800,000 to 400,000 bytes because its two names are one file. A
    // link can't reach into another numbered folder, so c counts in full in Directory 2; whole, it
    // would bring Directory 1 to 1,100,000, past 1,048,576. At 2 MB it joins b, and the shared
    // 300,000 are counted once, leaving 100,000.
    const Case cases[] = {
        { " --size 1", "1",
            "a/\t781.3 KB\tDirectory 1\t800000\n"
            "b/\t293.0 KB\tDirectory 2\t300000\n"
            "c/\t390.6 KB\tDirectory 2\t400000\n",
            "" },
        { " --size 1 --hard-links", "1",
            "a/\t390.6 KB\tDirectory 1\t400000\n"
            "b/\t293.0 KB\tDirectory 1\t300000\n"
            "c/\t390.6 KB\tDirectory 2\t400000\n",
            "" },
        { " --size 2 --hard-links", "0",
            "a/\t390.6 KB\tDirectory 1\t400000\n"
            "b/\t293.0 KB\tDirectory 1\t300000\n"
            "c/\t97.7 KB\tDirectory 1\t100000\n",
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ShellOutcome o = RunCli("plan " + Quoted(src) + " --tsv" + c.options);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, head(c.estimate) + c.rows);
        EXPECT_EQ(o.err, c.err);
    }
    // FAT takes the option and says that it changes nothing there.
    const ShellOutcome fat
        = RunCli("plan " + Quoted(src) + " --size 2 --medium fat32 --hard-links");
    EXPECT_EQ(fat.exitCode, 0) << fat.err;
    // Comparing with a run that lacks the option proves the plan is untouched; the notice goes to
    // the error stream and the exit code stays 0.
    EXPECT_EQ(fat.out, RunCli("plan " + Quoted(src) + " --size 2 --medium fat32").out);
    EXPECT_EQ(
        fat.err, "FAT and exFAT hold no hard links: every name is copied and counted in full\n");

    const std::string dest = dir / "out";
    // The 2 MB size matters: it puts b and c in one folder, so the link between them can be kept.
    const ShellOutcome copied
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --size 2 --hard-links --manifest");
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(InodeOf(dest + "/Directory 1/a/x"), InodeOf(dest + "/Directory 1/a/x2"));
    // These names come from different source folders, so links must be tracked across a whole
    // numbered folder and not just within one row.
    EXPECT_EQ(InodeOf(dest + "/Directory 1/b/y"), InodeOf(dest + "/Directory 1/c/y"));
    EXPECT_EQ(RunCli("verify " + Quoted(dest)).out, "Directory 1: Verified\n");

    // The index holds the choice: the same copy without it is another plan.
    const ShellOutcome other
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --size 2 --manifest");
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_NE(other.err.find("manifest hard-links in the index"), std::string::npos) << other.err;

    // The option belongs to plan and copy; survey rejects it as a usage error.
    EXPECT_EQ(RunCli("survey " + Quoted(src) + " --hard-links").exitCode, 2);
}
