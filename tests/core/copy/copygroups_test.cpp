// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "core/volume/verify.h"

#include "core/text/copytext.h"
#include "core/text/verifytext.h"
#include "support/copyfixture.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// Collects what CopyGroups reports into a map keyed by row number, for tests that need the status,
// path or reason and not just the result text. The map has no lock, so this relies on the callback
// never running on two threads at once. A row that is never reported is simply missing, and at()
// then throws in the test.
std::map<int, CopyOutcome> CopyOutcomes(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, CopyOptions options = {})
{
    std::map<int, CopyOutcome> outcomes;
    CopyGroups(rows, source, destination, options, [&](int row, const CopyOutcome& outcome) {
        // Checked before the assignment, because the assignment overwrites an earlier outcome and
        // would hide a second report.
        EXPECT_FALSE(outcomes.count(row)) << "row reported twice";
        outcomes[row] = outcome;
    });
    return outcomes;
}

// The expected text must match the reported one letter for letter, since tests compare whole
// strings. Folder paths go in without the trailing slash that group names carry.
std::string Copied(const std::string& src, const std::string& dst)
{
    return "Directory Copied " + src + " to " + dst;
}

std::string NotCopied(const std::string& src, const std::string& dst)
{
    return "Error:Could Not Copy directory " + src + " to " + dst;
}

// Bytes from a linear congruential generator: the same size and seed give the same data, so no
// reference file is needed. Unsigned arithmetic wraps modulo 2^32, which is well defined.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 23 of the state, as the lowest bits of such a generator repeat after
        // very few steps. With seed 7 the state becomes 3429651764, shifted right 52332, and the
        // first byte is 108.
        data[i] = static_cast<char>(seed >> 16);
    }
    return data;
}

