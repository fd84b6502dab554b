// A numbered folder never ends above the split size: not when a group grew after the survey, nor
// when the folder already holds data that the plan does not put there.
#include "core/copy/copy.h"

#include "copyfixture.h"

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
        long long growA; // bytes added to group a/ between plan and copy
        long long alreadyThere; // bytes of an earlier plan's group in Directory 1
        bool twice; // a second run over the first one's copy
        bool aCopied;
        std::string aReason;
    };
    const Case cases[] = {
        { "nothing changed", 0, 0, false, true, "" },
        { "a re-run over its own copy", 0, 0, true, true, "" },
        { "a group grew within the folder's room", 100'000, 0, false, true, "" },
        { "a group grew past the folder's room", 600'000, 0, false, false,
            "it changed since the survey and no longer fits Directory 1" },
        { "a group grew past the split size", 1'200'000, 0, false, false,
            "it changed since the survey and no longer fits Directory 1" },
        { "the folder holds another plan's group", 0, 600'000, false, false,
            "Directory 1 already holds 600000 bytes that are not part of this plan" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        const std::string out = dir / "out";
        MakeDirs(src + "/a");
        MakeDirs(src + "/b");
        MakeDirs(out);
        WriteFile(src + "/a/file", std::string(300'000, 'a'));
        WriteFile(src + "/b/file", std::string(300'000, 'b'));
        // The plan as the survey saw it; then the test changes what lies on disk.
        const std::vector<CopyRow> rows = { { 1, "a/", GroupKind::Subtree, 1, 300'000 },
            { 2, "b/", GroupKind::Subtree, 1, 300'000 } };
        if (c.growA)
            WriteFile(src + "/a/grown", std::string(c.growA, 'g'));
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

        EXPECT_EQ(outcomes[1].copied(), c.aCopied) << outcomes[1].reason;
        EXPECT_EQ(outcomes[1].reason, c.aReason);
        EXPECT_TRUE(outcomes[2].copied()) << outcomes[2].reason;
        EXPECT_LE(TotalFileBytes(out + "/Directory 1"), Limit);
        EXPECT_TRUE(Leftovers(out).empty());
    }
}
