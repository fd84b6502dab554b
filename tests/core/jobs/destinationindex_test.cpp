// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/destinationcopy.h"

#include "core/fs/fd.h"
#include "core/text/verifytext.h"
#include "support/copyfixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

DestinationCopy JobOf(const std::string& src, const std::string& out, std::vector<CopyRow> rows)
{
    DestinationCopy job;
    job.rows = std::move(rows);
    job.sourceRoot = src;
    job.destination = out;
    job.manifest = true;
    job.settings = IndexSettingsOf(src, 650, SizeUnit::MB, true);
    return job;
}

/// Each folder's line as the command line prints it.
std::string VerdictLines(const VerifyReport& report)
{
    // The lines follow the order of the report's volumes, so the expected texts check that order
    // too.
    std::string text;
    for (const VolumeVerdict& volume : report.volumes)
        text += volume.folder + ": " + VerdictText(volume) + "\n";
    return text;
}

// Reads the index back from the destination itself, not from the copy's result, and gives a
// "volume path" line for each file. The opened folder is a temporary that lives until ReadIndex
// has returned.
std::string IndexedPaths(const std::string& out)
{
    const IndexRead read = ReadIndex(OpenDirectoryPath(out).get());
    std::string text;
    for (const IndexEntry& file : read.index.files)
        text += std::to_string(file.volume) + " " + file.path + "\n";
    return text;
}

} // namespace

// A full medium stops folders part-way: each says why it is not verified, the files that landed
// are in the index, and a folder left without a manifest says so.
TEST(DestinationIndex, AFullMediumLeavesFoldersThatDoNotVerify)
{
    // The sizes decide what fits on the 1 MiB medium: "a" and "b" take 600 of its 1024 KiB, so
    // neither "big" nor "d" with 600 KiB each can follow, while the five bytes of "c" still can.
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out";
    MakeDirs(out);
    for (const char* folder : { "a", "b" })
        Put(src + "/" + folder + "/f", std::string(300 << 10, *folder));
    Put(src + "/big/f", std::string(600 << 10, 'x'));
    Put(src + "/c/small", "small");
    Put(src + "/d/f", std::string(600 << 10, 'd'));
    // Rows 4 and 5 share Directory 4: one lands and the other fails, which leaves a folder that is
    // only partly copied.
    const DestinationCopy job = JobOf(src, out,
        { { 1, "a/", GroupKind::Subtree, 1, 300 << 10 },
            { 2, "b/", GroupKind::Subtree, 2, 300 << 10 },
            { 3, "big/", GroupKind::Subtree, 3, 600 << 10 }, { 4, "c/", GroupKind::Subtree, 4, 5 },
            { 5, "d/", GroupKind::Subtree, 4, 600 << 10 } });

    // The verification and the reading of the index run in the child as well, while the tmpfs that
    // holds the copied files is still mounted.
    ExpectChild(RunInChild([&] {
        std::string setup = PrivateMounts();
        if (!setup.empty())
            return setup;
        if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1M") != 0)
            return std::string("SKIP: cannot mount a small tmpfs: ") + std::strerror(errno);
        CopyOptions options;
        options.threads = 0; // one copier: which file meets the full medium stays fixed
        // Keyed by the row's number. Looking up a row that was never told gives an empty list, so
        // rows 3 and 5 fail their checks if no outcome came for them.
        std::map<int, std::vector<std::string>> warnings;
        const DestinationCopyResult result = CopyToDestination(
            job, options, [&](int row, const CopyOutcome& o) { warnings[row] = o.warnings; });
        // Each pair is a folder's number and how many of its rows failed, the same count the
        // warnings and verdicts give in words.
        const std::vector<VolumeWithoutManifest> unmanifested { { 3, 1 }, { 4, 1 } };
        const VerifyReport report = VerifyDestination(out, {}, {});
        // The checks are joined, so one run shows all that went wrong. A folder's warning comes
        // with its last row, hence with row 5 and not row 4 for Directory 4. The index still lists
        // c/small, though the folder around it does not verify.
        return Check(result.anyFailed, "the copy did not fail")
            + Check(result.withoutManifest == unmanifested, "folders without manifest not named")
            + Check(warnings[3]
                    == std::vector<std::string> { "Directory 3: no manifest: 1 row failed" },
                "row 3 does not warn")
            + Check(warnings[4].empty(), "row 4 warns, though not its folder's last")
            + Check(warnings[5]
                    == std::vector<std::string> { "Directory 4: no manifest: 1 row failed" },
                "row 5 does not warn")
            + Check(VerdictLines(report)
                    == "Directory 1: Verified\nDirectory 2: Verified\n"
                       "Directory 3: Not verified: 1 row failed to copy; copy it again\n"
                       "Directory 4: Not verified: 1 row failed to copy; copy it again\n",
                VerdictLines(report))
            + Check(report.exitCode() == 1, "verify exits with 0")
            + Check(IndexedPaths(out) == "1 a/f\n2 b/f\n4 c/small\n", IndexedPaths(out));
    }));
}

// A copy stopped after its first folder, by a cancel or by a kill, leaves an index that names
// the folders it planned and did not finish.
TEST(DestinationIndex, AStoppedCopyLeavesTheRestNotVerified)
{
    enum class Stop { Cancel, Kill };
    for (const Stop stop : { Stop::Cancel, Stop::Kill }) {
        SCOPED_TRACE(stop == Stop::Cancel ? "cancel" : "kill");
        TempDir dir;
        const std::string src = dir / "src", out = dir / "out";
        MakeDirs(out);
        for (const char* folder : { "a", "b", "c" })
            Put(src + "/" + folder + "/f", folder);
        const DestinationCopy job = JobOf(src, out,
            { { 1, "a/", GroupKind::Subtree, 1, 1 }, { 2, "b/", GroupKind::Subtree, 2, 1 },
                { 3, "c/", GroupKind::Subtree, 3, 1 } });
        // The copy runs in a child because SIGKILL would otherwise end the test program. The
        // parent then judges only what the child left on disk.
        const std::string child = RunInChild([&] {
            std::atomic<bool> cancel { false };
            CopyOptions options;
            options.cancel = &cancel;
            const DestinationCopyResult result
                = CopyToDestination(job, options, [&](int row, const CopyOutcome&) {
                      // Nothing of the run comes after this signal. Whatever makes Directory 1
                      // verify, and the record that Directories 2 and 3 were planned, must
                      // therefore be on disk before row 1 is told.
                      if (row == 1 && stop == Stop::Kill)
                          ::raise(SIGKILL);
                      // The flag is atomic because the copy may read it on other threads while
                      // this callback sets it.
                      cancel = true;
                  });
            return Check(result.cancelled, "not cancelled");
        });
        EXPECT_EQ(child.starts_with("child ended abnormally"), stop == Stop::Kill) << child;
        // Both ways of stopping must give the same verdicts, although only the cancelled run had a
        // chance to finish its index in an orderly way.
        const VerifyReport report = VerifyDestination(out, {}, {});
        EXPECT_EQ(VerdictLines(report),
            "Directory 1: Verified\n"
            "Directory 2: Not verified: its copy did not finish; copy it again\n"
            "Directory 3: Not verified: its copy did not finish; copy it again\n");
        EXPECT_EQ(report.exitCode(), 1);

        // The next run finishes them.
        EXPECT_FALSE(CopyToDestination(job, {}, [](int, const CopyOutcome&) {}).anyFailed);
        EXPECT_TRUE(VerifyDestination(out, {}, {}).verified());
    }
}