/// A tree with every kind of entry and name the copy must carry over unchanged.
void MakeOddTree(const std::string& root)
{
    MakeDirs(root + "/nested/deeper/deepest");
    WriteFile(root + "/plain.txt", "plain");
    WriteFile(root + "/with spaces.txt", "spaces", 0600);
    WriteFile(root + "/ leading space", "leading");
    WriteFile(root + "/new\nline", "newline");
    WriteFile(root + "/back\\slash", "backslash");
    WriteFile(root + "/latin1-\xe9\xff", "not utf-8", 0751);
    WriteFile(root + "/empty", "");
    WriteFile(root + "/nested/deeper/deepest/big.bin", Pattern(3 << 20, 7), 0640);
    // Linux clears the set-user-ID bit when a file's owner is set, so a copy that sets the mode
    // first and the owner afterwards would lose it here.
    WriteFile(root + "/nested/deeper/set-id", "x", 04755);
    ::symlink("loop-b", (root + "/loop-a").c_str());
    ::symlink("loop-a", (root + "/loop-b").c_str());
    ::symlink("/no/such/target", (root + "/dangling").c_str());
    ::symlink("nested", (root + "/folder-link").c_str());
    ::mkfifo((root + "/nested/fifo").c_str(), 0620);
    ::mknod((root + "/nested/null-dev").c_str(), S_IFCHR | 0600, makedev(1, 3));
    // Binding creates the socket's entry in the folder, and closing the descriptor leaves it
    // there. The whole path has to fit sun_path, 108 bytes on Linux, because snprintf cuts off
    // what is beyond it.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/nested/socket", root.c_str());
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(listener);

    // Sparse: data, a large hole, data, and a hole at the end.
    int fd = ::open((root + "/nested/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    // The same 4 KiB go to offset 0 and to 4 MiB, then the file is extended to 8 MiB. So 8 KiB of
    // data stand in a file whose size reads 8 MiB.
    std::string chunk = Pattern(4096, 3);
    ::pwrite(fd, chunk.data(), chunk.size(), 0);
    ::pwrite(fd, chunk.data(), chunk.size(), 4 << 20);
    ::ftruncate(fd, 8 << 20);
    ::close(fd);

    ::chmod((root + "/nested/deeper").c_str(), 0550);
    // Each entry gets a second of its own, 1500000000 to 1500000019, so a time put on the wrong
    // entry shows. The odd nanoseconds reveal a copy that keeps only whole seconds.
    long long when = 1500000000;
    // Runs after all entries exist, because making an entry changes the time of the folder holding
    // it. SetMtime does not follow links by default, which the looping and dangling ones need:
    // they have no target to set a time on.
    for (const char* name : { "/plain.txt", "/with spaces.txt", "/ leading space", "/new\nline",
             "/back\\slash", "/latin1-\xe9\xff", "/empty", "/nested/deeper/deepest/big.bin",
             "/nested/sparse", "/nested/fifo", "/nested/null-dev", "/nested/socket",
             "/nested/deeper/set-id", "/loop-a", "/loop-b", "/dangling", "/folder-link",
             "/nested/deeper/deepest", "/nested/deeper", "/nested" })
        SetMtime(root + name, when++, 123456789);
    ::chown((root + "/empty").c_str(), 1234, 5678);
}

} // namespace

TEST(CopyGroups, CopiesEveryRowIntoItsNumberedFolder)
{
    TempDir dir;
    const std::string src = dir / "data";
    const std::string out = dir / "out";
    MakeDirs(src + "/photos/2019");
    MakeDirs(src + "/docs");
    MakeDirs(src + "/huge");
    MakeDirs(out);
    WriteFile(src + "/top.txt", "top");
    WriteFile(src + "/photos/a.jpg", "a");
    WriteFile(src + "/photos/2019/b.jpg", "b");
    WriteFile(src + "/docs/c.txt", "c");
    WriteFile(src + "/huge/d.bin", "d");

    // Each row holds its number, the group's folder with a trailing slash (empty for the source
    // itself), the kind, the numbered folder and the planned bytes. Row 3 plans 2 bytes: one in
    // photos/a.jpg and one in photos/2019/b.jpg. Rows 4 and 5 carry a marker in place of a folder
    // number.
    const std::vector<CopyRow> rows = {
        { 1, "", GroupKind::RootFiles, 1, 3 },
        { 2, "docs/", GroupKind::Subtree, 1, 1 },
        { 3, "photos/", GroupKind::Subtree, 2, 2 },
        { 4, "huge/", GroupKind::Subtree, TooLargeFolder, 1 },
        { 5, "", GroupKind::RootFiles, UnallocatedFolder, 0 },
    };
    Results results = Copy(rows, src, out);

    // Comparing the whole map also proves that the two rows without a numbered folder are still
    // reported, as not copied, and that no unexpected row turns up.
    EXPECT_EQ(results,
        (Results {
            { 1, Copied(src, out + "/Directory 1") },
            { 2, Copied(src + "/docs", out + "/Directory 1/docs") },
            { 3, Copied(src + "/photos", out + "/Directory 2/photos") },
            { 4, NotCopied(src + "/huge", out + "/*File too Large!/huge") },
            { 5, NotCopied(src, out + "/*Unallocated") },
        }));
    // The root row brings the source folder's own files, not its sub-folders.
    EXPECT_EQ(ReadFile(out + "/Directory 1/top.txt"), "top");
    EXPECT_EQ(DescribeTree(out + "/Directory 1/docs"), DescribeTree(src + "/docs"));
    // Directory 1 received the root row and docs/, so a photos or huge folder here would mean the
    // root row had descended into the source's sub-folders.
    EXPECT_FALSE(Exists(out + "/Directory 1/photos"));
    EXPECT_FALSE(Exists(out + "/Directory 1/huge"));
    EXPECT_EQ(DescribeTree(out + "/Directory 2/photos"), DescribeTree(src + "/photos"));
    EXPECT_FALSE(Exists(out + "/Directory 2/top.txt"));
    // The starred names appear only in the result text; no folder of that name may be made on
    // disk.
    EXPECT_FALSE(Exists(out + "/*File too Large!"));
    EXPECT_FALSE(Exists(out + "/*Unallocated"));
}

TEST(CopyGroups, CopiesATreeFaithfully)
{
    // The tree is built anew for each thread setting, so the second pass cannot succeed by finding
    // the first one's files already in place.
    for (int threads : { 0, 2 }) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string src = dir / "src";
        MakeOddTree(src + "/odd folder");
        MakeDirs(dir / "out");
        CopyLive live;
        Results results = Copy({ { 1, "odd folder/", GroupKind::Subtree, 1, 0 } }, src, dir / "out",
            { threads, nullptr, &live });

        const std::string copy = dir / "out/Directory 1/odd folder";
        EXPECT_EQ(results[1], Copied(src + "/odd folder", copy));
        EXPECT_EQ(DescribeTree(copy), DescribeTree(src + "/odd folder"));
        // The top folder keeps its metadata too.
        struct stat a, b;
        // DescribeTree lists only what is below its root, so the group's own folder has to be
        // compared by hand.
        ASSERT_EQ(::stat((src + "/odd folder").c_str(), &a), 0);
        ASSERT_EQ(::stat(copy.c_str(), &b), 0);
        EXPECT_EQ(a.st_mode, b.st_mode);
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
        ASSERT_EQ(::stat((copy + "/nested/sparse").c_str(), &b), 0);
        // st_blocks counts 512-byte units whatever the file system's block size. The file holds 8
        // KiB of data, so 1 MiB leaves ample room for allocation overhead yet is far below the 8
        // MiB that filled holes would take.
        EXPECT_LT(b.st_blocks * 512, 1 << 20) << "holes filled in";
        EXPECT_TRUE(Leftovers(dir / "out").empty());
        // Holes count at their full length: 3 MiB for big.bin, 8 MiB for the sparse file, and 44
        // bytes for the small ones (5 + 6 + 7 + 7 + 9 + 9 + 0 + 1). Link targets add nothing.
        EXPECT_EQ(live.bytesDone.load(), (3 << 20) + (8 << 20) + 44);
        // Everything but folders counts: nine written files, the sparse file, four links, the
        // pipe, the device and the socket. The figure therefore needs mknod to succeed, which on
        // Linux takes the CAP_MKNOD privilege.
        EXPECT_EQ(live.filesDone.load(), 17);
    }
}

