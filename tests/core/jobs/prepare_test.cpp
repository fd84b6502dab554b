// SPDX-License-Identifier: GPL-3.0-or-later
// The checks before a copy and the copy's report, as both front ends take them from the core.
#include "core/jobs/prepare.h"

#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/survey/scan.h"
#include "core/text/copytext.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

/// The plan the front ends make of a survey of source at megabytes, with manifests.
std::shared_ptr<const Plan> PlanOf(
    const std::string& source, double megabytes, MediumKind medium = MediumKind::PlainSize)
{
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    const ScanResult scan = ScanFolder(source, listing, options);
    SplitSession::finishSurvey(listing);
    PlanTarget target;
    target.mediumKind = medium;
    target.maxDepth = scan.totals.MaxDepth;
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
