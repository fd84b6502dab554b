// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/verify.h"

#include "core/fs/fd.h"
#include "core/fs/treewalk.h"
#include "core/text/verifytext.h"
#include "core/volume/prune.h"
#include "core/volume/volumeindex.h"
#include "support/copyfixture.h"
#include "support/extentmap.h"
#include "volumefixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// Checks numbered folders against their manifests, through VerifyDestination for a whole
// destination and VerifyVolume for one open folder, and checks RemoveFilesOutside, which clears a
// folder of files that are not to be kept. Verdicts are turned into text, here one line per
// finding with its detail in brackets, so that a whole result compares as one string. Where a
// volume is damaged, WriteManifestFor runs first, since a change made earlier would be hashed into
// the manifest as correct. The mount and the lowered descriptor limit are set up inside
// RunInChild, whose returned string carries the outcome back.
std::string Findings(const VolumeVerdict& verdict)
{
    std::string text;
    for (const FileFinding& f : verdict.findings)
        text += f.path + " " + FileFaultText(f.fault)
            + (f.detail.empty() ? "" : " (" + f.detail + ")") + "\n";
    return text;
}

/// Directory 1 intact, Directory 2 damaged in every way, Directory 3 without a manifest, and an
/// index that names a Directory 4 which is gone.
void MakeDamagedDestination(const std::string& dest)
{
    const std::string one = dest + "/Directory 1", two = dest + "/Directory 2";
    MakeDirs(one + "/sub");
    WriteFile(one + "/a.txt", "alpha");
    WriteFile(one + "/sub/b.txt", "");
    MakeDirs(two + "/odd\nname");
    WriteFile(two + "/big.bin", std::string(3 << 20, 'b'));
    WriteFile(two + "/gone.txt", "gone");
    WriteFile(two + "/linked.txt", "linked");
    // This file stays as it is. With a newline and a backslash in its path it must match its
    // escaped manifest line and give no finding.
    WriteFile(two + "/odd\nname/kept\\.txt", "kept");
    WriteManifestFor(one);
    WriteManifestFor(two);
    // The flipped bit lies past the first 2 MiB of a 3 MiB file and leaves the size unchanged, so
    // neither comparing sizes nor hashing only the beginning would notice it.
    FlipBit(two + "/big.bin", (2 << 20) + 5, 3);
    ::unlink((two + "/gone.txt").c_str());
    // Written after the manifest, so no line names it and it has to be reported as extra.
    WriteFile(two + "/odd\nname/new.txt", "new");
    ::unlink((two + "/linked.txt").c_str());
    ::symlink("big.bin", (two + "/linked.txt").c_str());
    MakeDirs(dest + "/Directory 3");
    WriteFile(dest + "/Directory 3/c.txt", "c");
    // Folders the plan does not name are not volumes.
    MakeDirs(dest + "/Directory 03");
    MakeDirs(dest + "/Directory x");
    VolumeIndex index;
    // The index promises four volumes while three folders exist. That is the only trace of
    // Directory 4, and it is what lets its absence be noticed.
    index.volumes = 4;
    const Fd dir = OpenDirectoryPath(dest);
    // A failed assertion in a helper leaves only the helper; the calling test carries on with what
    // has been built so far.
    ASSERT_TRUE(WriteIndex(dir.get(), index).ok);
}

} // namespace