TEST(CopyGroups, ASecondRunLeavesIdenticalFilesAndReplacesChangedOnes)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string copy = dir / "out/Directory 1/g";
    MakeDirs(src + "/g/sub");
    MakeDirs(dir / "out");
    WriteFile(src + "/g/same", "same");
    WriteFile(src + "/g/sub/changed", "old!");
    WriteFile(src + "/g/grown", "short");
    WriteFile(src + "/g/read-only", "ro", 0444);
    const std::vector<CopyRow> rows = { { 1, "g/", GroupKind::Subtree, 1, 0 } };
    // The first run makes the copy that the second is measured against, so nothing below means
    // anything unless it succeeds.
    ASSERT_EQ(Copy(rows, src, dir / "out")[1], Copied(src + "/g", copy));

    struct stat sameBefore, changedBefore;
    ASSERT_EQ(::stat((copy + "/same").c_str(), &sameBefore), 0);
    ASSERT_EQ(::stat((copy + "/sub/changed").c_str(), &changedBefore), 0);
    WriteFile(src + "/g/sub/changed", "new!"); // same size, new time
    // An explicit time keeps the test independent of the clock: two writes in quick succession
    // could otherwise share a timestamp, and with equal sizes nothing would tell the files apart.
    SetMtime(src + "/g/sub/changed", 1700000000, 1);
    WriteFile(src + "/g/grown", "much longer");
    WriteFile(src + "/g/sub/added", "added");
    WriteFile(copy + "/stray", "made by hand"); // merged folders keep what was there
    ::chmod(src.c_str(), 0755);

    ASSERT_EQ(Copy(rows, src, dir / "out")[1], Copied(src + "/g", copy));
    struct stat sameAfter, changedAfter;
    ASSERT_EQ(::stat((copy + "/same").c_str(), &sameAfter), 0);
    ASSERT_EQ(::stat((copy + "/sub/changed").c_str(), &changedAfter), 0);
    // An unchanged inode shows the file was not replaced. An unchanged ctime shows it was not
    // touched in place either, since programs cannot set that time and a write, chmod or utimensat
    // would move it.
    EXPECT_EQ(sameAfter.st_ino, sameBefore.st_ino);
    EXPECT_EQ(sameAfter.st_ctim.tv_sec, sameBefore.st_ctim.tv_sec);
    EXPECT_EQ(sameAfter.st_ctim.tv_nsec, sameBefore.st_ctim.tv_nsec);
    // The new file exists beside the old one until the rename, so the two cannot share an inode
    // number.
    EXPECT_NE(changedAfter.st_ino, changedBefore.st_ino) << "replaced by rename";
    EXPECT_EQ(ReadFile(copy + "/sub/changed"), "new!");
    EXPECT_EQ(ReadFile(copy + "/grown"), "much longer");
    EXPECT_EQ(ReadFile(copy + "/sub/added"), "added");
    EXPECT_EQ(ReadFile(copy + "/stray"), "made by hand");
    ::unlink((copy + "/stray").c_str());
    // The stray file must be gone by now or the trees would differ. Adding and removing it changed
    // only the time of the copy's top folder, which DescribeTree leaves out.
    EXPECT_EQ(DescribeTree(copy), DescribeTree(src + "/g"));
    EXPECT_TRUE(Leftovers(dir / "out").empty());
}

