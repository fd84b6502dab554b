// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace splitmere::test;

namespace {

/// Folders a/ to d/ below dir/src, each holding one file of these sizes.
std::string MakeSource(const TempDir& dir, std::initializer_list<std::size_t> sizes)
{
    const std::string src = dir / "src";
    char name = 'a';
    for (const std::size_t bytes : sizes) {
        const std::string folder = src + "/" + name++;
        MakeDirs(folder);
        WriteFile(folder + "/f", std::string(bytes, 'x'));
    }
    return src;
}

/// The script form's first lines for a source without files of its own.
std::string TsvHead(int estimate)
{
    return "Est No. Dirs:" + std::to_string(estimate)
        + "\nDirectory\tTotal Size\tAllocated Directory\tSize (bytes)\n"
          "%SEARCHROOTDIR%\t0 Bytes\tDirectory 1\t0\n";
}

TEST(CliKeepOrder, FillsTheFoldersInListingOrderAndSaysWhatItCosts)
{
    // First-fit packs these into two 1 MB volumes by putting c/ back beside a/, the listing order
    // into three.
    TempDir dir;
    const std::string src = MakeSource(dir, { 600000, 600000, 300000, 300000 });
    struct Case
    {
        const char* options;
        const char* rows; // after the root files and a/
        const char* err;
    };
    const Case cases[] = {
        { "",
            "c/\t293.0 KB\tDirectory 1\t300000\n"
            "b/\t585.9 KB\tDirectory 2\t600000\n"
            "d/\t293.0 KB\tDirectory 2\t300000\n",
            "" },
        // The cost goes beside the table, which keeps its form.
        { " --keep-order",
            "b/\t585.9 KB\tDirectory 2\t600000\n"
            "c/\t293.0 KB\tDirectory 2\t300000\n"
            "d/\t293.0 KB\tDirectory 3\t300000\n",
            "Keeping the order takes 1 more folder than the plan would\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ShellOutcome o = RunCli("plan " + Quoted(src) + " --size 1 --tsv" + c.options);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, TsvHead(2) + "a/\t585.9 KB\tDirectory 1\t600000\n" + c.rows);
        EXPECT_EQ(o.err, c.err);
    }

    // Nothing is said when the order costs nothing.
    const ShellOutcome free = RunCli("plan " + Quoted(src) + " --size 2 --keep-order");
    EXPECT_EQ(free.exitCode, 0) << free.err;
    EXPECT_EQ(free.err, "");

    const std::string dest = dir / "out";
    const ShellOutcome copied
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --size 1 --keep-order");
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.err, "Keeping the order takes 1 more folder than the plan would\n");
    EXPECT_TRUE(Exists(dest + "/Directory 2/c/f"));
    EXPECT_TRUE(Exists(dest + "/Directory 3/d/f"));

    EXPECT_EQ(RunCli("survey " + Quoted(src) + " --keep-order").exitCode, 2);
}

TEST(CliBalance, SpreadsTheGroupsAndGivesTheFills)
{
    // First-fit fills Directory 1 to 1,000,000 bytes and leaves 500,000 for Directory 2.
    TempDir dir;
    const std::string src = MakeSource(dir, { 700000, 300000, 300000, 200000 });
    const ShellOutcome o = RunCli("plan " + Quoted(src) + " --size 1 --tsv --balance");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out,
        TsvHead(1)
            + "a/\t683.6 KB\tDirectory 1\t700000\n"
              "b/\t293.0 KB\tDirectory 2\t300000\n"
              "c/\t293.0 KB\tDirectory 2\t300000\n"
              "d/\t195.3 KB\tDirectory 2\t200000\n");
    EXPECT_EQ(o.err, "Fills: 66.7%, 76.2%\n");

    // The two ways to fill the folders do not go together.
    for (const std::string& paths :
        { "plan " + Quoted(src), "copy " + Quoted(src) + " " + Quoted(dir / "out") }) {
        const ShellOutcome both = RunCli(paths + " --balance --keep-order");
        EXPECT_EQ(both.exitCode, 2);
        EXPECT_NE(both.err.find("--keep-order and --balance"), std::string::npos) << both.err;
    }
    EXPECT_FALSE(Exists(dir / "out"));
}

TEST(CliSizes, GivesEachVolumeItsSizeInTurn)
{
    // a/ is too big for the 1 MB first volume and goes to the 2 MB second; c/ and d/ open more
    // 2 MB volumes, the last size repeating.
    TempDir dir;
    const std::string src = MakeSource(dir, { 1500000, 600000, 1500000, 1500000 });
    const ShellOutcome o = RunCli("plan " + Quoted(src) + " --sizes 1MB,2MB --tsv");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // 5.1 million bytes: 1 MiB, then 4,051,424 bytes of the 2 MiB volumes.
    EXPECT_EQ(o.out,
        TsvHead(3)
            + "b/\t585.9 KB\tDirectory 1\t600000\n"
              "a/\t1.43 MB\tDirectory 2\t1500000\n"
              "c/\t1.43 MB\tDirectory 3\t1500000\n"
              "d/\t1.43 MB\tDirectory 4\t1500000\n");
    EXPECT_EQ(o.err, "");

    const std::string dest = dir / "out";
    const ShellOutcome copied
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --sizes 1MB,2MB --manifest");
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_TRUE(Exists(dest + "/Directory 2/a/f"));
    EXPECT_TRUE(Exists(dest + "/Directory 4/d/f"));
    // Another list is another plan.
    const ShellOutcome other
        = RunCli("copy " + Quoted(src) + " " + Quoted(dest) + " --sizes 1MB,3MB --manifest");
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_NE(other.err.find("sizes=1MB,3MB here"), std::string::npos) << other.err;

    struct Case
    {
        const char* options;
        const char* err; // a part of the message
    };
    const Case refused[] = {
        { " --sizes 1MB,2MB --size 2", "leave out --size and --unit" },
        { " --sizes 1MB,2MB --unit GB", "leave out --size and --unit" },
        { " --sizes 1MB,2MB --balance", "--balance spreads over volumes of one size" },
        { " --sizes 1MB,dvd --medium fat32", "names the disc dvd, which --medium fat32 is not" },
        { " --sizes 1MB,,2MB", "--sizes: an empty entry" },
        { " --sizes 2", "--sizes: \"2\" has no unit" },
        { " --sizes ''", "--sizes needs sizes" },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.options);
        const ShellOutcome bad = RunCli("plan " + Quoted(src) + c.options);
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find(c.err), std::string::npos) << bad.err;
    }
    // A disc in the list needs no --medium, or a disc one.
    EXPECT_EQ(RunCli("plan " + Quoted(src) + " --sizes 1MB,dvd --medium bd-25").exitCode, 0);
}

} // namespace
