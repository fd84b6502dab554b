// SPDX-License-Identifier: GPL-3.0-or-later
// The checks before a copy and the copy's report, as both front ends take them from the core.
#include "core/jobs/prepare.h"

#include "core/fs/fd.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/plan/volumesizes.h"
#include "core/survey/scan.h"
#include "core/text/copytext.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// The plan the front ends make of a survey of source at megabytes (or volumes of sizes), with
/// manifests.
std::shared_ptr<const Plan> PlanOf(const std::string& source, double megabytes,
    MediumKind medium = MediumKind::PlainSize, const std::string& sizes = {})
{
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    const ScanResult scan = ScanFolder(source, listing, options);
    SplitSession::finishSurvey(listing);
    PlanTarget target;
    target.mediumKind = medium;
    target.maxDepth = scan.totals.MaxDepth;
    target.volumeSizes = ReadVolumeSizes(sizes).sizes;
    AllocationTable table;
    auto plan = std::make_shared<Plan>();
    SplitSession().plan(listing, scan.rootPath, scan.totals.TotalSize, megabytes, SizeUnit::MB,
        table, *plan, target, true);
    return plan;
}

/// Two folders of 600 KiB: one numbered folder each at 1 MB, both in one at 2 MB.
struct Source
{
    TempDir temp;
    std::string path = temp / "src";

    explicit Source(const std::string& extraName = {})
    {
        for (const char* folder : { "a", "b" }) {
            MakeDirs(path + "/" + folder);
            WriteFile(path + "/" + folder + "/f", std::string(600 << 10, *folder));
        }
        if (!extraName.empty())
            WriteFile(path + "/a/" + extraName, "x");
    }
};

} // namespace

TEST(Prepare, TellsWhatEachDestinationHolds)
{
    enum class Where { Fresh, NotMadeYet, TheSource, InsideTheSource };
    struct Case
    {
        const char* name;
        Where where;
        /// The split size an earlier copy there was planned at; 0: none.
        double copiedAt;
        double plannedAt;
        MediumKind medium;
        const char* extraName;
        DestinationVerdict verdict;
        std::size_t nameProblems;
        bool differs;
        std::set<std::int64_t> overfilled;
    };
    const Case cases[] = {
        { "fresh", Where::Fresh, 0, 1, MediumKind::PlainSize, "", DestinationVerdict::Accepted, 0,
            false, {} },
        { "not made yet", Where::NotMadeYet, 0, 1, MediumKind::PlainSize, "",
            DestinationVerdict::Accepted, 0, false, {} },
        { "same plan", Where::Fresh, 1, 1, MediumKind::PlainSize, "", DestinationVerdict::Accepted,
            0, false, {} },
        // The old plan's b/ stays in Directory 2, where this plan puts nothing: no folder passes.
        { "other plan", Where::Fresh, 1, 2, MediumKind::PlainSize, "", DestinationVerdict::Accepted,
            0, true, {} },
        // The old plan's b/ stays in Directory 1 beside this plan's a/: past 1 MB.
        { "over-full", Where::Fresh, 2, 1, MediumKind::PlainSize, "", DestinationVerdict::Accepted,
            0, true, { 1 } },
        { "names refused", Where::Fresh, 0, 1, MediumKind::UsbFat32, "what?.txt",
            DestinationVerdict::Accepted, 1, false, {} },
        { "names a plain plan keeps", Where::Fresh, 0, 1, MediumKind::PlainSize, "what?.txt",
            DestinationVerdict::Accepted, 0, false, {} },
        { "the source", Where::TheSource, 0, 1, MediumKind::UsbFat32, "what?.txt",
            DestinationVerdict::SameFolder, 0, false, {} },
        { "inside the source", Where::InsideTheSource, 0, 1, MediumKind::PlainSize, "",
            DestinationVerdict::InsideSource, 0, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source(c.extraName);
        std::string destination = source.temp / "dst";
        if (c.where == Where::TheSource)
            destination = source.path;
        else if (c.where == Where::InsideTheSource)
            destination = source.path + "/b";
        else if (c.where == Where::Fresh)
            MakeDirs(destination);
        if (c.copiedAt > 0) {
            const CopyReport copied
                = RunCopy(CopyOfPlan(*PlanOf(source.path, c.copiedAt), destination), {});
            ASSERT_FALSE(copied.anyFailed);
        }

        const std::shared_ptr<const Plan> plan = PlanOf(source.path, c.plannedAt, c.medium);
        const Preparation prepared = Prepare(*plan, destination);
        EXPECT_EQ(prepared.verdict, c.verdict);
        EXPECT_FALSE(prepared.cancelled);
        EXPECT_EQ(prepared.names.problems.size(), c.nameProblems);
        if (c.nameProblems > 0) {
            EXPECT_EQ(prepared.names.problems[0].path, std::string("a/") + c.extraName);
        }
        EXPECT_TRUE(prepared.names.unreadable.empty());
        EXPECT_EQ(!prepared.index.difference.empty(), c.differs) << prepared.index.difference;
        EXPECT_EQ(prepared.index.overfilled, c.overfilled);
        if (c.verdict != DestinationVerdict::Accepted)
            continue;
        // The copy as checked: the plan's rows, the over-full folders left out.
        EXPECT_EQ(prepared.copy.rows.size(), plan->rows.size());
        EXPECT_EQ(prepared.copy.destination, destination);
        EXPECT_EQ(prepared.copy.splitLimitBytes, plan->settings.roomBytes);
        EXPECT_EQ(prepared.copy.overfilled, c.overfilled);
    }
}

TEST(Prepare, ACancelEndsTheChecks)
{
    const Source source("what?.txt");
    const std::string destination = source.temp / "dst";
    MakeDirs(destination);
    const std::atomic<bool> cancel { true };
    const Preparation prepared
        = Prepare(*PlanOf(source.path, 1, MediumKind::UsbFat32), destination, &cancel);
    EXPECT_TRUE(prepared.cancelled);
}

// Every row of a cancelled copy is told once: as it ended, or as never reached.
TEST(RunCopy, ListsTheRowsACancelKeptItFromReaching)
{
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out";
    for (const char* folder : { "a", "b", "c" }) {
        MakeDirs(src + "/" + folder);
        WriteFile(src + "/" + folder + "/f", folder);
    }
    DestinationCopy copy;
    copy.rows = { { 1, "a/", GroupKind::Subtree, 1, 1 }, { 2, "b/", GroupKind::Subtree, 2, 1 },
        { 3, "c/", GroupKind::Subtree, 3, 1 } };
    copy.sourceRoot = src;
    copy.destination = out;
    MakeDirs(out);
    std::atomic<bool> cancel { false };
    std::vector<int> told;
    const CopyReport report = RunCopy(copy, { [&](int row, const CopyOutcome&) {
        told.push_back(row);
        cancel = true;
    } },
        &cancel);

    ASSERT_TRUE(report.cancelled);
    ASSERT_FALSE(report.unreached.empty());
    EXPECT_EQ(report.unreached.back().first, 3);
    for (const auto& [row, outcome] : report.unreached) {
        told.push_back(row);
        EXPECT_EQ(ResultText(outcome), CancelledText);
        EXPECT_EQ(outcome.path + ": " + outcome.reason,
            src + "/" + copy.rows[static_cast<std::size_t>(row - 1)].groupPath.substr(0, 1)
                + ": cancelled");
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<int> { 1, 2, 3 }));
}