TEST(CopyGroups, AConflictFailsItsRowAndTheRunGoesOn)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/a/inner");
    MakeDirs(src + "/b");
    MakeDirs(src + "/c/folder");
    WriteFile(src + "/a/inner/x", "x");
    WriteFile(src + "/b/y", "y");
    WriteFile(src + "/c/file", "file");
    WriteFile(src + "/c/folder/z", "z");
    // Row 3 meets both kinds of clash: a folder where the source has a file, and below it a file
    // where the source has a folder.
    MakeDirs(out + "/Directory 3/c/file");
    WriteFile(out + "/Directory 3/c/folder", "a file where a folder must go");
    WriteFile(out + "/Directory 1", "a file where the allocated folder must go");

    // Row 2 stands between the two failing rows, so its success shows that a failure does not end
    // the run. The full outcomes are kept because the path and reason are checked as well as the
    // text.
    std::map<int, CopyOutcome> outcomes = CopyOutcomes(
        { { 1, "a/", GroupKind::Subtree, 1, 1 }, { 2, "b/", GroupKind::Subtree, 2, 1 },
            { 3, "c/", GroupKind::Subtree, 3, 1 } },
        src, out);
    Results results;
    for (const auto& [row, outcome] : outcomes)
        results[row] = ResultText(outcome);
    EXPECT_EQ(results,
        (Results {
            { 1, NotCopied(src + "/a", out + "/Directory 1/a") },
            { 2, Copied(src + "/b", out + "/Directory 2/b") },
            { 3, NotCopied(src + "/c", out + "/Directory 3/c") },
        }));
    EXPECT_EQ(ReadFile(out + "/Directory 1"), "a file where the allocated folder must go");
    EXPECT_EQ(ReadFile(out + "/Directory 2/b/y"), "y");
    EXPECT_EQ(ReadFile(out + "/Directory 3/c/folder"), "a file where a folder must go");
    // The trailing slash makes the lookup succeed only for a folder, so this also proves that no
    // file has taken its place.
    EXPECT_TRUE(Exists(out + "/Directory 3/c/file/"));

    // Each failure tells what went wrong and where.
    EXPECT_EQ(outcomes[1].status, CopyStatus::Failed);
    // Here the obstacle is the numbered folder itself, so the path names it and not the group's
    // folder below it.
    EXPECT_EQ(outcomes[1].path, out + "/Directory 1");
    EXPECT_FALSE(outcomes[1].reason.empty());
    EXPECT_EQ(outcomes[2].status, CopyStatus::Copied);
    EXPECT_TRUE(outcomes[2].reason.empty());
    EXPECT_EQ(outcomes[3].status, CopyStatus::Failed);
    // Either clash may be met first, because the order in which a folder's entries are read is not
    // fixed. The accepted reasons vary for the same cause and are the system's English error
    // texts.
    EXPECT_TRUE(outcomes[3].path == src + "/c/file" || outcomes[3].path == src + "/c/folder")
        << outcomes[3].path;
    EXPECT_TRUE(outcomes[3].reason == "Is a directory" || outcomes[3].reason == "Not a directory"
        || outcomes[3].reason == "File exists")
        << outcomes[3].reason;
}