TEST(Verify, CountsMissingChangedAndExtraFilesPerVolume)
{
    struct Case
    {
        const char* name;
        MediumRead read;
        int threads;
    };
    // How the bytes are read and by how many threads must not change a verdict, so one set of
    // expectations serves all three cases.
    const Case cases[] = {
        { "direct, two threads", MediumRead::Direct, 2 },
        { "dropped cache, two threads", MediumRead::DropCache, 2 },
        { "cached, one thread", MediumRead::Cached, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeDamagedDestination(dir.path());
        VerifyLive live;
        VerifyOptions options;
        options.read = c.read;
        options.threads = c.threads;
        options.live = &live;
        // An empty list of numbers asks for all volumes, which brings in the missing fourth one
        // from the index.
        const VerifyReport report = VerifyDestination(dir.path(), {}, options);
        ASSERT_EQ(report.problem, "");
        ASSERT_EQ(report.volumes.size(), 4u);
        EXPECT_EQ(VerdictText(report.volumes[0]), "Verified");
        EXPECT_EQ(report.volumes[0].files, 2);
        EXPECT_EQ(VerdictText(report.volumes[1]), "Not verified: 1 missing, 2 changed, 1 extra");
        // Findings come in path order whatever their kind, so the text stays the same however the
        // threads finish. The link counts as changed, not missing, because something still stands
        // under that name.
        EXPECT_EQ(Findings(report.volumes[1]),
            "big.bin changed\n"
            "gone.txt missing\n"
            "linked.txt changed (a link stands in its place)\n"
            "odd\nname/new.txt extra\n");
        EXPECT_EQ(VerdictText(report.volumes[2]), "Not verified: no SPLITMERE.SHA256");
        EXPECT_EQ(VerdictText(report.volumes[3]), "Not verified: Directory 4 is missing");
        EXPECT_EQ(report.exitCode(), 1);
        // Done must reach the total even though gone.txt cannot be read and the link is not the
        // listed file; otherwise a progress display would stop short of its end.
        EXPECT_EQ(live.filesDone.load(), live.filesTotal.load());
        EXPECT_EQ(live.bytesDone.load(), live.bytesTotal.load());
        // Six equals the lines of the two manifests, two in Directory 1 and four in Directory 2.
        EXPECT_EQ(live.filesTotal.load(), 6);

        // Only the volumes asked for.
        const VerifyReport first = VerifyDestination(dir.path(), { 1 }, options);
        ASSERT_EQ(first.volumes.size(), 1u);
        // The damage in the other folders does not count when only Directory 1 is asked for.
        EXPECT_EQ(first.exitCode(), 0);
    }
}

TEST(Verify, ReportsCancelAndDestinationsWithoutVolumes)
{
    TempDir dir;
    MakeDamagedDestination(dir.path());
    // The flag is set before the call, so the result does not depend on how far a run would have
    // got.
    std::atomic<bool> cancel { true };
    VerifyOptions options;
    options.cancel = &cancel;
    const VerifyReport cancelled = VerifyDestination(dir.path(), { 1, 2 }, options);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.exitCode(), 1);
    // Each volume asked for still gets a verdict, and the exit code is 1 although Directory 1 is
    // intact: what was not checked must not pass for verified.
    ASSERT_EQ(cancelled.volumes.size(), 2u);
    EXPECT_EQ(VerdictText(cancelled.volumes[0]), "Not verified: cancelled");

    MakeDirs(dir / "empty");
    // A folder without volumes and a path that does not exist are problems of the whole run, not
    // verdicts on a volume.
    EXPECT_NE(VerifyDestination(dir / "empty", {}, {}).problem, "");
    EXPECT_NE(VerifyDestination(dir / "absent", {}, {}).problem, "");
}

// The point of verifying: a byte that changed on the medium while the old one still sits in the
// page cache must be found. An ext4 image is changed underneath its mounted file system.
TEST(Verify, ReadsTheMediumNotThePageCache)
{
    TempDir dir;
    const std::string image = dir / "volume.img", mountPoint = dir / "mnt";
    MakeDirs(mountPoint);
    // The child hands back an empty string for success, a text starting with SKIP when the machine
    // cannot run the test, or a list of faults.
    const std::string outcome = RunInChild([&]() -> std::string {
        if (std::string setup = PrivateMounts(); !setup.empty())
            return setup;
        // -F lets mkfs.ext4 work on a regular file, and the loop mount then makes the same bytes
        // reachable in two ways: as files and as the image.
        const std::string make = "truncate -s 32M '" + image + "' && mkfs.ext4 -q -F '" + image
            + "' && mount -o loop '" + image + "' '" + mountPoint + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0)
            return "SKIP: cannot mount an ext4 image through a loop device";
        const std::string volume = mountPoint + "/Directory 1";
        MakeDirs(volume);
        // One file the readers take through the prefetcher, one read directly.
        const std::vector<std::pair<std::string, int>> files
            = { { "small.bin", 100000 }, { "large.bin", 3 << 20 } };
        for (const auto& [name, size] : files)
            WriteFile(volume + "/" + name, std::string(size, 'd'));
        WriteManifestFor(volume);
        ::sync();

        // Each file's byte 100 changed in the image, where its file system does not look.
        for (const auto& [name, size] : files) {
            // This has to come after the sync. ext4 may delay choosing blocks until data is
            // written out, and before that there might be no place in the image to change.
            const std::optional<off_t> extent = FirstExtentOffset(volume + "/" + name);
            if (!extent)
                return std::string("SKIP: no extent map: ") + std::strerror(errno);
            FlipBit(image, *extent + 100);
        }

        // The stale pages are what a naive check sees, and the premise of the test; memory
        // pressure or a cache drop elsewhere may take them.
        {
            VerifyOptions cached;
            cached.read = MediumRead::Cached;
            const Fd volumeDir = OpenDirectoryPath(volume);
            // This check must run before the other modes, since dropping the cache would throw
            // away the stale pages it looks for.
            if (VerdictText(VerifyVolume(volumeDir.get(), cached)) != "Verified") {
                ::umount2(mountPoint.c_str(), MNT_DETACH);
                return "SKIP: the page cache was emptied under the test";
            }
        }
        std::string faults;
        // Direct goes before DropCache. The other way round, the stale pages would be gone already
        // and Direct could pass without having bypassed anything.
        const std::pair<MediumRead, const char*> reads[] = {
            { MediumRead::Direct, "Not verified: 2 changed" },
            { MediumRead::DropCache, "Not verified: 2 changed" },
        };
        for (const auto& [read, expected] : reads) {
            VerifyOptions options;
            options.read = read;
            const Fd volumeDir = OpenDirectoryPath(volume);
            const std::string text = VerdictText(VerifyVolume(volumeDir.get(), options));
            if (text != expected)
                faults += "mode " + std::to_string(static_cast<int>(read)) + ": " + text + "\n";
        }
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        return faults;
    });
    // Tested before the comparison below, which would otherwise report a machine without loop
    // mounts as a failure.
    if (outcome.starts_with("SKIP"))
        GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

