// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/splitlarge.h"

#include "core/medium/namecheck.h"
#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "core/table/collation.h"
#include "core/volume/manifest.h"
#include "support/copyfixture.h"
#include "support/files.h"
#include "support/smallplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace splitmere;
namespace fs = std::filesystem;

namespace {

// Builds trees of files on disk, cuts a group of them with SplitLargeGroup and checks the pieces
// against the tree itself. coverage walks the disk again and counts how often the pieces take each
// file, and its map has to equal the one from everyFileOnce. Around that, the tests check piece
// sizes against the room of the target, the labels, the reasons for pieces that are too large, and
// the room left for manifest lines. The last test needs its survey taken before it locks a folder,
// and then runs both later walks in a child process.
constexpr std::int64_t MiB = 1048576;
constexpr std::int64_t GiB = 1024 * MiB;

// The files of a folder as a piece numbers them.
std::vector<std::string> SortedFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (!e.is_directory())
            names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, while firstFile and lastFile are positions in
    // FileNameLess order. In another order, names[i - 1] would not be the file the piece means.
    std::sort(names.begin(), names.end(), FileNameLess);
    return names;
}

// How many times each file below root is taken by the pieces.
std::map<std::string, int> coverage(const std::string& root, const std::vector<GroupPiece>& pieces)
{
    std::map<std::string, int> taken;
    for (const GroupPiece& p : pieces) {
        const std::string folder = root + "/" + p.path;
        // A subtree piece takes the files at every depth below its folder. The other kinds take
        // files lying directly in it, as the sub-folders come as pieces of their own.
        if (p.kind == GroupKind::Subtree) {
            for (const auto& e : fs::recursive_directory_iterator(folder))
                if (!e.is_directory())
                    ++taken[fs::relative(e.path(), root).string()];
            continue;
        }
        const std::vector<std::string> names = SortedFiles(folder);
        EXPECT_EQ(p.folderFiles, names.size());
        EXPECT_GE(p.firstFile, 1u);
        EXPECT_LE(p.lastFile, names.size());
        // Positions count from 1 and include both ends: a piece of files 11 to 12 reads names[10]
        // and names[11].
        for (std::uint32_t i = p.firstFile; i <= p.lastFile; ++i)
            ++taken[p.path + names[i - 1]];
        if (p.kind == GroupKind::FileRun) {
            EXPECT_EQ(p.firstName, names[p.firstFile - 1]);
            EXPECT_EQ(p.lastName, names[p.lastFile - 1]);
        }
    }
    return taken;
}

// Keys are relative to root, as in coverage, so the two maps compare directly: a lost file is a
// missing key, a file taken twice has the count 2, and a stray one is an extra key.
std::map<std::string, int> everyFileOnce(const std::string& root, const std::string& group)
{
    std::map<std::string, int> all;
    for (const auto& e : fs::recursive_directory_iterator(root + "/" + group))
        if (!e.is_directory())
            all[fs::relative(e.path(), root).string()] = 1;
    return all;
}

TEST(SplitLargeGroup, PhotoLibraryOntoDiscs)
{
    // A 60 GB-style photo library of sparse files: a few own files, years of 2-9 GB, some with a
    // raw/ sub-folder, one year of a single folder too big for a disc.
    test::TempDir dir;
    // The fixed seed with plain % gives the same sizes on every platform. A standard distribution
    // would not, since its algorithm is left to the library.
    std::mt19937_64 random(2019);
    std::int64_t total = 0;
    auto file = [&](const std::string& path, std::int64_t size) {
        test::MakeFile(dir / ("src/" + path), size);
        total += size;
    };
    for (int i = 0; i < 40; ++i)
        file("Photos/cover" + std::to_string(i) + ".jpg",
            1 * MiB + static_cast<std::int64_t>(random() % (8 * MiB)));
    for (int year = 2012; year < 2024; ++year) {
        const std::string y = "Photos/" + std::to_string(year) + "/";
        const int count = 150 + static_cast<int>(random() % 350);
        for (int i = 0; i < count; ++i)
            file(y + "IMG_" + std::to_string(i) + ".jpg",
                3 * MiB + static_cast<std::int64_t>(random() % (22 * MiB)));
        if (year % 3 == 0)
            for (int i = 0; i < 60; ++i)
                file(y + "raw/DSC" + std::to_string(i) + ".nef",
                    20 * MiB + static_cast<std::int64_t>(random() % (20 * MiB)));
    }
    const std::int64_t limit = 4700372992; // DVD±R
    const SplitResult result = SplitLargeGroup(dir / "src", "Photos/", limit, MediumModel {});
    ASSERT_TRUE(result.unreadable.empty());
    EXPECT_EQ(coverage(dir / "src", result.pieces), everyFileOnce(dir / "src", "Photos/"));

    std::int64_t sum = 0;
    std::vector<PlanGroup> groups;
    for (const GroupPiece& p : result.pieces) {
        EXPECT_FALSE(p.tooLarge) << PieceLabel(p);
        EXPECT_LE(p.bytes, limit) << PieceLabel(p);
        sum += p.bytes;
        groups.push_back(PlanGroup { p.path, false, p.bytes });
    }
    EXPECT_EQ(sum, total);
    EXPECT_EQ(result.pieces.front().kind, GroupKind::OwnFiles);
    EXPECT_EQ(PieceLabel(result.pieces.front()), "Photos/ (files only)");
    const std::vector<std::int64_t> folders = AssignFolders(groups, static_cast<double>(limit));
    const std::int64_t used = *std::max_element(folders.begin(), folders.end());
    // Rounds up: 10 bytes with a limit of 4 give (10 + 3) / 4 = 3. No packing can use fewer
    // folders, and the check allows one more because filling them group by group need not reach
    // the least.
    const std::int64_t least = (total + limit - 1) / limit;
    EXPECT_LE(used, least + 1) << total << " bytes in " << result.pieces.size() << " pieces";

    // The same library for discs: every piece fits a disc's room on the medium.
    const MediumModel disc = ModelOf(MediumKind::DvdR, 0);
    const std::int64_t room = VolumeRoomBytes(disc, limit);
    const SplitResult onDisc = SplitLargeGroup(dir / "src", "Photos/", room, disc);
    EXPECT_EQ(coverage(dir / "src", onDisc.pieces), everyFileOnce(dir / "src", "Photos/"));
    for (const GroupPiece& p : onDisc.pieces)
        EXPECT_LE(p.bytes, room) << PieceLabel(p);
}

