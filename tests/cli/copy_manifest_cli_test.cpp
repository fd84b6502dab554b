// SPDX-License-Identifier: GPL-3.0-or-later
#include "../core/volume/volumefixture.h"
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace splitmere::test;

namespace {

/// Two folders of 600 KiB and 500 KiB that a 1 MB split puts on two volumes, with names the
/// manifest must escape, a sparse file and an empty one.
void MakeSource(const std::string& src)
{
    // Top-level names under src become the units that get placed: a holds 614,402 bytes and b
    // 499,603, together 1,114,005, which is over the 1,048,576 of a 1 MB split. Changing a size
    // here can move folders between volumes and break the tests that look for b in Directory 2.
    MakeDirs(src + "/a/deep");
    MakeDirs(src + "/b");
    WriteFile(src + "/top.txt", "top");
    WriteFile(src + "/a/one.bin", std::string(600 << 10, 'a'));
    // The name holds one real backslash and the next one a real line feed. Both are legal on
    // Linux, and both would corrupt a line-based checksum list if written raw.
    WriteFile(src + "/a/deep/back\\slash", "x");
    WriteFile(src + "/a/deep/new\nline", "y");
    WriteFile(src + "/b/empty", "");
    WriteFile(src + "/b/two.bin", std::string(400 << 10, 'b'));
    const int fd = ::open((src + "/b/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing 3 bytes at offset 90000 makes a file of 90,003 bytes whose start was never written.
    // It reads as zeros, so a checksum has to cover the hole as well.
    ASSERT_EQ(::pwrite(fd, "end", 3, 90000), 3);
    ::close(fd);
}

} // namespace

// Copies with manifests, then has two independent readers check the result: the system's sha256sum
// and the program's own verify. It ends by repeating the copy, and by copying without the option
// to a fresh destination.
TEST(CliCopyManifest, EachVolumeChecksWithSha256sumAndVerify)
{
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeSource(src);
    const std::string copy = "copy --size 1 --manifest " + Quoted(src) + " " + Quoted(dest);
    const ShellOutcome copied = RunCli(copy);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    for (const char* volume : { "Directory 1", "Directory 2" }) {
        SCOPED_TRACE(volume);
        ASSERT_TRUE(Exists(dest + "/" + volume + "/SPLITMERE.SHA256"));
        // The names in a manifest are relative to its volume, so the check has to run from inside
        // that folder. With --strict a malformed line fails the run too; otherwise sha256sum only
        // warns about it as long as the other lines match.
        const ShellOutcome checked = RunShell(
            "cd " + Quoted(dest + "/" + volume) + " && sha256sum --strict -c SPLITMERE.SHA256");
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    }
    // Both manifests are joined so that the name checks below don't depend on which volume a
    // folder landed in. The same text is the reference for the re-run.
    const std::string listed = ReadFile(dest + "/Directory 1/SPLITMERE.SHA256")
        + ReadFile(dest + "/Directory 2/SPLITMERE.SHA256");
    // In the file this is two backslashes, and on the next line a backslash followed by the letter
    // n: the escapes sha256sum uses to keep each entry on one line.
    EXPECT_NE(listed.find("a/deep/back\\\\slash"), std::string::npos);
    EXPECT_NE(listed.find("a/deep/new\\nline"), std::string::npos);
    EXPECT_NE(listed.find("b/empty"), std::string::npos);
    EXPECT_EQ(RunCli("verify " + Quoted(dest)).exitCode, 0);

    // A re-run leaves the files in place and writes the same manifests.
    const ShellOutcome again = RunCli(copy);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadFile(dest + "/Directory 1/SPLITMERE.SHA256")
            + ReadFile(dest + "/Directory 2/SPLITMERE.SHA256"),
        listed);

    // Without the option nothing of it is written.
    const std::string plain = dir / "plain";
    ASSERT_EQ(RunCli("copy --size 1 " + Quoted(src) + " " + Quoted(plain)).exitCode, 0);
    EXPECT_FALSE(Exists(plain + "/Directory 1/SPLITMERE.SHA256"));
    EXPECT_FALSE(Exists(plain + "/SPLITMERE-INDEX.txt"));
}

// One failing row must not hide or spoil the others: the top folder's own file is refused while
// sub is still copied. The failure then has to show in the exit code, in the missing manifest, in
// the index and in a later verify.
TEST(CliCopyManifest, SourceHoldingTheManifestNameFailsItsRow)
{
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeDirs(src + "/sub");
    // The spelling differs from SPLITMERE.SHA256 in case only, so the test also pins that the
    // clash is found without regard to case.
    WriteFile(src + "/Splitmere.sha256", "mine");
    WriteFile(src + "/sub/f", "f");
    const ShellOutcome o = RunCli("copy --size 1 --manifest " + Quoted(src) + " " + Quoted(dest));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("the source holds SPLITMERE.SHA256"), std::string::npos) << o.err;
    // The volume's rows did not all succeed, so it gets no manifest, and says so.
    EXPECT_FALSE(Exists(dest + "/Directory 1/SPLITMERE.SHA256"));
    // The line feeds at both ends pin a complete line of its own, with the singular "row" for a
    // count of one.
    EXPECT_NE(o.err.find("\nDirectory 1: no manifest: 1 row failed\n"), std::string::npos) << o.err;
    // The file that landed is in the index all the same.
    EXPECT_NE(ReadFile(dest + "/SPLITMERE-INDEX.txt").find("\nfile 1 1 "), std::string::npos);
    // With no manifest to check against, verify must still report the folder as not verified,
    // because the failed row was recorded.
    const ShellOutcome verified = RunCli("verify " + Quoted(dest));
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_EQ(verified.out, "Directory 1: Not verified: 1 row failed to copy; copy it again\n");
}