// Uses 24 nested names of 200 characters. Each name is within the usual 255-byte limit, but with
// slashes the path comes to 24 * 201 = 4824 bytes, past Linux's PATH_MAX of 4096.
TEST(CopyGroups, CarriesPathsLongerThanTheSystemLimit)
{
    TempDir dir;
    std::string group;
    for (int level = 0; level < 24; ++level)
        group += std::string(200, static_cast<char>('a' + level)) + "/";
    const std::string src = dir / "src";
    MakeDirs(src);
    int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
    // The chain is built one level at a time relative to an open folder, since a system call would
    // refuse the whole path. The parent is closed once its child is open, so only one descriptor
    // is held between steps.
    for (int level = 0; level < 24; ++level) {
        std::string name(200, static_cast<char>('a' + level));
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = child;
    }
    int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(fd);
    MakeDirs(dir / "out");

    // The first 201 characters are the top folder's name with its slash; the expected text below
    // uses 200 to leave the slash off.
    std::string top = group.substr(0, 201);
    Results results = Copy({ { 1, top, GroupKind::Subtree, 1, 4 } }, src, dir / "out");
    EXPECT_EQ(results[1],
        Copied(src + "/" + group.substr(0, 200), dir / "out/Directory 1/" + group.substr(0, 200)));
    int copy = ::open((dir / "out/Directory 1").c_str(), O_RDONLY | O_DIRECTORY);
    // Walks down the copy the same way. A missing level gives -1, which ends the loop and is
    // caught by the assertion after it.
    for (int level = 0; level < 24 && copy >= 0; ++level) {
        int child = ::openat(
            copy, std::string(200, static_cast<char>('a' + level)).c_str(), O_RDONLY | O_DIRECTORY);
        ::close(copy);
        copy = child;
    }
    ASSERT_GE(copy, 0);
    struct stat st;
    EXPECT_EQ(::fstatat(copy, "deep.txt", &st, 0), 0);
    EXPECT_EQ(st.st_size, 4);
    ::close(copy);

    // And the deepest folder as a group of its own, its paths past PATH_MAX.
    Results deep = Copy({ { 1, group, GroupKind::Subtree, 2, 4 } }, src, dir / "out");
    EXPECT_EQ(deep[1],
        Copied(src + "/" + group.substr(0, group.size() - 1),
            dir / "out/Directory 2/" + group.substr(0, group.size() - 1)));
}

TEST(CopyGroups, NeverCopiesASourceIntoItself)
{
    // The destination is the source's parent, so the numbered folder is the source itself.
    TempDir dir;
    const std::string src = dir / "p/Directory 1";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    WriteFile(src + "/a/f", "first");
    WriteFile(src + "/b/g", "second");
    // A regular file could be recognised as identical and skipped, but the pipe shows whether an
    // entry was made anew: a replacement would look the same in DescribeTree and differ only in
    // its inode.
    ASSERT_EQ(::mkfifo((src + "/a/pipe").c_str(), 0644), 0);
    const std::string before = DescribeTree(src);
    struct stat pipeBefore;
    ASSERT_EQ(::lstat((src + "/a/pipe").c_str(), &pipeBefore), 0);

    // Folder number 1 below p is the source, so each group's destination is the very folder it
    // would be read from. Both rows must fail and leave it as it was.
    Results results
        = Copy({ { 1, "a/", GroupKind::Subtree, 1, 5 }, { 2, "b/", GroupKind::Subtree, 1, 6 } },
            src, dir / "p");
    EXPECT_EQ(results[1], NotCopied(src + "/a", dir / "p/Directory 1/a"));
    EXPECT_EQ(results[2], NotCopied(src + "/b", dir / "p/Directory 1/b"));
    EXPECT_EQ(DescribeTree(src), before);
    struct stat pipeAfter;
    ASSERT_EQ(::lstat((src + "/a/pipe").c_str(), &pipeAfter), 0);
    EXPECT_EQ(pipeAfter.st_ino, pipeBefore.st_ino);
}

TEST(CopyGroups, CarriesNoFolderBelowTheDeepestSurveyedLevel)
{
    // Source at level 1, so with a limit of 4 the group a/ carries a, b and c but not d.
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src + "/a/b/c/d");
    for (const char* folder : { "a", "a/b", "a/b/c", "a/b/c/d" })
        WriteFile(src + "/" + folder + "/file", folder);
    MakeDirs(dir / "out");
    CopyOptions options;
    options.maxDepth = 4;

    Results results = Copy({ { 1, "a/", GroupKind::Subtree, 1, 0 } }, src, dir / "out", options);
    // What lies within the limit is still copied, but the row is reported as not copied because d
    // was left out; a partial tree must not pass for a whole one.
    EXPECT_EQ(results[1], NotCopied(src + "/a", dir / "out/Directory 1/a"));
    EXPECT_EQ(ReadFile(dir / "out/Directory 1/a/b/c/file"), "a/b/c");
    EXPECT_FALSE(Exists(dir / "out/Directory 1/a/b/c/d"));

    // With src at level 1, d is at level 5, so one more level is enough. This run goes over the
    // partial copy of the first and completes it.
    options.maxDepth = 5;
    EXPECT_EQ(Copy({ { 1, "a/", GroupKind::Subtree, 1, 0 } }, src, dir / "out", options)[1],
        Copied(src + "/a", dir / "out/Directory 1/a"));
}

