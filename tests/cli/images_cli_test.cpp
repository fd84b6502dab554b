// SPDX-License-Identifier: GPL-3.0-or-later
// copy --images and verify of the images, from outside, as a script runs them.
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>

using namespace splitmere::test;

// Runs the command-line program through a shell on small throwaway trees and compares its exit
// codes, its printed text and the images it leaves. The first test is one long script: a copy, its
// verification, a refused second plan, a labelled copy and a name that needs --force, each step
// working on the tree or images the steps before it left, so their order matters. The second test
// lists an image with an outside tool to show that excluded paths are absent from it.
TEST(CliImages, WritesVerifiesAndWarnsOfNamesAsAScriptSeesIt)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    // 5 MiB and 4 MiB make 9 MiB, more than --size 8 holds, while each folder fits alone; so the
    // plan needs two images.
    WriteFile(src + "/a/one", std::string(5 << 20, 'a'));
    WriteFile(src + "/b/two", std::string(4 << 20, 'b'));
    const std::string source = Quoted(src);
    const std::string dest = dir / "out";

    const ShellOutcome written
        = RunCli("copy " + source + " " + Quoted(dest) + " --medium dvd --size 8 --images");
    EXPECT_EQ(written.exitCode, 0) << written.err;
    // The whole output is compared, which fixes the order of the lines too: the source folder
    // itself comes first, though it has no files of its own.
    EXPECT_EQ(written.out,
        "Directory Copied " + src + " to " + dest
            + "/Directory 1.iso\n"
              "Directory Copied "
            + src + "/a to " + dest
            + "/Directory 1.iso/a\n"
              "Directory Copied "
            + src + "/b to " + dest + "/Directory 2.iso/b\n");
    EXPECT_TRUE(Exists(dest + "/Directory 1.iso"));
    EXPECT_FALSE(Exists(dest + "/Directory 1"));
    const ShellOutcome verified = RunCli("verify " + Quoted(dest));
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "Directory 1.iso: Verified\nDirectory 2.iso: Verified\n");
    EXPECT_EQ(RunCli("verify --volume 2 " + Quoted(dest)).out, "Directory 2.iso: Verified\n");

    // Another plan in the same place is refused as for folders; the label names the volumes.
    const ShellOutcome replanned
        = RunCli("copy " + source + " " + Quoted(dest) + " --size 8 --images --label BACKUP");
    // The first copy was planned for a dvd and this one names no medium, so the two plans differ
    // and the run ends with 2.
    EXPECT_EQ(replanned.exitCode, 2);
    EXPECT_NE(replanned.err.find("medium plain here, dvd in the index"), std::string::npos)
        << replanned.err;
    const std::string labelled = dir / "labelled";
    // ASSERT, because the isoinfo call below needs the image this copy writes.
    ASSERT_EQ(RunCli("copy " + source + " " + Quoted(labelled)
                  + " --size 8 --images --label "
                    "BACKUP")
                  .exitCode,
        0);
    // grep -c prints the number of matching lines, so "1" means the label appears once, with the
    // volume's number added.
    EXPECT_EQ(RunShell("isoinfo -d -i " + Quoted(labelled + "/Directory 2.iso")
                  + " | grep -c 'Volume id: BACKUP_2'")
                  .out,
        "1\n");

    // A name Windows would read otherwise: listed, refused without --force.
    WriteFile(src + "/b/what?", "x");
    const std::string warned = dir / "warned";
    const ShellOutcome refused = RunCli("copy " + source + " " + Quoted(warned) + " --images");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("b/what?: has a character Windows cannot read from a disc"),
        std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("1 names would not read the same on a disc reader without Rock "
                               "Ridge; rename them or use --force"),
        std::string::npos);
    // The refusal comes before the destination is made; the forced run below then uses that same
    // path.
    EXPECT_FALSE(Exists(warned));
    EXPECT_EQ(RunCli("copy " + source + " " + Quoted(warned) + " --images --force").exitCode, 0);

    struct Case
    {
        const char* name;
        std::string arguments;
    };
    const Case usage[] = {
        { "a label without images", "copy " + source + " " + Quoted(dir / "x") + " --label A" },
        { "images of some volumes",
            "copy " + source + " " + Quoted(dir / "x")
                + " --images "
                  "--volume 2" },
        { "a label for a plan", "plan " + source + " --images --label A" },
    };
    for (const Case& c : usage) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunCli(c.arguments).exitCode, 2);
    }
}

TEST(CliImages, WhatThePatternsLeaveOutStaysOutOfTheImages)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src + "/a/cache");
    WriteFile(src + "/a/keep", "kept");
    WriteFile(src + "/a/drop.tmp", "left out");
    WriteFile(src + "/a/cache/big", std::string(1 << 20, 'c'));
    const std::string dest = dir / "out";
    const ShellOutcome written = RunCli("copy " + Quoted(src) + " " + Quoted(dest)
        + " --size 8 --images --exclude '*.tmp' --exclude cache/");
    // Without an image the listing would be empty, and the two checks for absent names would pass
    // for no reason. Finding /a/keep guards against the same thing, since the listing's error
    // output is thrown away.
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const ShellOutcome listed = RunShell(
        "xorriso -indev " + Quoted(dest + "/Directory 1.iso") + " -find / -type f 2>/dev/null");
    EXPECT_NE(listed.out.find("/a/keep"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("drop.tmp"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("cache"), std::string::npos) << listed.out;
    EXPECT_EQ(RunCli("verify " + Quoted(dest)).exitCode, 0);
}