TEST(Verify, CopyingAgainRemovesWhatThePlanDoesNotPutThere)
{
    TempDir dir;
    const std::string volume = dir / "Directory 1";
    MakeDirs(volume + "/sub/deeper");
    for (const char* name : { "keep.txt", "stale.txt", "sub/keep\nme", "sub/deeper/stale",
             ".splitmere-0123456789abcdef" })
        WriteFile(volume + "/" + name, name);
    ::symlink("keep.txt", (volume + "/kept link").c_str());
    ::symlink("keep.txt", (volume + "/sub/stale link").c_str());
    WriteManifestFor(volume);
    const Fd volumeDir = OpenDirectoryPath(volume);
    // The list names what stays, relative to the volume. Links are held to it like files, so
    // "sub/stale link" goes and "kept link" stays.
    const PruneOutcome pruned
        = RemoveFilesOutside(volumeDir.get(), { "keep.txt", "sub/keep\nme", "kept link" });
    EXPECT_TRUE(pruned.failures.empty());
    // Removed paths are reported in path order, not in the order they were created: "." sorts
    // before "s", and "sub/deeper/stale" before "sub/stale link".
    EXPECT_EQ(pruned.removed,
        (std::vector<std::string> {
            ".splitmere-0123456789abcdef", "stale.txt", "sub/deeper/stale", "sub/stale link" }));
    // The manifest survives although the list does not name it, and sub/deeper survives although
    // its only file is gone: files are removed, folders are not.
    EXPECT_TRUE(Exists(volume + "/SPLITMERE.SHA256"));
    EXPECT_TRUE(Exists(volume + "/sub/deeper"));
    // The manifest still names the removed files: they are missing until it is written again.
    WriteManifestFor(volume);
    // "kept link" has no manifest line, as only regular files are hashed, and the verdict shows
    // that an unlisted link is not counted as extra.
    EXPECT_EQ(VerdictText(VerifyVolume(volumeDir.get(), {})), "Verified");
}

