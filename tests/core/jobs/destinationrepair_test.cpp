// SPDX-License-Identifier: GPL-3.0-or-later
// Copying volumes again where links, mounts and a killed run's leftovers stand inside them: nothing
// outside a volume is ever changed, and a volume is never called verified when it is not.
#include "core/jobs/destinationcopy.h"

#include "core/fs/fd.h"
#include "core/text/verifytext.h"
#include "core/volume/replacefile.h"
#include "support/copyfixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// A source of two folders copied with manifests into two volumes of 1 MiB: A (three files) into
/// Directory 1, B into Directory 2; and a folder outside both with files of A's names.
struct Destination
{
    TempDir temp;
    std::string source = temp / "src";
    std::string dest = temp / "dst";
    std::string outside = temp / "outside";
    std::string sourceBefore;
    DestinationCopy job;
    std::map<int, CopyOutcome> outcomes;

    Destination()
    {
        MakeDirs(source + "/A");
        MakeDirs(source + "/B");
        MakeDirs(outside);
        MakeDirs(dest);
        for (int i = 1; i <= 3; ++i)
            WriteFile(source + "/A/a" + std::to_string(i), std::string(300000, char('0' + i)));
        WriteFile(source + "/B/b", std::string(600000, 'b'));
        for (const char* name : { "a1", "a2", "a3", "notes.txt" })
            WriteFile(outside + "/" + name, "precious");
        sourceBefore = DescribeContent(source);
        job.rows = { { 1, "A/", GroupKind::Subtree, 1, 900000 },
            { 2, "B/", GroupKind::Subtree, 2, 600000 } };
        job.sourceRoot = source;
        job.destination = dest;
        job.splitLimitBytes = 1 << 20;
        job.manifest = true;
        job.settings = IndexSettingsOf(source, 1, SizeUnit::MB, true);
    }

    DestinationCopyResult copy(std::vector<int> volumes = {})
    {
        outcomes.clear();
        job.volumes = std::move(volumes);
        return CopyToDestination(
            job, {}, [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });
    }

    std::string volume(int n) const { return dest + "/Directory " + std::to_string(n); }

    /// "" when the outside folder and the source hold what they held before.
    std::string untouched() const
    {
        std::string faults;
        for (const char* name : { "a1", "a2", "a3", "notes.txt" })
            faults += Check(
                Exists(outside + "/" + name) && ReadFile(outside + "/" + name) == "precious",
                std::string("outside/") + name + " was changed");
        faults += Check(DescribeContent(source) == sourceBefore, "the source was changed");
        return faults;
    }
};

} // namespace

