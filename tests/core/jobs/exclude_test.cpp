// SPDX-License-Identifier: GPL-3.0-or-later
// Leaving entries out by pattern: the survey neither lists nor counts them but says what they
// held, and the plan, a split, the name check and the copy leave them out alike.
#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/medium/namecheck.h"
#include "core/plan/splitlarge.h"
#include "core/survey/scan.h"
#include "core/text/figuretext.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// One pattern of each shape: a name at any depth, folders only, a path anchored at the source with
// a byte that is not UTF-8, and "**" across folders. The tests compare the list as it stands, so
// its order counts there.
const std::vector<std::string> Patterns = { "*.tmp", "cache/", "/caf\xe9/", "proj/**/*.o" };

/// The source tree; without leftOut only what Patterns keep, as a copy should bring it.
void MakeSource(const std::string& src, bool leftOut)
{
    // The four files up to the early return are what Patterns keep: 100 + 200 + 30 + 5 = 335
    // bytes, the figure of the case "every kind". A change to a size here has to be carried into
    // the expected figures of the tests.
    Put(src + "/keep.txt", std::string(100, 'k'));
    Put(src + "/my docs/a b.txt", std::string(200, 'a'));
    Put(src + "/proj/a/m.c", std::string(30, 'c'));
    Put(src + "/proj/cache", "12345"); // a file: "cache/" takes folders only
    MakeDirs(src + "/proj/a/b");
    if (!leftOut)
        return;
    Put(src + "/notes.tmp", std::string(50, 'n'));
    // Alone more than the 1 MB the plan packs into: a copy that counted it would not fit.
    MakeFile(src + "/my docs/x.tmp", 2 << 20);
    Put(src + "/cache/big.bin", std::string(3000, 'b'));
    Put(src + "/cache/sub/c:bin", std::string(1000, 'c')); // FAT cannot store the name
    Put(src + "/caf\xe9/f", std::string(10, 'f'));
    Put(src + "/proj/a/b/m.o", std::string(20, 'o'));
}

struct Surveyed
{
    DirectoryListing listing;
    ScanResult scan;
};

// Fills s in place: the scan writes the listing, and finishSurvey has to follow before a plan or a
// test reads it.
void Survey(Surveyed& s, const std::string& src, const std::vector<std::string>& patterns)
{
    ScanOptions options;
    options.manifestBytes = true;
    options.exclusion = Exclusion(patterns);
    s.scan = ScanFolder(src, s.listing, options);
    SplitSession::finishSurvey(s.listing);
}

/// The plan at 1 MB with manifests of a survey with patterns, as the front ends make it.
std::shared_ptr<const Plan> PlanOf(const std::string& src, const std::vector<std::string>& patterns)
{
    Surveyed s;
    Survey(s, src, patterns);
    // The depth and the patterns come from the scan's result, so the plan records what the survey
    // really went by.
    PlanTarget target;
    target.maxDepth = s.scan.totals.MaxDepth;
    target.exclude = s.scan.exclude;
    AllocationTable table;
    auto plan = std::make_shared<Plan>();
    SplitSession().plan(s.listing, s.scan.rootPath, s.scan.totals.TotalSize, 1, SizeUnit::MB, table,
        *plan, target, true);
    // The survey ends with this function while callers go on reading the plan's paths, so the plan
    // must not depend on the listing.
    return plan;
}

} // namespace

TEST(Exclude, TheSurveyCountsWhatIsKeptAndSaysWhatWasLeftOut)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeSource(src, true);
    // The sizes of all ten files, in the order MakeSource writes them. The cases subtract what
    // their patterns take, such as 3000 + 1000 for "cache/" and 5 more for "cache", which also
    // matches the file proj/cache.
    const std::int64_t all = 100 + 200 + 30 + 5 + 50 + (2 << 20) + 3000 + 1000 + 10 + 20;
    struct Case
    {
        const char* name;
        std::vector<std::string> patterns;
        std::int64_t folders, files, bytes;
        std::string note;
        std::set<std::string> absent; // listing entries that must not be there
    };
    const Case cases[] = {
        { "none", {}, 7, 10, all, "", {} },
        { "matching nothing", { "*.none" }, 7, 10, all, "", {} },
        { "a folder and all it holds", { "cache/" }, 5, 8, all - 4000, "Left out: 2 files, 3.9 KB",
            { "cache/", "cache/sub/" } },
        { "that name as a file too", { "cache" }, 5, 7, all - 4005, "Left out: 3 files, 3.9 KB",
            { "cache/", "cache/sub/" } },
        { "files in the root and below", { "*.tmp" }, 7, 8, all - 50 - (2 << 20),
            "Left out: 2 files, 2.00 MB", {} },
        { "every kind", Patterns, 4, 4, 335, "Left out: 6 files, 2.00 MB",
            { "cache/", "cache/sub/", "caf\xe9/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surveyed s;
        Survey(s, src, c.patterns);
        const ScanResult& scan = s.scan;
        EXPECT_EQ(scan.totals.FolderCount, c.folders);
        EXPECT_EQ(scan.totals.FileCount, c.files);
        EXPECT_EQ(scan.totals.TotalSize, c.bytes);
        // Bytes are either counted or left out, so the two figures must add up to the whole tree
        // in every case.
        EXPECT_EQ(scan.leftOutBytes, all - c.bytes);
        EXPECT_EQ(LeftOutNote(scan.leftOutEntries, scan.leftOutFiles, scan.leftOutBytes), c.note);
        EXPECT_EQ(scan.exclude, c.patterns);
        std::set<std::string> listed;
        std::int64_t listedBytes = 0;
        for (std::size_t i = 0; i < s.listing.count(); ++i) {
            // The root's path is cut off, which leaves "" for the root itself and names such as
            // "cache/sub/" for the rest.
            listed.insert(std::string(s.listing.entry(i).path.substr(scan.rootPath.size())));
            listedBytes += s.listing.entry(i).bytes;
        }
        // The listing has an entry for the root, which FolderCount does not count.
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(c.folders) + 1);
        // The entries' bytes are those of the files alone, even though the survey was asked about
        // manifest bytes.
        EXPECT_EQ(listedBytes, c.bytes);
        // The count alone would also pass if the wrong folder were missing, so the names are
        // checked too.
        for (const std::string& path : c.absent)
            EXPECT_EQ(listed.count(path), 0U) << path;
    }
}

