// SPDX-License-Identifier: GPL-3.0-or-later
// Staying on the source's file system: two tmpfs mounted inside the source, in a mount namespace
// of the test's own, left out alike by the survey, the plan, a split, the name check and the copy.
#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/medium/namecheck.h"
#include "core/plan/splitlarge.h"
#include "core/survey/scan.h"
#include "core/text/figuretext.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sys/mount.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// src/a/f and src/b/f of 1000 bytes on the source's file system; src/a/mnt (3 MB and a name FAT
/// cannot store, one folder down) and src/c are mount points. Runs in a child: "" or "SKIP: why".
std::string MountedSource(const std::string& src)
{
    // The mount points have to exist before anything can be mounted on them; deep is left out here
    // because it belongs on the tmpfs, not beneath it.
    for (const char* folder : { "/a/mnt", "/b", "/c" })
        MakeDirs(src + folder);
    WriteFile(src + "/a/f", std::string(1000, 'a'));
    WriteFile(src + "/b/f", std::string(1000, 'b'));
    // The mounts below come after this call, so that they stay in the child's own mount namespace.
    // A non-empty result ends the setup and is handed on as the outcome.
    std::string setup = PrivateMounts();
    if (!setup.empty())
        return setup;
    // Each mount is a file system of its own, so /a/mnt and /c differ from the source and from
    // each other. 8 MB leaves room for the 3 MB file.
    for (const char* point : { "/a/mnt", "/c" })
        if (::mount("tmpfs", (src + point).c_str(), "tmpfs", 0, "size=8M") != 0)
            return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
    // Written only after the mounts: made earlier, these files would lie on the source's own file
    // system, hidden under the tmpfs, and the counts would miss them.
    MakeFile(src + "/a/mnt/m.bin", 3 << 20);
    MakeDirs(src + "/a/mnt/deep");
    WriteFile(src + "/a/mnt/deep/bad:name", "x");
    WriteFile(src + "/c/c.bin", "c");
    return "";
}

/// Runs body in a child, over that source with its mounts made: body's faults, or why it skips.
void WithMountedSource(
    const std::function<std::string(const TempDir& dir, const std::string& src)>& body)
{
    TempDir dir;
    const std::string src = dir / "src";
    // The mounts exist only for the child, so the body has to run there too. What it finds goes
    // back as the returned string, which is why the bodies add up Check results instead of using
    // EXPECT.
    ExpectChild(RunInChild([&] {
        const std::string setup = MountedSource(src);
        return setup.empty() ? body(dir, src) : setup;
    }));
}

/// A survey of src and its plan at 1 MB with manifests, as the front ends make them.
std::shared_ptr<const Plan> PlanOf(const std::string& src, bool oneFileSystem)
{
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    options.oneFileSystem = oneFileSystem;
    const ScanResult scan = ScanFolder(src, listing, options);
    SplitSession::finishSurvey(listing);
    PlanTarget target;
    target.maxDepth = scan.totals.MaxDepth;
    // Taken from the scan's record and not from the parameter, so a survey that failed to record
    // the choice would also show in the plan.
    target.oneFileSystem = scan.oneFileSystem;
    AllocationTable table;
    auto plan = std::make_shared<Plan>();
    SplitSession().plan(
        listing, scan.rootPath, scan.totals.TotalSize, 1, SizeUnit::MB, table, *plan, target, true);
    return plan;
}

// As a set, the paths compare without regard to row order or to the folder a row was given. The
// source's own row has the path "".
std::set<std::string> RowPaths(const Plan& plan)
{
    std::set<std::string> paths;
    for (const PlanRow& row : plan.rows)
        paths.emplace(plan.path(row));
    return paths;
}

} // namespace

TEST(OneFileSystem, TheSurveyLeavesMountPointsOutAndSaysHowMany)
{
    WithMountedSource([](const TempDir&, const std::string& src) {
        std::string faults;
        struct Case
        {
            bool oneFileSystem;
            // The source itself is not among the folders: without the option they are a, a/mnt,
            // a/mnt/deep, b and c.
            std::int64_t folders, files, bytes;
            std::vector<std::string> notes, paths;
        };
        // Crossing counts a/f and b/f (2000 bytes), m.bin (3 << 20 = 3145728) and two files of one
        // byte, 3147730 in all. Staying leaves 2000. The note counts mount points, so a/mnt/deep
        // adds nothing to the 2.
        const Case cases[] = {
            { false, 5, 5, 2000 + (3 << 20) + 2, {}, {} },
            { true, 2, 2, 2000, { "Left out on other file systems: 2" },
                { src + "/a/mnt/", src + "/c/" } },
        };
        for (const Case& c : cases) {
            const std::string name = c.oneFileSystem ? "on: " : "off: ";
            DirectoryListing listing;
            ScanOptions options;
            options.oneFileSystem = c.oneFileSystem;
            const ScanResult scan = ScanFolder(src, listing, options);
            faults += Check(scan.totals.FolderCount == c.folders, name + "folders")
                + Check(scan.totals.FileCount == c.files, name + "files")
                + Check(scan.totals.TotalSize == c.bytes, name + "bytes")
                + Check(SurveyNotes(scan.unreadableCount(), scan.foldersPastDepthLimit,
                            scan.foldersOnOtherFileSystems)
                        == c.notes,
                    name + "notes")
                + Check(scan.otherFileSystemPaths == c.paths, name + "paths")
                + Check(scan.oneFileSystem == c.oneFileSystem, name + "recorded");
            // The listing has one entry more than the folder count, for the source itself.
            faults += Check(
                listing.count() == static_cast<std::size_t>(c.folders) + 1, name + "listing");
        }
        return faults;
    });
}

