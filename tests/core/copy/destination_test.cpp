// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"

#include "core/text/copytext.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

using namespace splitmere;
using namespace splitmere::test;

// Each verdict has to come from where the paths lead and not just from how they are spelled, and
// it must also work for destinations that do not exist yet.
TEST(CheckDestination, RefusesTheSourceAndWhatLiesInsideIt)
{
    TempDir dir;
    MakeDirs(dir / "data/sub/deeper");
    MakeDirs(dir / "data2");
    MakeDirs(dir / "elsewhere");
    // One link leads into the source and the other to the source itself, while neither link's own
    // path lies under data.
    ASSERT_EQ(::symlink((dir / "data/sub").c_str(), (dir / "elsewhere/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "data").c_str(), (dir / "datalink").c_str()), 0);
    const std::string data = dir / "data";

    struct Case
    {
        const char* name;
        std::string source;
        std::string destination;
        DestinationVerdict verdict;
    };
    // Equal text is enough for SameFolder, even when the folder is missing. Otherwise links and
    // dot-dot are followed first: data/sub/.. is data again, and data/../elsewhere is outside. A
    // prefix counts only up to a slash, so data2 and the missing data3 are siblings of data and
    // accepted. An empty source is judged like the root, which contains everything. The reverse
    // nesting, a source inside the destination, is allowed.
    const Case cases[] = {
        { "same text", data, data, DestinationVerdict::SameFolder },
        { "same text, missing folder", "/no/such", "/no/such", DestinationVerdict::SameFolder },
        { "trailing slash", data, data + "/", DestinationVerdict::SameFolder },
        { "through a link to the source", data, dir / "datalink", DestinationVerdict::SameFolder },
        { "dot-dot back to the source", data, data + "/sub/..", DestinationVerdict::SameFolder },
        { "inside by text", data, data + "/sub", DestinationVerdict::InsideSource },
        { "inside, not made yet", data, data + "/new/folder", DestinationVerdict::InsideSource },
        { "inside via dot-dot", data, dir / "data2/../data/sub", DestinationVerdict::InsideSource },
        { "inside via a symlink", data, dir / "elsewhere/link", DestinationVerdict::InsideSource },
        { "inside via a symlink, not made yet", data, dir / "elsewhere/link/new",
            DestinationVerdict::InsideSource },
        { "source given through a link", dir / "datalink", data + "/sub/deeper",
            DestinationVerdict::InsideSource },
        { "root source", "/", dir / "elsewhere", DestinationVerdict::InsideSource },
        { "empty source", "", dir / "elsewhere", DestinationVerdict::InsideSource },
        { "sibling sharing the prefix", data, dir / "data2", DestinationVerdict::Accepted },
        { "sibling sharing the prefix, not made yet", data, dir / "data3",
            DestinationVerdict::Accepted },
        { "out again via dot-dot", data, data + "/../elsewhere", DestinationVerdict::Accepted },
        { "parent of the source", data, dir.path(), DestinationVerdict::Accepted },
        { "filesystem root", data, "/", DestinationVerdict::Accepted },
    };
    for (const auto& c : cases) {
        // The expectation does not stop the loop, so the name is needed to tell which of the
        // failing cases is meant.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckDestination(c.source, c.destination), c.verdict);
    }
}

TEST(CheckDestination, SeesTheSourceThroughABindMount)
{
    TempDir dir;
    const std::string data = dir / "data";
    MakeDirs(data + "/sub");
    MakeDirs(dir / "elsewhere");
    // A bind mount needs an existing folder to cover, so the three points are made before the
    // child starts.
    for (const char* point : { "whole", "part", "other" })
        MakeDirs(dir / point);

    struct Case
    {
        const char* name;
        std::string destination;
        DestinationVerdict verdict;
    };
    // These destinations share no text with data, and a bind mount is not a link that resolving
    // the path would undo. What gives it away is that the mounted folder has the same device and
    // inode number as the original. For a path not made yet, such as part/out, the answer has to
    // come from a parent that exists, here data/sub.
    const Case cases[] = {
        { "the source's mount", dir / "whole", DestinationVerdict::SameFolder },
        { "inside the source's mount, not made yet", dir / "whole/out/deeper",
            DestinationVerdict::InsideSource },
        { "a mount of a folder inside", dir / "part", DestinationVerdict::InsideSource },
        { "inside a mount of a folder inside, not made yet", dir / "part/out",
            DestinationVerdict::InsideSource },
        { "a mount of an outside folder", dir / "other/out", DestinationVerdict::Accepted },
    };
    ExpectChild(RunInChild([&] {
        // Mounting happens in the child, after its mounts are private, so that the test process
        // does not see them.
        std::string setup = PrivateMounts();
        if (!setup.empty())
            return setup;
        // whole shows the source, part shows its subfolder, and other shows a folder outside it,
        // which keeps a mount as such from being refused.
        const std::pair<std::string, std::string> mounts[] = { { data, dir / "whole" },
            { data + "/sub", dir / "part" }, { dir / "elsewhere", dir / "other" } };
        // For MS_BIND the kernel ignores the file system type and the data argument, so both are
        // null. Where mounting is not permitted, the child ends with a skip text before any
        // verdict is taken.
        for (const auto& [what, where] : mounts)
            if (::mount(what.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP: cannot bind-mount: " + std::string(std::strerror(errno));
        std::string faults;
        // If judging made a folder, it would appear in the source itself: whole/out is data/out
        // and part/out is data/sub/out. That is why those two are looked for after the loop.
        for (const Case& c : cases)
            faults += Check(CheckDestination(data, c.destination) == c.verdict, c.name);
        // Judging made nothing.
        faults += Check(!Exists(data + "/out") && !Exists(data + "/sub/out"), "made a folder");
        return faults;
    }));
}

TEST(CheckDestination, RelativePathsResolveFromTheWorkingFolder)
{
    TempDir dir;
    MakeDirs(dir / "data/sub");
    char cwd[4096];
    // The working folder belongs to the whole process, so it is saved here to be restored for the
    // tests that follow.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Both verdicts are stored and compared only after the folder is restored, so a wrong verdict
    // cannot leave the process elsewhere. One call has a relative destination, the other a
    // relative source.
    DestinationVerdict inside = CheckDestination(dir / "data", "data/sub");
    DestinationVerdict same = CheckDestination("data", dir / "data");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(inside, DestinationVerdict::InsideSource);
    EXPECT_EQ(same, DestinationVerdict::SameFolder);
}

TEST(CopyRowPaths, BuildsThePathsAndTexts)
{
    struct Case
    {
        const char* name;
        std::string root;
        std::string destination;
        // In order: row number, group path ending in a slash, kind, target folder number and
        // bytes. The fourth value picks the folder, so 2 gives "Directory 2".
        CopyRow row;
        std::string allocated;
        std::string copied;
        std::string failed;
    };
    // The group path is kept whole below the numbered folder, so photos/2019/ goes to Directory
    // 1/photos/2019. Slashes are neither doubled nor left at the end: root "/" gives /photos, and
    // "/data/" gives /data/photos. A root row has an empty group path and its target is the
    // numbered folder itself. TooLargeFolder is a marker and not a number, so its text takes the
    // place of "Directory N".
    const Case cases[] = {
        { "worked example", "/data", "/out", { 1, "photos/", GroupKind::Subtree, 2, 5 },
            "/out/Directory 2", "Directory Copied /data/photos to /out/Directory 2/photos",
            "Error:Could Not Copy directory /data/photos to /out/Directory 2/photos" },
        { "nested group", "/data", "/out", { 1, "photos/2019/", GroupKind::Subtree, 1, 5 },
            "/out/Directory 1",
            "Directory Copied /data/photos/2019 to /out/Directory 1/photos/2019",
            "Error:Could Not Copy directory /data/photos/2019 to /out/Directory 1/photos/2019" },
        { "root folders", "/", "/", { 1, "photos/", GroupKind::Subtree, 1, 5 }, "/Directory 1",
            "Directory Copied /photos to /Directory 1/photos",
            "Error:Could Not Copy directory /photos to /Directory 1/photos" },
        { "trailing slashes", "/data/", "/out/", { 1, "a b/", GroupKind::Subtree, 3, 5 },
            "/out/Directory 3", "Directory Copied /data/a b to /out/Directory 3/a b",
            "Error:Could Not Copy directory /data/a b to /out/Directory 3/a b" },
        { "root row", "/data", "/out", { 1, "", GroupKind::RootFiles, 1, 5 }, "/out/Directory 1",
            "Directory Copied /data to /out/Directory 1",
            "Error:Could Not Copy directory /data to /out/Directory 1" },
        { "root row, surveyed folder with a trailing slash", "/data/", "/out/",
            { 1, "", GroupKind::RootFiles, 1, 5 }, "/out/Directory 1",
            "Directory Copied /data to /out/Directory 1",
            "Error:Could Not Copy directory /data to /out/Directory 1" },
        { "marker row", "/data", "/out", { 1, "huge/", GroupKind::Subtree, TooLargeFolder, 5 },
            "/out/*File too Large!", "Directory Copied /data/huge to /out/*File too Large!/huge",
            "Error:Could Not Copy directory /data/huge to /out/*File too Large!/huge" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both texts are built from the same paths, so the success and the error message for a row
        // name the same two folders.
        CopyRowPaths paths = RowPathsOf(c.row, c.root, c.destination);
        EXPECT_EQ(paths.allocatedFolder, c.allocated);
        EXPECT_EQ(CopiedText(paths), c.copied);
        EXPECT_EQ(NotCopiedText(paths), c.failed);
    }
}

TEST(CopyRowsOf, TakesEveryPlanRowInTableOrder)
{
    // The rows point into one shared text with their first two numbers: 0, 0 gives the empty root
    // path and 0, 4 gives "big/".
    Plan plan;
    plan.paths = "big/";
    plan.rows = { { 0, 0, GroupKind::RootFiles, 1024, 1 },
        { 0, 4, GroupKind::Subtree, 9663676416, TooLargeFolder } };

    std::vector<CopyRow> rows = CopyRowsOf(plan);
    // Stops the test on a wrong count, since the lines below index both rows.
    ASSERT_EQ(rows.size(), 2u);
    // Row numbers start at 1, one more than the index.
    EXPECT_EQ(rows[0].row, 1);
    EXPECT_EQ(rows[0].groupPath, "");
    EXPECT_EQ(rows[0].kind, GroupKind::RootFiles);
    EXPECT_TRUE(rows[0].hasFolder());
    EXPECT_EQ(rows[1].row, 2);
    EXPECT_EQ(rows[1].groupPath, "big/");
    EXPECT_FALSE(rows[1].hasFolder());
    // 9 GiB does not fit in 32 bits, so a narrowed byte count would show here.
    EXPECT_EQ(rows[1].bytes, 9663676416);
    // The row marked too large has no folder and is left out of the total, which would otherwise
    // be 9663677440.
    EXPECT_EQ(CopyTotalBytes(rows), 1024);

    EXPECT_TRUE(CopyRowsOf(Plan {}).empty());
}