TEST(CopyGroups, CancelStopsAtOnce)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/big");
    MakeDirs(src + "/next");
    MakeDirs(out);
    // Large enough that the copy should still be at work when the watcher sees the first bytes and
    // sets the flag.
    const std::string data = Pattern(64 << 20, 11);
    WriteFile(src + "/big/large.bin", data);
    WriteFile(src + "/next/small", "small");
    const std::vector<CopyRow> rows
        = { { 1, "big/", GroupKind::Subtree, 1, 0 }, { 2, "next/", GroupKind::Subtree, 2, 0 } };

    // Cancelled before the first row: nothing is made and nothing reported.
    std::atomic<bool> cancel { true };
    EXPECT_TRUE(Copy(rows, src, out, { 2, &cancel, nullptr }).empty());
    EXPECT_FALSE(Exists(out + "/Directory 1"));

    // Cancelled once the first bytes have moved.
    cancel = false;
    CopyLive live;
    // No fatal assertion may stand between here and the join: returning early would destroy a
    // thread that is still joinable, which ends the whole program.
    std::thread watcher([&] {
        // Bounded, so a copy that fails before its first byte cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (live.bytesDone.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        cancel = true;
    });
    Results results = Copy(rows, src, out, { 1, &cancel, &live });
    watcher.join();
    // The row in work was stopped, not failed, and says so.
    EXPECT_EQ(results, (Results { { 1, "Not copied: cancelled" } }));
    EXPECT_TRUE(Leftovers(out).empty());
    // The file in hand never stands half-written under its name.
    struct stat st;
    // Both results are allowed, as the flag may be seen only after the file is complete: the name
    // is either absent or holds all 64 MiB.
    if (::stat((out + "/Directory 1/big/large.bin").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
    }
    EXPECT_FALSE(Exists(out + "/Directory 2"));
}

