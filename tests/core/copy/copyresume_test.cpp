// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that were killed, re-runs that find some files changed, targets with coarse clocks, and deep
// trees under a descriptor limit.
#include "core/copy/copy.h"
#include "core/copy/treecopy.h"

#include "support/copyfixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// Copies in a child that is killed (SIGKILL, as kill -9) once `files` files have arrived.
std::string KilledCopy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, int files)
{
    // SIGKILL ends the whole process, so the copy gets its own child, and the wait status is all
    // that comes back from it.
    const int status = ChildStatus([&] {
        CopyLive live;
        CopyOptions options;
        options.live = &live;
        // Polls every 100 microseconds until enough files are done, then kills. The count is a
        // lower bound, as more files may finish between two looks. After 60 seconds the kill comes
        // anyway, so a stalled copy cannot hang the test.
        std::thread killer([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (live.filesDone.load() < files && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ::kill(::getpid(), SIGKILL);
        });
        CopyGroups(rows, source, destination, options, [](int, const CopyOutcome&) {});
        // A copy that ends before the kill waits here for it, since the killer fires on either way
        // out of its loop.
        killer.join();
    });
    // WTERMSIG means something only when WIFSIGNALED holds, hence the order of the two.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the copy was not killed\n";
}

} // namespace

TEST(CopyResume, AKilledRunLeavesNothingAfterTheNextRun)
{
    struct Case
    {
        const char* name;
        // False makes the child refuse O_TMPFILE, so the copy has to work through temporaries that
        // have names, which a kill can leave behind.
        bool unnamed;
    };
    const Case cases[] = {
        { "unnamed temporaries", true },
        { "named temporaries where O_TMPFILE is refused", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        MakeDirs(src + "/g/sub");
        MakeDirs(out);
        // Odd numbers go to g and even ones to g/sub, 75 each. Sizes run from 4096 to 4245 bytes,
        // so no two files are alike and a mix-up shows.
        for (int i = 0; i < 150; ++i)
            WriteFile(src + (i % 2 ? "/g/f" : "/g/sub/f") + std::to_string(i),
                std::string(4096 + i, static_cast<char>('a' + i % 26)));

        ExpectChild(RunInChild([&] {
            // Argument 2 of openat is the flags word. O_TMPFILE includes the O_DIRECTORY bit,
            // which is taken out here so that opening an ordinary folder is not refused as well.
            std::string setup = c.unnamed
                ? ""
                : RefuseCalls({ { __NR_openat, EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY } });
            if (!setup.empty())
                return setup;
            const std::vector<CopyRow> rows = { { 1, "g/", GroupKind::Subtree, 1, 0 } };
            std::string faults = KilledCopy(rows, src, out, 10);
            // What older runs left behind, under the names they used.
            MakeDirs(out + "/Directory 1/g/sub");
            // The stale files lie in the group's folder and in its subfolder, under two forms of
            // name, so a cleanup that covers only the top or only one form fails.
            WriteFile(out + "/Directory 1/g/.splitmere-4242-0", "stale");
            WriteFile(out + "/Directory 1/g/sub/.splitmere-0123abcd-1f", "stale");
            Results results = Copy(rows, src, out);
            // The byte total is taken on the numbered folder, one level above g, so it also
            // catches files lying beside g, which comparing g with g cannot see.
            faults += Check(results[1].starts_with("Directory Copied"), "re-run: " + results[1])
                + Check(Leftovers(out).empty(),
                    "temporaries left: " + (Leftovers(out).empty() ? "" : Leftovers(out)[0]))
                + Check(DescribeContent(out + "/Directory 1/g") == DescribeContent(src + "/g"),
                    "the copy differs from its source:\n"
                        + DescribeContent(out + "/Directory 1/g").substr(0, 300))
                + Check(TotalFileBytes(out + "/Directory 1") == TotalFileBytes(src + "/g"),
                    "the numbered folder holds more than its group")
                + Check(DescribeTree(out + "/Directory 1/g") == DescribeTree(src + "/g"),
                    "metadata differs");
            return faults;
        }));
    }
}

TEST(CopyResume, ComparesTimesAtTheTargetsStep)
{
    struct Case
    {
        timespec stored;
        timespec source;
        std::int64_t step;
        bool same;
    };
    // Times are the same when less than one step apart, in either direction. At a step of 10 ms,
    // 9,999,999 ns passes and 10,000,000 ns does not; at a step of 1 only equal times pass. The
    // last row, 20 seconds apart across zero, catches a lost sign.
    const Case cases[] = {
        { { 10, 5 }, { 10, 5 }, 1, true },
        { { 10, 0 }, { 10, 5 }, 1, false },
        { { 10, 0 }, { 10, 9'999'999 }, 10'000'000, true },
        { { 10, 0 }, { 10, 10'000'000 }, 10'000'000, false },
        { { 10, 0 }, { 11, 999'999'999 }, 2'000'000'000, true },
        { { 12, 0 }, { 11, 0 }, 2'000'000'000, true }, // a target that rounds up
        { { 10, 0 }, { 12, 0 }, 2'000'000'000, false },
        { { -10, 0 }, { 10, 0 }, 2'000'000'000, false },
    };
    for (const Case& c : cases) {
        // Nanoseconds are printed unpadded: 10 s and 5 ns reads as 10.5.
        SCOPED_TRACE(std::to_string(c.source.tv_sec) + "." + std::to_string(c.source.tv_nsec)
            + " step " + std::to_string(c.step));
        EXPECT_EQ(SameStoredTime(c.stored, c.source, c.step), c.same);
    }
}

TEST(CopyResume, ARerunOnAFatTargetSkipsWhatIsThere)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/g");
    WriteFile(src + "/g/kept", "original");
    // An odd second with a fraction does not fit two-second steps, so the target stores another
    // time and an exact comparison would copy the file again.
    SetMtime(src + "/g/kept", 1'600'000'001, 123'456'789);

    ExpectChild(RunInChild([&] {
        std::string setup = PrivateMounts();
        if (setup.empty())
            setup = MountFatImage(dir.path(), out);
        if (!setup.empty())
            return setup;
        // Opened after the mount, so it refers to the FAT root and not to the folder underneath,
        // and closed before the unmount, which an open descriptor would block.
        int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
        std::string faults = Check(
            MtimeStepOf(fd, ".splitmere-probe") == 2'000'000'000, "FAT's 2-second step not found");
        ::close(fd);
        const std::vector<CopyRow> rows = { { 1, "g/", GroupKind::Subtree, 1, 0 } };
        Results first = Copy(rows, src, out);
        // Same size and time, other bytes: only a skip keeps them.
        const std::string copied = out + "/Directory 1/g/kept";
        // Reads the time as the target stored it, before the overwrite replaces it.
        struct stat st;
        ::stat(copied.c_str(), &st);
        WriteFile(copied, "ORIGINAL");
        // The write has just given the file a new time. Without putting the old one back, the
        // re-run would see a change and copy the file again.
        SetMtime(copied, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        Results second = Copy(rows, src, out);
        faults += Check(first[1].starts_with("Directory Copied"), "first: " + first[1])
            + Check(second[1].starts_with("Directory Copied"), "second: " + second[1])
            + Check(ReadFile(copied) == "ORIGINAL", "an unchanged file was copied again");
        UnmountFuse(out);
        return faults;
    }));
}

TEST(CopyResume, ADeepTreeCopiesUnderALowDescriptorLimit)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src);
    MakeDirs(out);
    std::string path = src + "/g";
    // 900 levels exceed the 512 descriptors allowed below, so a copy holding one open folder per
    // level would run out. Each level adds two characters, which keeps the whole path within
    // PATH_MAX.
    for (int level = 0; level < 900; ++level) {
        ASSERT_EQ(::mkdir(path.c_str(), level % 3 ? 0755 : 0700), 0);
        // The level number as content shows a file that landed at the wrong depth.
        WriteFile(path + "/f", std::to_string(level));
        path += "/d";
    }

    ExpectChild(RunInChild([&] {
        // Lowering the hard limit too keeps an unprivileged child from raising the soft one again.
        // The test process keeps its own limits.
        const rlimit limit { 512, 512 };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return std::string("SKIP: cannot lower the descriptor limit");
        Results results = Copy({ { 1, "g/", GroupKind::Subtree, 1, 0 } }, src, out);
        return Check(results[1].starts_with("Directory Copied"), "row: " + results[1]);
    }));
    // Level by level: the tree is too deep for a recursive description.
    std::string from = src + "/g";
    std::string to = out + "/Directory 1/g";
    for (int level = 0; level < 900; ++level) {
        struct stat a, b;
        ASSERT_EQ(::stat(to.c_str(), &b), 0) << "level " << level;
        ::stat(from.c_str(), &a);
        ASSERT_EQ(b.st_mode, a.st_mode) << "level " << level;
        // Adding entries changes a folder's time, so this holds only if the copy sets each
        // folder's time after filling it.
        ASSERT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec) << "level " << level;
        ASSERT_EQ(ReadFile(to + "/f"), std::to_string(level));
        from += "/d";
        to += "/d";
    }
}

// A re-run with a split size compares the files the count measured on the pool, a folder's files
// at a time: what differs is still copied, and what stands in the way still fails the row.
TEST(CopyResume, ARerunCopiesOnlyWhatDiffersAndStopsAtAFolderInTheWay)
{
    struct Case
    {
        const char* name;
        int threads;
        bool manifest;
        bool folderInTheWay;
    };
    const Case cases[] = {
        { "on the pool", 2, false, false },
        { "on the pool, with a manifest", 2, true, false },
        { "by the walker alone", 0, true, false },
        { "a folder where a file goes", 2, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        // Odd numbers lie in g and even ones in g/sub, which is why f3 and f5 are looked for in
        // one and f8 and f10 in the other. File i has 1000 + i bytes.
        for (int i = 0; i < 40; ++i)
            Put(src + (i % 2 ? "/g/f" : "/g/sub/f") + std::to_string(i),
                std::string(1000 + i, static_cast<char>('a' + i % 26)));
        MakeDirs(out);
        const std::vector<CopyRow> rows = { { 1, "g/", GroupKind::Subtree, 1, 0 } };
        CopyOptions options;
        options.threads = c.threads;
        options.manifest = c.manifest;
        options.splitLimitBytes = 1 << 20;
        CopyOutcome outcome;
        CopyGroups(rows, src, out, options, [&](int, const CopyOutcome& o) { outcome = o; });
        ASSERT_TRUE(outcome.copied()) << outcome.reason << " " << outcome.path;
        const std::string copy = out + "/Directory 1/g";
        WriteFile(copy + "/f3", "shorter"); // another size
        RemoveTree(copy + "/sub/f8"); // missing
        struct stat st;
        // Confirms that the first run delivered f10, so the write below alters a copied file.
        ASSERT_EQ(::stat((copy + "/sub/f10").c_str(), &st), 0);
        WriteFile(copy + "/sub/f10", std::string(1010, 'Z')); // same size, another time
        if (c.folderInTheWay) {
            // The file has to go first, as a folder cannot be made under a name that is taken.
            RemoveTree(copy + "/f5");
            MakeDirs(copy + "/f5");
        }
        CopyGroups(rows, src, out, options, [&](int, const CopyOutcome& o) { outcome = o; });
        if (c.folderInTheWay) {
            // The error names the source file and not the blocked target. The row fails, yet f3
            // has been renewed, so one blocked file does not undo the others. The whole-tree
            // checks further down cannot hold here and are skipped.
            EXPECT_FALSE(outcome.copied());
            EXPECT_EQ(outcome.path, src + "/g/f5");
            EXPECT_EQ(outcome.reason, std::system_category().message(EISDIR));
            EXPECT_EQ(ReadFile(copy + "/f3"), ReadFile(src + "/g/f3"));
            continue;
        }
        EXPECT_TRUE(outcome.copied()) << outcome.reason << " " << outcome.path;
        EXPECT_EQ(DescribeTree(copy), DescribeTree(src + "/g"));
        EXPECT_TRUE(Leftovers(out).empty());
        if (c.manifest) {
            // The check runs inside the numbered folder because the manifest's paths are relative
            // to it. A missing manifest also gives a non-zero status.
            EXPECT_EQ(std::system(("cd '" + out
                          + "/Directory 1' && sha256sum --quiet -c SPLITMERE.SHA256 "
                            ">/dev/null 2>&1")
                                      .c_str()),
                0);
        }
    }
}