// The manifest's own bytes count towards the split size. Sources that fill a volume exactly show
// this, since a single extra byte forces a second folder.
TEST(CliCopyManifest, ManifestKeepsAFolderFullToTheByteWithinTheSplitSize)
{
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    // Together exactly 1 MiB: one numbered folder without manifests, two with them.
    WriteFile(src + "/a/half", std::string(512 << 10, 'a'));
    WriteFile(src + "/b/half", std::string(512 << 10, 'b'));
    // Both plans share this tail, so --manifest is the only thing that can change the number of
    // folders.
    const std::string tail = " --size 1 --tsv " + Quoted(src);
    EXPECT_EQ(RunCli("plan" + tail).out.find("Directory 2"), std::string::npos);
    const ShellOutcome planned = RunCli("plan --manifest" + tail);
    EXPECT_NE(planned.out.find("Directory 2"), std::string::npos) << planned.out;

    ASSERT_EQ(RunCli("copy --size 1 --manifest " + Quoted(src) + " " + Quoted(dest)).exitCode, 0);
    // Sums what was really written, so the planner's allowance is tested against the true manifest
    // size. The index lies beside the numbered folders, not in them, and isn't counted.
    for (const char* volume : { "Directory 1", "Directory 2" }) {
        SCOPED_TRACE(volume);
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dest + "/" + volume))
            if (entry.is_regular_file())
                bytes += entry.file_size();
        EXPECT_LE(bytes, 1u << 20);
        // The data file alone is exactly 524,288 bytes, so a strictly greater sum proves that the
        // manifest is among the files counted.
        EXPECT_GT(bytes, 512u << 10);
    }
}