TEST(SplitLargeGroup, PiecesAndTheirLabels)
{
    test::TempDir dir;
    for (int i = 1; i <= 12; ++i)
        test::MakeFile(dir / ("src/A/f" + std::string(i < 10 ? "0" : "") + std::to_string(i)), 100);
    test::MakeFile(dir / "src/A/huge", 5000);
    test::MakeFile(dir / "src/A/B/x", 300);
    test::MakeFile(dir / "src/A/b2/y", 10);
    test::MakeFile(dir / "src/Small/z", 10);
    struct Case
    {
        const char* group;
        std::int64_t limit;
        std::vector<std::string> labels;
    };
    // A/ holds 12 files of 100 bytes and huge with 5000, so 6200 of its own and 6510 with B/ (300)
    // and b2/ (10). At 6510 it stays whole. At 6300 its own files make one piece, and b2/ stays
    // separate although 6210 would fit. At 1000 the files run to ten (1000 bytes), two (200) and
    // huge alone.
    const Case cases[] = {
        { "Small/", 1000, { "Small/" } },
        { "A/", 1000,
            { "A/ (files 1\u201310 of 13)", "A/ (files 11\u201312 of 13)", "A/ (file 13 of 13)",
                "A/B/", "A/b2/" } },
        { "A/", 6300, { "A/ (files only)", "A/B/", "A/b2/" } },
        { "A/", 6510, { "A/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group + std::to_string(c.limit));
        const SplitResult result = SplitLargeGroup(dir / "src", c.group, c.limit, MediumModel {});
        std::vector<std::string> labels;
        for (const GroupPiece& p : result.pieces)
            labels.push_back(PieceLabel(p));
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(coverage(dir / "src", result.pieces), everyFileOnce(dir / "src", c.group));
    }
    const SplitResult cut = SplitLargeGroup(dir / "src", "A/", 1000, MediumModel {});
    ASSERT_EQ(cut.pieces.size(), 5u);
    // A single file is not cut, so huge gets a piece to itself that carries a mark and a reason,
    // and it still counts in coverage.
    EXPECT_TRUE(cut.pieces[2].tooLarge);
    EXPECT_EQ(cut.pieces[2].reason, "larger than the split size on its own");
    EXPECT_EQ(PieceKindText(cut.pieces[0]), "files 1-10");
    EXPECT_EQ(PieceKindText(cut.pieces[3]), "subtree");
}

TEST(SplitLargeGroup, FileTheTargetCannotHoldIsSetApart)
{
    // A folder that fits a 16 GiB FAT32 stick by size, but one file is over FAT32's limit.
    test::TempDir dir;
    test::MakeFile(dir / "src/Video/a.mp4", 100 * MiB);
    test::MakeFile(dir / "src/Video/big.mkv", 5 * GiB);
    test::MakeFile(dir / "src/Video/z.mp4", 100 * MiB);
    const MediumModel fat = ModelOf(MediumKind::UsbFat32, 16 * GiB);
    const std::int64_t room = VolumeRoomBytes(fat, 16 * GiB);
    const SplitResult result = SplitLargeGroup(dir / "src", "Video/", room, fat);
    // A piece is a run of neighbouring files, so big.mkv as file 2 parts a.mp4 from z.mp4,
    // although those two come to just 200 MiB.
    ASSERT_EQ(result.pieces.size(), 3u);
    EXPECT_FALSE(result.pieces[0].tooLarge);
    EXPECT_TRUE(result.pieces[1].tooLarge);
    EXPECT_EQ(result.pieces[1].firstName, "big.mkv");
    EXPECT_EQ(result.pieces[1].reason, "FAT32 cannot hold a file of 4 GiB or more");
    EXPECT_FALSE(result.pieces[2].tooLarge);
    // 100 MiB of whole clusters, Video/'s directory cluster, its entry in the numbered folder.
    EXPECT_EQ(result.pieces[0].bytes, 100 * MiB + 32768 + 2 * 32);
}

// Four 1 KiB files fill a 4 KiB numbered folder to the byte; with manifests each piece also
// brings its files' lines, and a group of exactly the limit must be cut rather than refused.
TEST(SplitLargeGroup, PiecesMakeRoomForTheirManifestLines)
{
    test::TempDir dir;
    for (int i = 1; i <= 8; ++i)
        test::MakeFile(dir / ("src/Big/f" + std::to_string(i)), 1024);
    for (int i = 1; i <= 4; ++i)
        test::MakeFile(dir / ("src/Edge/f" + std::to_string(i)), 1024);
    constexpr std::int64_t limit = 4096;

    const SplitResult bare = SplitLargeGroup(dir / "src", "Big/", limit, MediumModel {});
    ASSERT_EQ(bare.pieces.size(), 2u);
    EXPECT_EQ(bare.pieces[0].bytes, limit);
    const SplitResult withLines
        = SplitLargeGroup(dir / "src", "Big/", limit, MediumModel {}, 1000, true);
    EXPECT_EQ(coverage(dir / "src", withLines.pieces), everyFileOnce(dir / "src", "Big/"));
    for (const GroupPiece& p : withLines.pieces) {
        SCOPED_TRACE(PieceLabel(p));
        const std::vector<std::string> names = SortedFiles(dir / ("src/" + p.path));
        std::vector<std::string> paths;
        for (std::uint32_t i = p.firstFile; i <= p.lastFile; ++i)
            paths.push_back(p.path + names[i - 1]);
        // manifestBytes is kept apart from bytes and has to match the lines for exactly this
        // piece's paths. Four files alone use up the 4096 bytes, so a piece with lines can hold
        // three at most.
        EXPECT_EQ(p.manifestBytes, ManifestBytes(paths));
        EXPECT_LE(p.bytes + p.manifestBytes, limit);
    }

    const Plan plan = test::SmallPlan(dir / "src", true).plan();
    std::map<std::int64_t, std::int64_t> taken;
    for (const PlanRow& row : plan.rows) {
        // Edge/ is 4096 bytes before its lines and over the limit with them. A folder on each row
        // shows that it was not refused as too large.
        ASSERT_TRUE(row.hasFolder());
        const std::string path = plan.paths.substr(row.pathOffset, row.pathSize);
        // row.bytes leaves the lines out, so they are added here. Each file has 1024 bytes, which
        // makes bytes / 1024 the file count, and f1 stands for the other names because they are
        // equally long. A row of three files counts 3072 plus three lines.
        taken[row.folder] += row.bytes + row.bytes / 1024 * ManifestLineBytes(path + "f1");
    }
    for (const auto& [folder, bytes] : taken) {
        SCOPED_TRACE(folder);
        EXPECT_LE(bytes, limit);
    }
}

// Both walks that read the source after the survey hand back each folder they could not read,
// with the reason, for the front ends to show.
TEST(PlanWalks, FoldersTheyCannotReadComeBackWithTheirReason)
{
    test::TempDir dir;
    test::MakeFile(dir / "src/Big/a", 3000);
    test::MakeFile(dir / "src/Big/b", 3000);
    test::MakeFile(dir / "src/Big/locked/c", 10);
    // The survey has to run while locked/ can still be read. Taken after the mode change, it would
    // meet the unreadable folder itself, before the walks under test.
    test::SmallPlan surveyed(dir / "src", false);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "src/Big/locked").c_str(), 0);

    // Root reads every folder, so the walks run as nobody.
    test::ExpectChild(test::RunInChild([&] {
        // The child answers with text, empty on success, because gtest failures recorded in a
        // child process do not reach the parent. A failed change of user ends it here: as root the
        // walks would read locked/ after all.
        if (const std::string setup = ::geteuid() == 0 ? test::BecomeNobody() : ""; !setup.empty())
            return setup;
        const std::vector<UnreadableFolder> expected { { "Big/locked/", "Permission denied" } };
        const Plan plan = surveyed.plan(); // Big is cut
        const NameCheckResult names
            = CheckTreeNames(dir / "src", NameRulesFor(FileSystemKind::Fat));
        return test::Check(plan.unreadable == expected, "split-large did not report it")
            + test::Check(names.unreadable == expected, "the name check did not report it");
    }));
}

} // namespace
