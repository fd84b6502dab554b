// SPDX-License-Identifier: GPL-3.0-or-later
// Files with several names, surveyed, planned, copied as links of one name per numbered folder,
// verified name by name.
#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/survey/scan.h"
#include "support/copyfixture.h"
#include "support/linkedsource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

std::shared_ptr<const Plan> PlanOf(const std::string& src, double splitMB, bool hardLinks,
    MediumKind medium = MediumKind::PlainSize, bool splitLarge = false,
    std::vector<VolumeSize> volumeSizes = {})
{
    DirectoryListing listing;
    ScanOptions options;
    options.manifestBytes = true;
    options.hardLinks = hardLinks;
    const ScanResult scan = ScanFolder(src, listing, options);
    SplitSession::finishSurvey(listing);
    PlanTarget target;
    target.maxDepth = scan.totals.MaxDepth;
    target.hardLinks = hardLinks;
    target.links = &scan.hardLinks;
    target.mediumKind = medium;
    target.splitLarge = splitLarge;
    target.volumeSizes = std::move(volumeSizes);
    AllocationTable table;
    auto plan = std::make_shared<Plan>();
    SplitSession().plan(listing, scan.rootPath, scan.totals.TotalSize, splitMB, SizeUnit::MB, table,
        *plan, target, true);
    return plan;
}

/// Copies the plan into out: "" when every row was copied, else what was not.
std::string CopyPlan(const Plan& plan, const std::string& out)
{
    std::string faults;
    std::mutex told;
    const CopyReport report
        = RunCopy(Prepare(plan, out).copy, { [&](int row, const CopyOutcome& outcome) {
              const std::lock_guard lock(told);
              if (!outcome.copied())
                  faults += "row " + std::to_string(row) + ": " + outcome.reason + "\n";
          } });
    return report.anyFailed && faults.empty() ? "the copy failed" : faults;
}

/// Each name's inode and link count below root, by path.
std::map<std::string, std::pair<ino_t, nlink_t>> Inodes(
    const std::string& root, const std::vector<std::string>& names)
{
    std::map<std::string, std::pair<ino_t, nlink_t>> inodes;
    for (const std::string& name : names) {
        struct stat st
        {
        };
        ::lstat((root + "/" + name).c_str(), &st);
        inodes[name] = { st.st_ino, st.st_nlink };
    }
    return inodes;
}

/// Bytes of the files below folder, each file once however many names it has, its manifest
/// left out.
std::int64_t UniqueBytes(const std::string& folder)
{
    std::int64_t bytes = 0;
    std::set<ino_t> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st
        {
        };
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && !entry.path().filename().string().starts_with("SPLITMERE")
            && seen.insert(st.st_ino).second)
            bytes += st.st_size;
    }
    return bytes;
}

} // namespace

TEST(HardLinks, TheSurveyKeepsOnlyLinkedNamesAndItsFiguresStay)
{
    TempDir dir;
    const std::string src = LinkedSource(dir);
    DirectoryListing plain;
    const ScanResult without = ScanFolder(src, plain);
    EXPECT_EQ(without.totals.TotalSize, 1500000);
    EXPECT_TRUE(without.hardLinks.empty());
    // The stats inline and on the ring (where the kernel has one) tell the same links.
    for (const std::size_t ringMinBatch : { std::size_t { 0 }, std::size_t { 1 } }) {
        SCOPED_TRACE(ringMinBatch ? "ring" : "inline");
        DirectoryListing linked;
        ScanOptions options;
        options.hardLinks = true;
        options.ringMinBatch = ringMinBatch;
        const ScanResult with = ScanFolder(src, linked, options);
        EXPECT_EQ(with.totals.TotalSize, without.totals.TotalSize);
        EXPECT_EQ(with.totals.FileCount, without.totals.FileCount);
        // Per folder, the names of the two linked files; c/z has one name and is not kept.
        std::map<std::string, std::vector<std::pair<std::uint64_t, std::int64_t>>> kept;
        for (std::size_t i = 0; i < with.hardLinks.folderCount(); ++i)
            for (const LinkedFile& file : with.hardLinks.files(i))
                kept[std::string(with.hardLinks.folderPath(i)).substr(src.size())].emplace_back(
                    file.ino, file.size);
        struct stat x
        {
        }, y {};
        ::stat((src + "/a/x").c_str(), &x);
        ::stat((src + "/b/y").c_str(), &y);
        const std::pair<std::uint64_t, std::int64_t> fileX { x.st_ino, 400000 },
            fileY { y.st_ino, 300000 };
        EXPECT_EQ(kept,
            (std::map<std::string, std::vector<std::pair<std::uint64_t, std::int64_t>>> {
                { "/a/", { fileX, fileX } }, { "/b/", { fileY } }, { "/c/", { fileY } } }));
        const LinkedFile first = with.hardLinks.files(0)[0];
        EXPECT_EQ(first.dev, static_cast<std::uint64_t>(x.st_dev));
        // A name left out is not counted in its folder, so it makes no second name there.
        options.exclusion = Exclusion({ "x2" });
        DirectoryListing leftOut;
        const ScanResult withoutX2 = ScanFolder(src, leftOut, options);
        EXPECT_EQ(withoutX2.leftOutFiles, 1);
        for (std::size_t i = 0; i < withoutX2.hardLinks.folderCount(); ++i)
            EXPECT_EQ(withoutX2.hardLinks.files(i).size(), 1U) << withoutX2.hardLinks.folderPath(i);
    }
}