TEST(Exclude, TheFiguresOfALeftOutFolderGoAsDeepAsTheSurvey)
{
    TempDir dir;
    const std::string src = dir / "src";
    Put(src + "/out/f", "1");
    Put(src + "/out/a/f", "22");
    Put(src + "/out/a/b/f", "333");
    for (const std::int64_t depth : { 2, 3, 4, 64 }) {
        SCOPED_TRACE(depth);
        DirectoryListing listing;
        ScanOptions options;
        options.maxDepth = depth;
        options.exclusion = Exclusion({ "out" });
        const ScanResult scan = ScanFolder(src, listing, options);
        // The survey walks out/ at level 2, out/a/ at 3 and out/a/b/ at 4.
        EXPECT_EQ(scan.leftOutFiles, std::min<std::int64_t>(depth - 1, 3));
        // At depth 2 out/a/ lies too deep to be walked, but it belongs to a folder left out on
        // purpose and so is not reported as missed.
        EXPECT_EQ(scan.foldersPastDepthLimit, 0);
    }
}

TEST(Exclude, ThePlanASplitAndTheNameCheckLeaveThemOut)
{
    TempDir dir;
    const std::string src = dir / "src";
    MakeSource(src, true);
    const auto plan = PlanOf(src, Patterns);
    EXPECT_EQ(plan->settings.exclude, Patterns);
    std::set<std::string> rows;
    for (const PlanRow& row : plan->rows) {
        rows.emplace(plan->path(row));
        EXPECT_TRUE(row.hasFolder()) << plan->path(row);
    }
    // Neither "cache/" nor the folder with the invalid byte has a row, not even an empty one.
    EXPECT_EQ(rows, (std::set<std::string> { "", "my docs/", "proj/" }));

    auto bytesOf = [](const SplitResult& split) {
        std::int64_t bytes = 0;
        for (const GroupPiece& piece : split.pieces)
            bytes += piece.bytes;
        return bytes;
    };
    for (const bool excluding : { false, true }) {
        SCOPED_TRACE(excluding ? "excluding" : "not excluding");
        const std::vector<std::string> exclude = excluding ? Patterns : std::vector<std::string> {};
        const SplitResult split = SplitLargeGroup(
            src, "proj/", 32, MediumModel {}, DefaultMaxDepth, false, false, exclude);
        EXPECT_EQ(bytesOf(split), excluding ? 35 : 55);
        const NameCheckResult names = CheckTreeNames(
            src, NameRulesFor(FileSystemKind::Fat), DefaultMaxDepth, nullptr, false, exclude);
        // The two problems are "c:bin" and the folder whose name is not UTF-8. Both lie in what
        // Patterns leave out, so nothing remains to report.
        EXPECT_EQ(names.problems.size(), excluding ? 0U : 2U);
    }
}

TEST(Exclude, TheCopyLeavesThemOutAndOtherPatternsAreRefused)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string expected = dir / "expected";
    MakeSource(src, true);
    MakeSource(expected, false);
    const std::string out = dir / "out";
    MakeDirs(out);
    const auto plan = PlanOf(src, Patterns);
    Preparation prepared = Prepare(*plan, out);
    EXPECT_EQ(prepared.copy.exclude, Patterns);
    std::mutex told; // rows are told on the copy's threads
    const CopyReport report = RunCopy(prepared.copy, { [&](int, const CopyOutcome& outcome) {
        const std::lock_guard lock(told);
        EXPECT_TRUE(outcome.copied()) << outcome.path << ": " << outcome.reason;
    } });
    EXPECT_FALSE(report.anyFailed);
    // One numbered folder holds everything kept, and nothing else but its manifest.
    EXPECT_EQ(std::remove((out + "/Directory 1/SPLITMERE.SHA256").c_str()), 0);
    EXPECT_EQ(DescribeContent(out + "/Directory 1"), DescribeContent(expected));
    EXPECT_FALSE(Exists(out + "/Directory 2"));

    // The index records the patterns: others, or none, are a difference it names.
    const std::vector<std::vector<std::string>> others
        = { {}, { "*.tmp" }, { "*.tmp", "cache/", "/caf\xe9/", "proj/**/*.o", "x y" } };
    for (const auto& patterns : others) {
        const std::string difference = Prepare(*PlanOf(src, patterns), out).index.difference;
        EXPECT_NE(difference.find("left out "), std::string::npos) << difference;
    }
    // The same patterns in another order leave out the same entries, so no difference may be told.
    std::vector<std::string> reordered(Patterns.rbegin(), Patterns.rend());
    EXPECT_EQ(Prepare(*PlanOf(src, reordered), out).index.difference, "");
}