TEST(CopyGroups, ManifestDigestsMatchSha256sumAcrossChunkSizes)
{
    // Around the copy's 2 MiB buffers (one hashed while the next is written), and a sparse file.
    constexpr long long MiB = 1 << 20;
    // Covers an empty file, one byte, and one byte either side of a full buffer. The last size
    // takes three full buffers and a partial one of 1 MiB + 3 bytes.
    const std::vector<long long> sizes = { 0, 1, 2 * MiB - 1, 2 * MiB, 2 * MiB + 1, 7 * MiB + 3 };
    for (int threads : { 0, 2 }) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string src = dir / "src";
        MakeDirs(src + "/g");
        MakeDirs(dir / "out");
        for (long long size : sizes) {
            std::string content(static_cast<std::size_t>(size), '\0');
            // The first term alone repeats after 256 bytes and would make all 2 MiB buffers equal.
            // The second breaks that, so buffers hashed twice or in the wrong order change the
            // digest.
            for (std::size_t i = 0; i < content.size(); ++i)
                content[i] = static_cast<char>(i * 131 + i / 4099);
            WriteFile(src + "/g/f" + std::to_string(size), content);
        }
        const int sparse = ::open((src + "/g/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(sparse, 0);
        // Four bytes at 5 MiB in a 9 MiB file leave a hole on both sides. The digest must take in
        // the holes as zeros, since that is how sha256sum reads them.
        ASSERT_EQ(::pwrite(sparse, "data", 4, 5 * MiB), 4);
        ASSERT_EQ(::ftruncate(sparse, 9 * MiB), 0);
        ::close(sparse);

        CopyOptions options;
        options.manifest = true;
        options.threads = threads;
        const auto outcomes
            = CopyOutcomes({ { 1, "g/", GroupKind::Subtree, 1, 0 } }, src, dir / "out", options);
        ASSERT_TRUE(outcomes.at(1).copied()) << outcomes.at(1).reason;
        // Runs inside the numbered folder because the manifest's names are relative to it; the
        // quotes are for the space in that name. With --strict a malformed line fails the check
        // too, not only a wrong digest.
        const std::string check = "cd '" + dir.path()
            + "/out/Directory 1' && sha256sum --check --strict --quiet SPLITMERE.SHA256";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

TEST(CopyGroups, AVolumeOfEmptyFoldersHasNoManifestAndVerifies)
{
    // sha256sum refuses a manifest without lines, so such a volume gets none, and an earlier
    // run's manifest there goes.
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out";
    MakeDirs(src + "/a");
    MakeDirs(src + "/e/inner");
    WriteFile(src + "/a/file", "data");
    MakeDirs(out + "/Directory 2");
    // A manifest line in sha256sum's format for a file that is not there: left in place, it would
    // make the volume fail its verification.
    WriteFile(out + "/Directory 2/SPLITMERE.SHA256", std::string(64, '0') + "  gone\n");

    CopyOptions options;
    options.manifest = true;
    const auto outcomes = CopyOutcomes(
        { { 1, "a/", GroupKind::Subtree, 1, 4 }, { 2, "e/", GroupKind::Subtree, 2, 0 } }, src, out,
        options);
    ASSERT_TRUE(outcomes.at(1).copied()) << outcomes.at(1).reason;
    ASSERT_TRUE(outcomes.at(2).copied()) << outcomes.at(2).reason;
    EXPECT_TRUE(Exists(out + "/Directory 1/SPLITMERE.SHA256"));
    EXPECT_FALSE(Exists(out + "/Directory 2/SPLITMERE.SHA256"));
    EXPECT_TRUE(Exists(out + "/Directory 2/e/inner"));

    const VerifyReport report = VerifyDestination(out, {}, {});
    // The second volume must be in the report although it has no manifest; otherwise the verdict
    // would say nothing about it.
    ASSERT_EQ(report.volumes.size(), 2u);
    EXPECT_TRUE(report.verified()) << VerdictText(report.volumes[1]);

    // A file there without a manifest still cannot pass as verified.
    WriteFile(out + "/Directory 2/e/stray", "x");
    EXPECT_FALSE(VerifyDestination(out, { 2 }, {}).verified());
}

TEST(CopyGroups, AManifestListsEveryFileOfRowsOfManySmallFiles)
{
    // Small files' digests are made after their copy, while the row is flushed: every one must
    // be in before the row counts, the volume's last row included.
    for (int threads : { 0, 2 }) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string src = dir / "src", out = dir / "out";
        std::vector<ManifestEntry> expected;
        for (const char* top : { "a", "b", "c" }) {
            MakeDirs(src + "/" + top + "/sub");
            // Even numbers go into the top folder and odd ones into sub. Sizes run from 0 to below
            // 9000 and differ within a group (243 gives 8991, 244 wraps to 28), so a digest given
            // to the wrong file of the group shows.
            for (int i = 0; i < 400; ++i) {
                const std::string path
                    = std::string(top) + (i % 2 ? "/sub/f" : "/f") + std::to_string(i);
                const std::string content(static_cast<std::size_t>(i * 37 % 9000), char(i));
                WriteFile(src + "/" + path, content);
                Sha256 hash;
                hash.update(content.data(), content.size());
                expected.push_back({ path, hash.finish() });
            }
        }
        // The manifest is compared in order, so the expected entries are sorted by path as plain
        // strings: a/f10 comes before a/f2, and a/f398 before a/sub/f1.
        std::sort(expected.begin(), expected.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
        MakeDirs(out);
        CopyOptions options;
        options.manifest = true;
        options.threads = threads;
        const auto outcomes = CopyOutcomes(
            { { 1, "a/", GroupKind::Subtree, 1, 0 }, { 2, "b/", GroupKind::Subtree, 1, 0 },
                { 3, "c/", GroupKind::Subtree, 1, 0 } },
            src, out, options);
        for (int row = 1; row <= 3; ++row)
            EXPECT_TRUE(outcomes.at(row).copied()) << outcomes.at(row).reason;
        // Fd owns the descriptor, so the folder is closed even when an assertion below returns
        // early.
        const Fd volume(::open((out + "/Directory 1").c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(volume.valid());
        const ManifestRead read = ReadManifest(volume.get());
        ASSERT_EQ(read.status, ManifestRead::Status::Read) << read.message;
        // Equality over all 1200 entries catches a missing, surplus or repeated line, which
        // sha256sum's check alone would not, as it looks only at the files a manifest lists.
        EXPECT_EQ(read.entries, expected);
    }
}