TEST(HardLinks, OtherNamesInAFolderAreLinksOfTheFirstAndVerifyReadsEachName)
{
    TempDir dir;
    const std::string src = LinkedSource(dir);
    struct Case
    {
        const char* name;
        double splitMB;
        bool hardLinks;
        // Names of one file on the destination, and names standing alone (link count 1).
        std::vector<std::vector<std::string>> shared;
        std::vector<std::string> alone;
        std::vector<VolumeSize> sizes {};
    };
    const Case cases[] = {
        { "without", 1, false, {},
            { "Directory 1/a/x", "Directory 1/a/x2", "Directory 2/b/y", "Directory 2/c/y",
                "Directory 2/c/z" } },
        { "across two folders", 1, true, { { "Directory 1/a/x", "Directory 1/a/x2" } },
            { "Directory 1/b/y", "Directory 2/c/y", "Directory 2/c/z" } },
        { "in one folder", 2, true,
            { { "Directory 1/a/x", "Directory 1/a/x2" }, { "Directory 1/b/y", "Directory 1/c/y" } },
            { "Directory 1/c/z" } },
        // a/ fits the small first volume only by its link; b/ and c/ share the second.
        { "a small first volume", 1, true,
            { { "Directory 1/a/x", "Directory 1/a/x2" }, { "Directory 2/b/y", "Directory 2/c/y" } },
            { "Directory 2/c/z" }, { { 0.5, SizeUnit::MB }, { 1, SizeUnit::MB } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string("out ") + c.name);
        MakeDirs(out);
        const auto plan
            = PlanOf(src, c.splitMB, c.hardLinks, MediumKind::PlainSize, false, c.sizes);
        EXPECT_EQ(plan->settings.hardLinks, c.hardLinks);
        EXPECT_EQ(CopyPlan(*plan, out), "");
        std::vector<std::string> names = c.alone;
        for (const auto& group : c.shared)
            names.insert(names.end(), group.begin(), group.end());
        const auto inodes = Inodes(out, names);
        for (const std::string& name : c.alone)
            EXPECT_EQ(inodes.at(name).second, 1U) << name;
        for (const auto& group : c.shared) {
            for (const std::string& name : group) {
                EXPECT_EQ(inodes.at(name).first, inodes.at(group[0]).first) << name;
                EXPECT_EQ(inodes.at(name).second, group.size()) << name;
            }
        }
        // What a folder holds, each file once, is what its rows planned.
        std::map<std::int64_t, std::int64_t> planned;
        for (const PlanRow& row : plan->rows)
            planned[row.folder] += row.bytes;
        for (const auto& [folder, bytes] : planned)
            EXPECT_EQ(UniqueBytes(out + "/Directory " + std::to_string(folder)), bytes) << folder;
        EXPECT_TRUE(RunVerify(out, {}, nullptr).verified());

        // A second run finds every name in place, links included.
        EXPECT_EQ(CopyPlan(*plan, out), "");
        EXPECT_EQ(Inodes(out, names), inodes);
        EXPECT_TRUE(RunVerify(out, {}, nullptr).verified());
    }

    // A linked file changed on the medium is found under each of its names.
    const std::string out = dir / "out in one folder";
    const int fd = ::open((out + "/Directory 1/c/y").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "Y", 1, 1000), 1);
    ::close(fd);
    const VerifyReport report = RunVerify(out, {}, nullptr);
    ASSERT_EQ(report.volumes.size(), 1U);
    std::vector<std::string> changed;
    for (const FileFinding& finding : report.volumes[0].findings)
        if (finding.fault == FileFault::Changed)
            changed.push_back(finding.path);
    EXPECT_EQ(changed, (std::vector<std::string> { "b/y", "c/y" }));
}

