// SPDX-License-Identifier: GPL-3.0-or-later
// A numbered folder never ends above the split size: not when a group grew after the survey, nor
// when the folder already holds data that the plan does not put there.
#include "core/copy/copy.h"

#include "support/copyfixture.h"

#include <gtest/gtest.h>
#include <map>

using namespace splitmere;
using namespace splitmere::test;

TEST(CopyLimit, NoFolderEndsAboveTheSplitSize)
{
    constexpr std::int64_t Limit = 1 << 20;
    struct Case
    {
        const char* name;
        std::string grown; // a file added between plan and copy, relative to the source
        long long grownBytes;
        long long alreadyThere; // bytes of an earlier plan's group in Directory 1
        bool twice; // a second run over the first one's copy
        int failedRow; // 0: every row is copied
        std::string reason;
    };
    const std::string changed1 = "it changed since the survey and no longer fits Directory 1";
    const Case cases[] = {
        { "nothing changed", "", 0, 0, false, 0, "" },
        { "a re-run over its own copy", "", 0, 0, true, 0, "" },
        { "a group grew within the folder's room", "a/grown", 100'000, 0, false, 0, "" },
        { "a group grew past the folder's room", "a/deeper/grown", 600'000, 0, false, 1, changed1 },
        { "a group grew past the split size", "a/grown", 1'200'000, 0, false, 1, changed1 },
        { "the source folder's own files grew past the split size", "grown", 1'200'000, 0, false, 3,
            "it changed since the survey and no longer fits Directory 2" },
        { "the folder holds another plan's group", "", 0, 600'000, false, 1,
            "Directory 1 already holds 600000 bytes that are not part of this plan" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        MakeDirs(src + "/a/deeper");
        MakeDirs(src + "/b");
        MakeDirs(out);
        WriteFile(src + "/a/file", std::string(300'000, 'a'));
        WriteFile(src + "/b/file", std::string(300'000, 'b'));
        WriteFile(src + "/top", std::string(1'000, 't'));
        // The plan as the survey saw it; then the test changes what lies on disk.
        const std::vector<CopyRow> rows = { { 1, "a/", GroupKind::Subtree, 1, 300'000 },
            { 2, "b/", GroupKind::Subtree, 1, 300'000 },
            { 3, "", GroupKind::RootFiles, 2, 1'000 } };
        if (!c.grown.empty())
            WriteFile(src + "/" + c.grown, std::string(c.grownBytes, 'g'));
        if (c.alreadyThere) {
            MakeDirs(out + "/Directory 1/old");
            WriteFile(out + "/Directory 1/old/file", std::string(c.alreadyThere, 'o'));
        }
        std::map<int, CopyOutcome> outcomes;
        CopyOptions options;
        options.splitLimitBytes = Limit;
        for (int run = 0; run < (c.twice ? 2 : 1); ++run)
            CopyGroups(rows, src, out, options,
                [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });

        for (const CopyRow& row : rows) {
            const CopyOutcome& outcome = outcomes[row.row];
            EXPECT_EQ(outcome.copied(), row.row != c.failedRow) << row.row << outcome.reason;
            // A row that does not fit is not written at all, not even its folder.
            if (row.row == c.failedRow) {
                EXPECT_EQ(outcome.reason, c.reason);
                EXPECT_FALSE(Exists(outcome.paths.destination)) << outcome.paths.destination;
            }
        }
        EXPECT_LE(TotalFileBytes(out + "/Directory 1"), Limit);
        EXPECT_LE(TotalFileBytes(out + "/Directory 2"), Limit);
        EXPECT_TRUE(Leftovers(out).empty());
    }
}

TEST(CopyLimit, ARerunReplacesOnlyWhatChanged)
{
    // With a split size the re-run's skip check uses the attributes its pre-count read.
    TempDir dir;
    const std::string src = dir / "src";
    const std::string copy = dir / "out/Directory 1/g";
    MakeDirs(src + "/g/sub");
    MakeDirs(dir / "out");
    WriteFile(src + "/g/same", "same");
    WriteFile(src + "/g/changed", "old!");
    WriteFile(src + "/g/sub/changed", "old!");
    const std::vector<CopyRow> rows = { { 1, "g/", GroupKind::Subtree, 1, 12 } };
    CopyOptions options;
    options.splitLimitBytes = 1 << 20;
    auto run = [&] {
        bool copied = false;
        CopyGroups(rows, src, dir / "out", options,
            [&](int, const CopyOutcome& outcome) { copied = outcome.copied(); });
        return copied;
    };
    ASSERT_TRUE(run());
    struct stat before;
    ASSERT_EQ(::stat((copy + "/same").c_str(), &before), 0);
    for (const char* name : { "/g/changed", "/g/sub/changed" }) {
        WriteFile(src + name, "new!"); // same size, another time
        SetMtime(src + name, 1700000000, 1);
    }

    ASSERT_TRUE(run());
    struct stat after;
    ASSERT_EQ(::stat((copy + "/same").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(ReadFile(copy + "/changed"), "new!");
    EXPECT_EQ(ReadFile(copy + "/sub/changed"), "new!");
}