// The index left in the destination ties it to one plan. The same command resumes, a different one
// is refused with exit code 2, and --replan accepts the new plan but still protects folders that
// hold files of the old one.
TEST(CliCopyManifest, IndexResumesTheSamePlanAndRefusesAnother)
{
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    WriteFile(src + "/a/big", std::string(600 << 10, 'a'));
    WriteFile(src + "/b/small", std::string(500 << 10, 'b'));
    const std::string paths = " " + Quoted(src) + " " + Quoted(dest);
    // At 2 MB the 600 and 500 KiB folders share Directory 1. At 1 MB they no longer fit together,
    // which the replanned copy below relies on.
    ASSERT_EQ(RunCli("copy --manifest --size 2" + paths).exitCode, 0);
    const std::string index = ReadFile(dest + "/SPLITMERE-INDEX.txt");
    EXPECT_NE(index.find("split-size 2 MB\n"), std::string::npos) << index;
    EXPECT_NE(index.find(" b/small\n"), std::string::npos) << index;

    const ShellOutcome same = RunCli("copy --manifest --size 2" + paths);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    const ShellOutcome other = RunCli("copy --manifest --size 1" + paths);
    EXPECT_EQ(other.exitCode, 2);
    // Empty output shows that the refusal comes before any row is reported.
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("split size 1 MB here, 2 MB in the index"), std::string::npos)
        << other.err;
    // An existing index is compared even when this run doesn't ask for manifests; leaving the
    // option out is itself a difference.
    EXPECT_NE(RunCli("copy --size 2" + paths).err.find("options"), std::string::npos);

    // Replanned: b/small of the old plan stays in Directory 1, where this plan's a/big would
    // take it past 1 MB, so that folder's rows are reported and not copied.
    const ShellOutcome replanned = RunCli("copy --manifest --size 1 --replan" + paths);
    EXPECT_EQ(replanned.exitCode, 1);
    EXPECT_NE(replanned.err.find("Directory 1 holds files of the old plan"), std::string::npos)
        << replanned.err;
    // Only the folder with the conflict is held back: a is due in the occupied Directory 1, while
    // b goes to Directory 2 and is copied.
    EXPECT_NE(replanned.out.find("Could Not Copy directory " + src + "/a"), std::string::npos);
    EXPECT_NE(replanned.out.find("Directory Copied " + src + "/b"), std::string::npos);
    // Exit code 1 rather than 2: the index now records the 1 MB plan, so the command is accepted
    // without --replan, but the leftover b/small still blocks Directory 1.
    EXPECT_EQ(RunCli("copy --manifest --size 1" + paths).exitCode, 1);
}

TEST(CliCopyManifest, CopyingAVolumeAgainRepairsWhatVerifyFound)
{
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeSource(src);
    const std::string paths = " " + Quoted(src) + " " + Quoted(dest);
    ASSERT_EQ(RunCli("copy --manifest --size 1" + paths).exitCode, 0);
    const std::string volume = dest + "/Directory 2";
    // Taken before the damage, as the state the repair has to restore.
    const std::string tree = DescribeTree(volume + "/b");
    // One case for each kind of finding: a changed file, an extra one and, with the unlink below,
    // a missing one.
    FlipBit(volume + "/b/two.bin", 1000); // size and times kept: only the bytes tell
    WriteFile(volume + "/b/stray", "not planned");
    ::unlink((volume + "/b/empty").c_str());

    const ShellOutcome found = RunCli("verify --volume 2 " + Quoted(dest));
    EXPECT_EQ(found.exitCode, 1);
    // The whole output is compared, so the order counts too: the summary first, then the paths by
    // name and not grouped by kind of finding.
    EXPECT_EQ(found.out,
        "Directory 2: Not verified: 1 missing, 1 changed, 1 extra\n"
        "Directory 2/b/empty: missing\n"
        "Directory 2/b/stray: extra\n"
        "Directory 2/b/two.bin: changed\n");

    // Here --manifest is left out and the copy is still accepted, unlike the full copy without it
    // in the test above. Naming a volume is how a single damaged folder is redone.
    const ShellOutcome repaired = RunCli("copy --size 1 --volume 2" + paths);
    EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_EQ(repaired.out,
        "Directory Copied " + src + "/b to " + volume + "/b\nDirectory 2: Verified\n");
    EXPECT_EQ(DescribeTree(volume + "/b"), tree);
    EXPECT_EQ(RunCli("verify " + Quoted(dest)).exitCode, 0);
}

TEST(CliCopyManifest, IndexRecordsTheSplitSizeADiscSet)
{
    // Without --size a disc's capacity is the split size the plan uses; the index says so.
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeDirs(src + "/a");
    WriteFile(src + "/a/f", "f");
    const ShellOutcome o
        = RunCli("copy --medium cd-r-80 --manifest " + Quoted(src) + " " + Quoted(dest));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string index = ReadFile(dest + "/SPLITMERE-INDEX.txt");
    // This agrees with the nominal 360,000 sectors of 2,048 bytes on an 80-minute disc:
    // 737,280,000 / 1,048,576 = 703.125.
    EXPECT_NE(index.find("split-size 703.12 MB\n"), std::string::npos) << index;
}