// A plan of volumes of different sizes: each numbered folder is held to its own size, and the
// index records the list, so that another list is another plan.
TEST(VolumeSizesCopy, EachFolderHoldsItsOwnSizeAndAnotherListIsAnotherPlan)
{
    // a/ fits the 1 MB first volume, b/ only the 2 MB ones.
    TempDir temp;
    const std::string source = temp / "src", destination = temp / "dst";
    MakeDirs(source + "/a");
    MakeDirs(source + "/b");
    WriteFile(source + "/a/f", std::string(600 << 10, 'a'));
    WriteFile(source + "/b/f", std::string(1536 << 10, 'b'));
    const std::shared_ptr<const Plan> plan = PlanOf(source, 2, MediumKind::PlainSize, "1MB,2MB");
    const Preparation prepared = Prepare(*plan, destination);
    ASSERT_EQ(prepared.copy.volumeLimitBytes, plan->settings.volumeRooms);

    // Held to the first volume's size, b/'s folder would be over-full: the list is what lets it.
    DestinationCopy oneSize = prepared.copy;
    oneSize.destination = temp / "one-size";
    oneSize.volumeLimitBytes.clear();
    MakeDirs(oneSize.destination);
    EXPECT_TRUE(RunCopy(oneSize, {}).anyFailed);
    EXPECT_TRUE(Exists(oneSize.destination + "/Directory 1/a/f"));
    EXPECT_FALSE(Exists(oneSize.destination + "/Directory 2/b/f"));
    MakeDirs(destination);
    const CopyReport copied = RunCopy(prepared.copy, {});
    ASSERT_FALSE(copied.anyFailed);
    EXPECT_EQ(ReadFile(destination + "/Directory 1/a/f"), std::string(600 << 10, 'a'));
    EXPECT_EQ(ReadFile(destination + "/Directory 2/b/f"), std::string(1536 << 10, 'b'));
    const IndexRead index = ReadIndex(OpenDirectoryPath(destination).get());
    ASSERT_EQ(index.status, IndexRead::Status::Read);
    const std::vector<std::string>& options = index.index.settings.options;
    EXPECT_NE(std::find(options.begin(), options.end(), "sizes=1MB,2MB"), options.end());

    struct Case
    {
        const char* sizes; // "" for one split size of 2 MB
        const char* difference; // a part of it; "" for the same plan
    };
    const Case cases[] = {
        { "1MB,2MB", "" },
        { "1MB,2MB,2MB", "" },
        { "1MB,3MB", "sizes=1MB,3MB here, manifest sizes=1MB,2MB in the index" },
        { "", "options manifest here, manifest sizes=1MB,2MB in the index" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes);
        const Preparation again
            = Prepare(*PlanOf(source, 2, MediumKind::PlainSize, c.sizes), destination);
        if (*c.difference == '\0')
            EXPECT_EQ(again.index.difference, "");
        else
            EXPECT_NE(again.index.difference.find(c.difference), std::string::npos)
                << again.index.difference;
    }

    // What the old plan left in a folder counts against that folder's own size: with a/ and b/
    // swapped, Directory 1 (1 MB) would hold both, Directory 2 (2 MB in the list, here 4 MB) too.
    std::vector<CopyRow> swapped = prepared.copy.rows;
    for (CopyRow& row : swapped)
        if (row.hasFolder() && !row.groupPath.empty())
            row.folder = row.folder == 1 ? 2 : 1;
    const double first = static_cast<double>(plan->settings.capacityOf(1));
    EXPECT_EQ(CheckDestinationIndex(destination, prepared.copy.settings, swapped, first,
                  { plan->settings.capacityOf(1), 4 << 20 })
                  .overfilled,
        (std::set<std::int64_t> { 1 }));
    EXPECT_EQ(CheckDestinationIndex(destination, prepared.copy.settings, swapped, first).overfilled,
        (std::set<std::int64_t> { 1, 2 }));
}