TEST(OneFileSystem, ThePlanASplitAndTheNameCheckLeaveThemOutToo)
{
    WithMountedSource([](const TempDir&, const std::string& src) {
        std::string faults;
        const auto plan = PlanOf(src, true);
        // At 1 MB every row can have a folder only if a/ is planned without the 3 MB below its
        // mount point.
        faults += Check(plan->settings.oneFileSystem, "the plan's settings record it")
            + Check(RowPaths(*plan) == std::set<std::string> { "", "a/", "b/" }, "rows")
            + Check(std::all_of(plan->rows.begin(), plan->rows.end(),
                        [](const PlanRow& row) { return row.hasFolder(); }),
                "every row fits")
            + Check(RowPaths(*PlanOf(src, false)).count("c/") == 1, "without it c/ is a row");

        for (const bool stay : { false, true }) {
            const std::string name = stay ? "on: " : "off: ";
            // The limit of 1500 bytes is above a/f's 1000 and far below what a/ holds with the
            // mount. Crossing must therefore give pieces under a/mnt/, and staying must give none.
            const SplitResult split
                = SplitLargeGroup(src, "a/", 1500, MediumModel {}, DefaultMaxDepth, false, stay);
            const bool intoMount = std::any_of(split.pieces.begin(), split.pieces.end(),
                [](const GroupPiece& piece) { return piece.path.starts_with("a/mnt/"); });
            faults += Check(intoMount != stay, name + "split pieces")
                + Check(split.unreadable.empty(), name + "split read all");
            const NameCheckResult names = CheckTreeNames(
                src, NameRulesFor(FileSystemKind::Fat), DefaultMaxDepth, nullptr, stay);
            // The one problem when crossing is bad:name, whose colon FAT refuses; it lies on the
            // tmpfs, so staying never meets it.
            faults += Check(names.problems.size() == (stay ? 0U : 1U), name + "name problems")
                + Check(names.unreadable.empty(), name + "names read all");
        }
        return faults;
    });
}

TEST(OneFileSystem, TheCopyLeavesThemOutAndAnotherPlanIsRefused)
{
    WithMountedSource([](const TempDir& dir, const std::string& src) {
        std::string faults;
        const auto plan = PlanOf(src, true);
        // The copy as the plan asks, and once made to cross: the mount's 3 MB do not fit.
        for (const bool stay : { true, false }) {
            const std::string name = stay ? "staying: " : "crossing: ";
            // Each run has its own destination, so the index that the checks after the loop read
            // in out comes from the staying copy alone.
            const std::string out = dir / (stay ? "out" : "crossed");
            MakeDirs(out);
            Preparation prepared = Prepare(*plan, out);
            // Checked before the next line overwrites it; afterwards the value would say nothing
            // about what Prepare took from the plan.
            faults += Check(prepared.copy.oneFileSystem, name + "the copy takes it from the plan");
            // Only the copy's choice changes. Its rows and limits are still those planned without
            // the mounts, so the crossing run meets 3 MB that the 1 MB plan has no room for.
            prepared.copy.oneFileSystem = stay;
            std::size_t copied = 0;
            std::mutex told; // rows are told on the copy's threads
            const CopyReport report
                = RunCopy(prepared.copy, { [&](int, const CopyOutcome& outcome) {
                      // The lock covers both copied and faults, which the callback changes from
                      // several threads.
                      const std::lock_guard lock(told);
                      copied += outcome.copied();
                      // A row that fails is a fault only when staying; the crossing run is
                      // expected to have some.
                      faults += Check(outcome.copied() || !stay, name + outcome.reason);
                  } });
            // Staying must copy every row and report no failure; crossing must miss at least one
            // row and report it.
            faults += Check((copied == plan->rows.size()) == stay, name + "rows copied")
                + Check(report.anyFailed != stay, name + "failed");
            if (!stay)
                continue;
            // The 1000 bytes are a/f alone. Not even an empty folder may stand in for a mount
            // point.
            faults += Check(TotalFileBytes(out + "/Directory 1/a") == 1000, name + "own files only")
                + Check(!Exists(out + "/Directory 1/a/mnt") && !Exists(out + "/Directory 1/c"),
                    name + "no mount point copied")
                + Check(RunVerify(out, {}, nullptr).verified(), name + "verified");
        }
        // The index of that copy names the difference to a plan that crosses.
        const Preparation again = Prepare(*PlanOf(src, false), dir / "out");
        faults += Check(again.index.difference.find("one-file-system") != std::string::npos,
            "refused: " + again.index.difference);
        // The counterpart to the check above: the plan that was copied shows no difference, so the
        // one found there comes from the changed option and not merely from an index being
        // present.
        faults += Check(Prepare(*plan, dir / "out").index.difference.empty(), "same plan taken");
        return faults;
    });
}