TEST(DestinationRepair, ALinkStandingForAFolderIsRemovedAsALink)
{
    struct Case
    {
        const char* name;
        /// Replaced by a link, below the destination.
        std::string folder;
        /// The link's target; "@outside" and "@source" stand for those folders' absolute paths.
        std::string target;
    };
    const Case cases[] = {
        { "a planned folder, to an outside folder", "Directory 1/A", "@outside" },
        { "a planned folder, back into the source", "Directory 1/A", "../../src/A" },
        { "the numbered folder itself", "Directory 1", "@outside" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        ASSERT_FALSE(d.copy().anyFailed);
        const std::string at = d.dest + "/" + c.folder;
        RemoveTree(at);
        const std::string target = c.target == "@outside" ? d.outside : c.target;
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);

        const DestinationCopyResult repaired = d.copy({ 1 });
        EXPECT_EQ(d.untouched(), "");
        EXPECT_FALSE(repaired.anyFailed);
        EXPECT_TRUE(repaired.removalProblems.empty());
        ASSERT_TRUE(repaired.verified);
        EXPECT_TRUE(repaired.verified->verified());
        struct stat st;
        ASSERT_EQ(::lstat((d.volume(1) + "/A").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(DescribeContent(d.volume(1) + "/A"), DescribeContent(d.source + "/A"));
    }
}

// A folder of another file system mounted inside a volume is neither emptied nor written, and the
// volume is not called verified while it stands there.
TEST(DestinationRepair, AMountInsideAVolumeIsNeitherEmptiedNorFilled)
{
    struct Case
    {
        const char* name;
        /// Below Directory 1, where the outside folder is bind-mounted.
        std::string at;
        /// Copy volume 1 again; else copy everything again.
        bool repair;
        /// The row that fails and the path its outcome names, below Directory 1.
        int failedRow;
        std::string failedAt;
        /// The repair finds the planned files behind the mount and cannot remove them.
        bool removalFails;
    };
    const Case cases[] = {
        { "beside the plan, repaired", "mnt", true, 1, "mnt", false },
        { "beside the plan, copied again", "mnt", false, 1, "mnt", false },
        { "over a planned folder, repaired", "A", true, 1, "A", true },
        { "over a planned folder, copied again", "A", false, 1, "A", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        ASSERT_FALSE(d.copy().anyFailed);
        // The outside folder's own files stand where a repair looks for the planned ones.
        WriteFile(d.outside + "/stray", "precious too");
        ExpectChild(RunInChild([&]() -> std::string {
            if (std::string skip = PrivateMounts(); !skip.empty())
                return skip;
            const std::string mountPoint = d.volume(1) + "/" + c.at;
            MakeDirs(mountPoint);
            if (::mount(d.outside.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP: cannot bind-mount a folder";
            const DestinationCopyResult result
                = d.copy(c.repair ? std::vector<int> { 1 } : std::vector<int> {});
            std::string faults = d.untouched();
            faults += Check(Exists(d.outside + "/stray"), "the outside folder was emptied");
            faults += Check(result.anyFailed, "the copy did not fail");
            const CopyOutcome& row = d.outcomes[c.failedRow];
            faults += Check(row.status == CopyStatus::Failed && row.reason == MountedHereReason
                    && row.path == d.volume(1) + "/" + c.failedAt,
                "row " + std::to_string(c.failedRow) + ": " + row.path + ": " + row.reason);
            faults += Check(result.removalProblems.empty() != c.removalFails
                    && (!c.removalFails
                        || result.removalProblems.front()
                            == "Directory 1/A/a1: " + std::string(MountedHereReason)),
                std::to_string(result.removalProblems.size()) + " removals failed");
            if (c.repair)
                faults += Check(result.verified && !result.verified->verified()
                        && VerdictText(result.verified->volumes.front())
                               .starts_with("Not verified"),
                    "the volume was called verified");
            ::umount2(mountPoint.c_str(), MNT_DETACH);
            return faults;
        }));
        EXPECT_EQ(d.untouched(), "");
    }
}

// A run killed while a manifest or the index stood under its temporary name leaves that file;
// the next run removes it before it counts the folder, and the volume ends as planned.
TEST(DestinationRepair, AKilledManifestOrIndexWriteLeavesNothingAfterTheNextRun)
{
    struct Case
    {
        const char* name;
        /// Below the destination, where the write is killed: "" is the index's folder.
        std::string folder;
    };
    const Case cases[] = {
        { "the manifest of Directory 1", "Directory 1" },
        { "the index", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        ASSERT_FALSE(d.copy().anyFailed);
        // A file more, so that the manifest and the index are written anew.
        WriteFile(d.source + "/A/a4", std::string(100, '4'));
        d.job.rows[0].bytes += 100;
        static std::string killedIn;
        killedIn = c.folder.empty() ? d.dest : d.dest + "/" + c.folder;
        const int status = ChildStatus([&] {
            ReplaceFileTestHook = [](const std::string& temporary) {
                if (Exists(killedIn + "/" + temporary))
                    ::kill(::getpid(), SIGKILL);
            };
            d.copy();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed";
        ASSERT_EQ(Leftovers(killedIn).size(), 1u) << "the kill left no temporary to clear";
        // The volume is planned exactly full: the new manifest's bytes, which the temporary holds,
        // are all the room left beside the files.
        const std::string manifest = d.volume(1) + "/SPLITMERE.SHA256";
        if (!c.folder.empty())
            d.job.splitLimitBytes
                = TotalFileBytes(d.volume(1)) - static_cast<long long>(ReadFile(manifest).size());

        const DestinationCopyResult again = d.copy();
        EXPECT_FALSE(again.anyFailed);
        EXPECT_EQ(Leftovers(d.dest), std::vector<std::string>());
        if (!c.folder.empty()) {
            EXPECT_EQ(TotalFileBytes(d.volume(1)), d.job.splitLimitBytes);
        }
        const VerifyReport report = VerifyDestination(d.dest, {}, {});
        EXPECT_TRUE(report.verified()) << VerdictText(report.volumes.front());
    }
}