TEST(HardLinks, ATargetWithoutLinksGetsTheBytesOfEveryName)
{
    TempDir dir;
    const std::string src = LinkedSource(dir);
    // Planned for FAT, the option changes nothing: every name is counted and written.
    const auto plan = PlanOf(src, 2, true, MediumKind::UsbFat32);
    EXPECT_FALSE(plan->settings.hardLinks);
    EXPECT_TRUE(plan->hardLinksNotHeld);
    const std::string out = dir / "out";
    MakeDirs(out);
    EXPECT_EQ(CopyPlan(*plan, out), "");
    for (const auto& [name, inode] : Inodes(
             out, { "Directory 1/a/x", "Directory 1/a/x2", "Directory 1/b/y", "Directory 1/c/y" }))
        EXPECT_EQ(inode.second, 1U) << name;

    // A copy asked to link onto a real FAT medium, which refuses links, writes the bytes.
    const std::string fat = dir / "fat";
    ExpectChild(RunInChild([&] {
        std::string setup = PrivateMounts();
        if (setup.empty())
            setup = MountFatImage(dir.path(), fat);
        if (!setup.empty())
            return setup;
        CopyOptions options;
        options.hardLinks = true;
        const Results results
            = Copy({ { 1, "a/", GroupKind::Subtree, 1, 400000 } }, src, fat, options);
        const std::string faults
            = Check(results.at(1).starts_with("Directory Copied"), "row: " + results.at(1))
            + Check(
                ReadFile(fat + "/Directory 1/a/x2") == std::string(400000, 'x'), "a/x2's bytes");
        UnmountFuse(fat);
        return faults;
    }));
}

TEST(HardLinks, ANameWhoseFirstFailedIsWrittenInItsPlace)
{
    // b/y fails its row; c/y, planned as its link, gets the bytes instead.
    TempDir dir;
    const std::string src = LinkedSource(dir);
    const std::string out = dir / "out";
    MakeDirs(out);
    CopyOptions options;
    options.hardLinks = true;
    options.entryHook = [](std::string_view path) {
        if (path.ends_with("/b/y"))
            throw std::runtime_error("refused");
    };
    const std::vector<CopyRow> rows = { { 1, "a/", GroupKind::Subtree, 1, 400000 },
        { 2, "b/", GroupKind::Subtree, 1, 300000 }, { 3, "c/", GroupKind::Subtree, 1, 100000 } };
    Results results = Copy(rows, src, out, options);
    EXPECT_TRUE(results[1].starts_with("Directory Copied")) << results[1];
    EXPECT_FALSE(results[2].starts_with("Directory Copied")) << results[2];
    EXPECT_TRUE(results[3].starts_with("Directory Copied")) << results[3];
    EXPECT_EQ(ReadFile(out + "/Directory 1/c/y"), std::string(300000, 'y'));
    EXPECT_FALSE(Exists(out + "/Directory 1/b/y"));
}

TEST(HardLinks, ACopyWithOtherLinkChoiceIsRefused)
{
    TempDir dir;
    const std::string src = LinkedSource(dir);
    const std::string out = dir / "out";
    MakeDirs(out);
    const auto linked = PlanOf(src, 2, true);
    ASSERT_EQ(CopyPlan(*linked, out), "");
    const Preparation other = Prepare(*PlanOf(src, 2, false), out);
    EXPECT_NE(other.index.difference.find("hard-links"), std::string::npos)
        << other.index.difference;
    EXPECT_EQ(Prepare(*linked, out).index.difference, "");
}

TEST(HardLinks, PiecesOfASplitFolderCountTheirLinkedFilesOnce)
{
    // big/ is too big for 0.5 MB even with its files counted once: its own files (x and x2, one
    // file) and each sub-folder become pieces; t/x3 is a third name of x.
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirs(src + "/big/s");
    MakeDirs(src + "/big/t");
    MakeDirs(src + "/big/u");
    WriteFile(src + "/big/x", std::string(100000, 'x'));
    WriteFile(src + "/big/s/y", std::string(200000, 'y'));
    WriteFile(src + "/big/u/w", std::string(400000, 'w'));
    ASSERT_EQ(::link((src + "/big/x").c_str(), (src + "/big/x2").c_str()), 0);
    ASSERT_EQ(::link((src + "/big/x").c_str(), (src + "/big/t/x3").c_str()), 0);

    const auto plan = PlanOf(src, 0.5, true, MediumKind::PlainSize, true);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rows;
    for (const PlanRow& row : plan->rows)
        rows[std::string(plan->path(row)) + (row.kind == GroupKind::OwnFiles ? " files" : "")]
            = { row.folder, row.bytes };
    // t/ brings nothing to Directory 1, which holds x already.
    EXPECT_EQ(rows,
        (std::map<std::string, std::pair<std::int64_t, std::int64_t>> { { "", { 1, 0 } },
            { "big/ files", { 1, 100000 } }, { "big/s/", { 1, 200000 } }, { "big/t/", { 1, 0 } },
            { "big/u/", { 2, 400000 } } }));

    const std::string out = dir / "out";
    MakeDirs(out);
    EXPECT_EQ(CopyPlan(*plan, out), "");
    EXPECT_EQ(UniqueBytes(out + "/Directory 1"), 300000);
    const auto inodes
        = Inodes(out, { "Directory 1/big/x", "Directory 1/big/x2", "Directory 1/big/t/x3" });
    for (const auto& [name, inode] : inodes) {
        EXPECT_EQ(inode.first, inodes.at("Directory 1/big/x").first) << name;
        EXPECT_EQ(inode.second, 3U) << name;
    }
    EXPECT_TRUE(RunVerify(out, {}, nullptr).verified());
}