// Folders deeper than a survey goes are a reported fault of the destination walks, which hold a
// few descriptors whatever the depth.
TEST(Verify, DestinationWalksStopAtTheDepthBoundWithFewDescriptors)
{
    TempDir dir;
    const std::string dest = dir / "dst";
    const std::string volume = dest + "/Directory 1";
    const std::int64_t bound = DefaultMaxDepth - 1;
    std::string path = volume;
    for (std::int64_t level = 1; level <= bound + 2; ++level) {
        path += "/d";
        // Only two levels hold a file: level 500, within the bound, and the deepest one, two past
        // it. The first must be found and the second must stay out of reach.
        if (level == 500 || level == bound + 2) {
            MakeDirs(path);
            WriteFile(path + "/f", "deep");
        }
    }
    // The folder one level past the bound, with its closing slash: the first one a walk has to
    // turn back from.
    const std::string tooDeep = [&] {
        std::string relative;
        for (std::int64_t level = 1; level <= bound + 1; ++level)
            relative += "d/";
        return relative;
    }();
    TempDir sourceDir;
    MakeDirs(sourceDir / "g");
    WriteFile(sourceDir / "g/x", "x");

    ExpectChild(RunInChild([&] {
        // 64 descriptors are far fewer than the 500 levels down to the first file, so a walk that
        // kept one open per level would fail before reaching it.
        const rlimit limit { 64, 64 };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return std::string("SKIP: cannot lower the descriptor limit");
        // The split size counts what lies in the folder: a folder it cannot reach fails the row.
        CopyOptions options;
        options.splitLimitBytes = 1 << 20;
        const Results results
            = Copy({ { 1, "g/", GroupKind::Subtree, 1, 1 } }, sourceDir.path(), dest, options);
        std::string faults = Check(results.at(1).starts_with("Error:"), "row: " + results.at(1));
        const Fd volumeDir = OpenDirectoryPath(volume);
        const PruneOutcome pruned = RemoveFilesOutside(volumeDir.get(), {});
        // 500 times "d/" plus "f" gives a path of 1001 characters, which identifies the file at
        // level 500 without spelling it out.
        faults += Check(pruned.removed.size() == 1 && pruned.removed[0].size() == 1000 + 1,
            std::to_string(pruned.removed.size()) + " removed");
        faults += Check(pruned.failures.size() == 1 && pruned.failures[0].path == tooDeep
                && pruned.failures[0].detail == TooDeepText(bound),
            pruned.failures.empty()
                ? "no failure"
                : pruned.failures[0].path.substr(0, 40) + ": " + pruned.failures[0].detail);
        return faults;
    }));
    // The file past the bound is still there: a folder that is too deep is reported and left
    // alone.
    EXPECT_TRUE(Exists(path + "/f"));
    std::system(("rm -rf '" + dest + "'").c_str());
}

// The folder is walked in the manifest's order and the two are merged as they are read: names
// that sort one way as names and another as paths ("a.txt", then "a/b", then "a0"), bytes above
// 0x7f, and a manifest out of order must all meet their files; a line no copy writes is refused
// by its number.
TEST(Verify, MeetsEveryFileWhateverItsNameAndTheManifestsOrder)
{
    struct Case
    {
        const char* name;
        /// Applied to the manifest's lines.
        std::function<void(std::vector<std::string>&)> edit;
        std::string result;
        std::string findings;
    };
    const std::string changed = "Not verified: 1 missing, 1 extra";
    // "/" is 0x2f and "0" is 0x30, so a/b2 comes before a0. The reversed manifest has to give the
    // same findings in the same order.
    const std::string found = "a/b2 extra\na0 missing\n";
    const Case cases[] = {
        { "as the copy writes it", [](std::vector<std::string>&) {}, changed, found },
        { "out of order",
            [](std::vector<std::string>& lines) { std::reverse(lines.begin(), lines.end()); },
            changed, found },
        { "a line longer than any path",
            [](std::vector<std::string>& lines) {
                lines.insert(lines.begin() + 2, std::string(2 * MaxManifestLineBytes, 'z'));
            },
            "Not verified: SPLITMERE.SHA256 line 3 is longer than a file's line can be", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string volume = dir / "Directory 1";
        for (const char* folder : { "a/c", "a.d", "\xc3\xa9t\xc3\xa9", "ab" })
            MakeDirs(volume + "/" + folder);
        for (const char* file : { "a.txt", "a/b", "a/c/d", "a-b", "a0", "a b", "A", "\xff", "a.d/x",
                 "\xc3\xa9t\xc3\xa9/y", "ab/z", "b\nc" })
            WriteFile(volume + "/" + file, file);
        const std::size_t listed = WriteManifestFor(volume).size();
        const std::string manifest = volume + "/" + std::string(ManifestFileName);
        std::vector<std::string> lines;
        const std::string text = ReadFile(manifest);
        // Splitting at newlines is sound because the one in "b\nc" is escaped in the manifest. The
        // loop counts on the last line ending in a newline as well.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        c.edit(lines);
        std::string edited;
        for (const std::string& line : lines)
            edited += line + "\n";
        WriteFile(manifest, edited);
        ::unlink((volume + "/a0").c_str());
        // The tree changes only now, after the manifest was made from twelve files: a0 is gone and
        // a/b2 is new, one of each kind of finding.
        WriteFile(volume + "/a/b2", "new");

        const Fd volumeDir = OpenDirectoryPath(volume);
        const VolumeVerdict verdict = VerifyVolume(volumeDir.get(), {});
        EXPECT_EQ(VerdictText(verdict), c.result);
        EXPECT_EQ(Findings(verdict), c.findings);
        if (c.findings.empty())
            continue;
        // Checked only where the manifest could be read, and then against the number of lines
        // written, which shows that no line was passed over in the merge.
        EXPECT_EQ(verdict.files, static_cast<std::int64_t>(listed));
    }
}
