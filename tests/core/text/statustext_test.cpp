// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/copytext.h"
#include "core/text/statustext.h"

#include <gtest/gtest.h>

using namespace splitmere;

// Checks the short sentences that describe a plan, its options and a finished copy. Each is built
// from plain values, so the tests fill in a plan, settings or counts and compare the whole text,
// including singular and plural forms and the parts left out when they are zero.
TEST(StatusText, FoldersUsedIsTheHighestFolderARowGoesTo)
{
    Plan plan;
    EXPECT_EQ(plan.foldersUsed(), 0);
    for (const std::int64_t folder :
        { std::int64_t(2), TooLargeFolder, std::int64_t(7), UnallocatedFolder, std::int64_t(1) }) {
        PlanRow row;
        row.folder = folder;
        plan.rows.push_back(row);
    }
    // Sorted by label the rows' folders come in any order, and the too large count for none.
    EXPECT_EQ(plan.foldersUsed(), 7);
    EXPECT_EQ(FoldersUsedText(7), "7 folders");
    EXPECT_EQ(FoldersUsedText(1), "1 folder");
    EXPECT_EQ(FoldersUsedText(0), "0 folders");
}

TEST(StatusText, MediumOptionsAndUnreadable)
{
    // 4706074624 / 1073741824 is about 4.383, so two decimals give "4,38 GB".
    EXPECT_EQ(MediumStatusText("DVD\u00b1R", 4706074624, ","), "DVD\u00b1R, 4,38 GB");

    PlanSettings settings;
    EXPECT_EQ(OptionsStatusText(settings), "");
    settings.manifest = true;
    EXPECT_EQ(OptionsStatusText(settings), "Manifest");
    settings.splitLarge = true;
    settings.oneFileSystem = true;
    settings.balance = true;
    EXPECT_EQ(OptionsStatusText(settings), "Split large, manifest, one file system, spread evenly");
    settings.exclude = { "cache/", "*.tmp" };
    EXPECT_EQ(OptionsStatusText(settings),
        "Split large, manifest, one file system, spread evenly, 2 patterns left out");
    // The parts have a fixed order, whatever order the options are set in: hard links are switched
    // on last but stand before the patterns. Only the first part gets a capital.
    settings.hardLinks = true;
    EXPECT_EQ(OptionsStatusText(settings),
        "Split large, manifest, one file system, spread evenly, hard links, 2 patterns left out");
    settings.balance = false;
    // The sizes text is put in front as it was given, so "split large" loses its capital.
    EXPECT_EQ(OptionsStatusText(settings, "2GB,bd-25"),
        "Sizes 2GB,bd-25, split large, manifest, one file system, hard links, 2 patterns left out");

    struct Case
    {
        std::int64_t folders, files;
        const char* text;
    };
    for (const Case& c : { Case { 0, 0, "" }, Case { 2, 0, "2 folders unreadable" },
             Case { 1, 3, "1 folder and 3 files unreadable" }, Case { 0, 1, "1 file unreadable" } })
        EXPECT_EQ(UnreadableStatusText(c.folders, c.files), c.text) << c.folders << " " << c.files;
}

TEST(CopySummary, CountsWhatTheCopyDidAndItsPace)
{
    struct Case
    {
        CopyTally tally;
        const char* text;
    };
    // 3435973837 bytes in 64 seconds are 53687091 a second, or 51.20 MB/s. With 0 seconds there is
    // no pace to work out and it is left out, while 0 bytes in 2 seconds still gives "0 Bytes/s".
    const Case cases[] = {
        { { 8, 8, 0, 0, 0, 0, 3435973837, 64 },
            "Copied 8 of 8 folders. 3.20 GB in 0:01:04, 51.20 MB/s." },
        { { 8, 7, 1, 0, 0, 1, 1048576, 0 },
            "Copied 7 of 8 folders: 1 row failed, 1 volume has no manifest. 1024.0 KB in "
            "0:00:00." },
        { { 1, 0, 0, 3, 1, 0, 0, 2 },
            "Copied 0 of 1 folder: 3 rows cancelled, 1 row has no folder. 0 Bytes in 0:00:02, 0 "
            "Bytes/s." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopySummaryText(c.tally), c.text);
}
