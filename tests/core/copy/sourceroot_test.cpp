// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"
#include "core/survey/scan.h"

#include "support/copyfixture.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

// Between the survey and the copy, something else is put where the surveyed folder was: the copy
// must read the folder the survey walked, or nothing at all.
TEST(CopySourceRoot, ReadsOnlyTheFolderTheSurveyWalked)
{
    struct Case
    {
        const char* name;
        // Run on the parent folder once src is surveyed; src.old is free for it.
        void (*swap)(const std::string& dir);
        bool manifest;
        // What decides is which folder is reached, not whether the path is now a link: a link to
        // the surveyed folder still copies.
        bool copied; // else every row fails as replaced and nothing is made
    };
    const Case cases[] = {
        { "a link to another folder",
            [](const std::string& dir) {
                // The name has to be freed first, as symlink does not replace what exists. The
                // link's text is relative, so "other" is looked up beside it.
                ASSERT_EQ(::rename((dir + "/src").c_str(), (dir + "/src.old").c_str()), 0);
                ASSERT_EQ(::symlink("other", (dir + "/src").c_str()), 0);
            },
            false, false },
        { "a link to another folder, with manifests",
            [](const std::string& dir) {
                ASSERT_EQ(::rename((dir + "/src").c_str(), (dir + "/src.old").c_str()), 0);
                ASSERT_EQ(::symlink("other", (dir + "/src").c_str()), 0);
            },
            true, false },
        { "another folder renamed in",
            [](const std::string& dir) {
                ASSERT_EQ(::rename((dir + "/src").c_str(), (dir + "/src.old").c_str()), 0);
                // A real folder now stands under the old name, so a check that only refuses links
                // would let this one through.
                ASSERT_EQ(::rename((dir + "/other").c_str(), (dir + "/src").c_str()), 0);
            },
            false, false },
        { "a link to the surveyed folder itself",
            [](const std::string& dir) {
                ASSERT_EQ(::rename((dir + "/src").c_str(), (dir + "/src.old").c_str()), 0);
                ASSERT_EQ(::symlink("src.old", (dir + "/src").c_str()), 0);
            },
            false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string src = dir / "src";
        // Both folders have top and A/a, so a copy of the wrong one would run without an error and
        // show only in the contents. The file key exists in the other folder alone.
        MakeDirs(src + "/A");
        MakeDirs(dir / "other/A");
        WriteFile(src + "/top", "surveyed top");
        WriteFile(src + "/A/a", "surveyed a");
        WriteFile(dir / "other/top", "private top");
        WriteFile(dir / "other/A/a", "private a");
        WriteFile(dir / "other/A/key", "private key");

        DirectoryListing listing;
        // Must come before the swap: the survey records the identity of the folder it walked, and
        // the copy later holds the path to it.
        const ScanResult survey = ScanFolder(src, listing);
        ASSERT_TRUE(survey.root.has_value());
        c.swap(dir.path());

        CopyOptions options;
        // Ties the copy to the surveyed folder. The path passed below is the same text before and
        // after the swap and could not tell the two apart.
        options.sourceIdentity = survey.root;
        options.manifest = c.manifest;
        const std::string out = dir / "out";
        MakeDirs(out);
        std::map<int, CopyOutcome> outcomes;
        CopyGroups(
            { { 1, "", GroupKind::RootFiles, 1, 12 }, { 2, "A/", GroupKind::Subtree, 1, 10 } },
            survey.rootPath, out, options,
            [&](int row, const CopyOutcome& outcome) { outcomes[row] = outcome; });

        // Both rows must be reported, even when the source is refused before anything is copied.
        ASSERT_EQ(outcomes.size(), 2u);
        for (const auto& [row, outcome] : outcomes) {
            SCOPED_TRACE(row);
            EXPECT_EQ(outcome.copied(), c.copied) << outcome.path << ": " << outcome.reason;
            if (!c.copied) {
                EXPECT_EQ(outcome.reason, SourceReplacedReason);
                // The error names the source folder itself for both rows, not the group, because
                // the root is what was replaced.
                EXPECT_EQ(outcome.path, src);
            }
        }
        if (c.copied) {
            EXPECT_EQ(ReadFile(out + "/Directory 1/top"), "surveyed top");
            EXPECT_EQ(ReadFile(out + "/Directory 1/A/a"), "surveyed a");
            EXPECT_FALSE(Exists(out + "/Directory 1/A/key"));
        } else {
            // The refusal has to come before the numbered folder is made, so not even an empty one
            // is left.
            EXPECT_FALSE(Exists(out + "/Directory 1"));
        }
    }
}