// Each case makes a first copy with the same options, then repeats it with one thing changed and
// expects the message to name just that. The two folders total 600 KiB and fit one volume under
// any case, so replanning never meets leftovers in the wrong folder.
TEST(CliCopyManifest, AnotherMediumClusterOrSplitIsAnotherPlan)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    WriteFile(src + "/a/f", std::string(300 << 10, 'a'));
    WriteFile(src + "/b/f", std::string(300 << 10, 'b'));
    const std::string first = "copy --manifest --size 1 --medium ext4 ";
    struct Case
    {
        const char* name;
        std::string options;
        /// The difference named; empty: the same plan.
        std::string difference;
    };
    const Case cases[] = {
        { "the usual cluster spelled out", "--medium ext4 --cluster 4096", "" },
        { "medium", "", "medium plain here, ext4 in the index" },
        { "cluster", "--medium ext4 --cluster 1024",
            "cluster 1024 bytes here, 4096 bytes in the index" },
        { "split-large", "--medium ext4 --split-large",
            "options manifest split-large here, manifest in the index" },
        { "keep-order", "--medium ext4 --keep-order",
            "options manifest keep-order here, manifest in the index" },
        { "balance", "--medium ext4 --balance",
            "options manifest balance here, manifest in the index" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a destination of its own, as an index left by one would decide the
        // outcome of the next.
        const std::string paths = " " + Quoted(src) + " " + Quoted(dir / c.name);
        const ShellOutcome copied = RunCli(first + paths);
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_NE(ReadFile(dir / c.name + "/SPLITMERE-INDEX.txt").find("\nmedium ext4 4096\n"),
            std::string::npos);
        // The options replace those of the first copy instead of adding to them. That is why the
        // "medium" case is empty: without --medium the plan falls back to plain.
        const std::string again = "copy --manifest --size 1 " + c.options + paths;
        const ShellOutcome other = RunCli(again);
        if (c.difference.empty()) {
            EXPECT_EQ(other.exitCode, 0) << other.err;
            continue;
        }
        EXPECT_EQ(other.exitCode, 2);
        // The parentheses enclose the full list of differences, so a second, unexpected one would
        // fail the match.
        EXPECT_NE(other.err.find("(" + c.difference + ")"), std::string::npos) << other.err;
        const ShellOutcome replanned = RunCli(again + " --replan");
        EXPECT_EQ(replanned.exitCode, 0) << replanned.err;
        // Succeeds without --replan only if the replanned copy rewrote the index.
        EXPECT_EQ(RunCli(again).exitCode, 0);
    }
}

TEST(CliCopyManifest, ASplitFolderCopiedAgainIsTheSamePlan)
{
    // Runs of one folder's files fill two folders to the brim: a file of the second run read as
    // the first's would seem left over from another plan.
    TempDir dir;
    const std::string src = dir / "src", dest = dir / "out";
    MakeDirs(src + "/Big");
    // Two files of 450 KiB make 900 and a third would make 1,350, over 1,024, so a and b go to
    // Directory 1, c and d to Directory 2.
    for (const char* name : { "a", "b", "c", "d" })
        WriteFile(src + "/Big/" + name, std::string(450 << 10, *name));
    const std::string copy
        = "copy --manifest --size 1 --split-large " + Quoted(src) + " " + Quoted(dest);
    const ShellOutcome copied = RunCli(copy);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    // Guards the setup: unless the folder was really split, the re-run below would prove nothing.
    ASSERT_TRUE(Exists(dest + "/Directory 2/Big/c"));
    const ShellOutcome again = RunCli(copy + " --volume 2");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("old plan"), std::string::npos) << again.err;
    EXPECT_NE(again.out.find("Directory 2: Verified"), std::string::npos) << again.out;
}
