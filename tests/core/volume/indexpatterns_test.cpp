// SPDX-License-Identifier: GPL-3.0-or-later
// The patterns a plan left out, as the destination index records them.
#include "core/volume/volumeindex.h"

#include <gtest/gtest.h>

using namespace splitmere;

// Runs left-out patterns through IndexText and ParseIndex, then compares them between two settings
// with SettingsDifferenceText. Text without patterns comes first, and the broken lines are later
// built from that same text. Order carries no meaning in the comparison, but the patterns
// themselves do.
TEST(IndexPatterns, ReadBackAsGivenAndOnlyWhenThereAreAny)
{
    VolumeIndex index;
    index.settings.options = { "manifest" };
    const std::string without = IndexText(index);
    EXPECT_EQ(without.find("exclude"), std::string::npos);

    index.settings.exclude = { "*.tmp", " lead space/", "back\\slash", "new\nline\rcr", "caf\xe9" };
    const std::string text = IndexText(index);
    // One space separates the keyword from the pattern, so the second space belongs to " lead
    // space/" and must not be trimmed.
    EXPECT_NE(
        text.find("options manifest\nexclude *.tmp\nexclude  lead space/\n"), std::string::npos)
        << text;
    const IndexRead read = ParseIndex(text);
    ASSERT_EQ(read.status, IndexRead::Status::Read) << read.message;
    EXPECT_EQ(read.index, index);

    for (const std::string& broken : { std::string("exclude a\\q\n"), std::string("exclude a") }) {
        SCOPED_TRACE(broken);
        // The text is cut before its volumes line, so the broken pattern comes last: one has an
        // unknown escape, the other lacks its newline.
        const std::string cut = without.substr(0, without.find("volumes")) + broken;
        EXPECT_EQ(ParseIndex(cut).status, IndexRead::Status::Invalid);
    }
}

TEST(IndexPatterns, OtherPatternsAreADifferenceAnotherOrderIsNot)
{
    IndexSettings here, there;
    here.exclude = { "b/", "*.o" };
    there.exclude = { "*.o", "b/" };
    EXPECT_EQ(SettingsDifferenceText(here, there), "");
    there.exclude = { "*.o" };
    EXPECT_EQ(
        SettingsDifferenceText(here, there), "left out \"*.o\" \"b/\" here, \"*.o\" in the index");
    EXPECT_EQ(SettingsDifferenceText(IndexSettings {}, there),
        "left out nothing here, \"*.o\" in the index");
}
