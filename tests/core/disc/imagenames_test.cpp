// SPDX-License-Identifier: GPL-3.0-or-later
// What the checks before writing images tell: names a disc reader without Rock Ridge would not
// show as they are. Rock Ridge keeps them all, so nothing else is refused.
#include "core/medium/namecheck.h"

#include <gtest/gtest.h>

using namespace splitmere;

namespace {

// Gives one "path:kind" line for each problem, in the order they were added, so the expected texts
// pin down the order and the full path as well as the kind.
std::string Kinds(const std::vector<NameProblem>& problems)
{
    std::string text;
    for (const NameProblem& problem : problems) {
        text += problem.path + ":";
        switch (problem.kind) {
        case NameProblemKind::JolietTooLong:
            text += "long";
            break;
        case NameProblemKind::JolietCharacter:
            text += "character";
            break;
        case NameProblemKind::IsoTooDeep:
            text += "deep";
            break;
        // A kind no case expects still leaves a line and so fails the comparison, instead of going
        // unnoticed.
        default:
            text += "other";
            break;
        }
        text += "\n";
    }
    return text;
}

} // namespace

TEST(ImageNames, WhatAReaderWithoutRockRidgeLoses)
{
    const std::string units103(103, 'a');
    // Each character is two bytes in UTF-8 but one unit in UTF-16, so this name is a single unit
    // past the limit while units103 sits right on it. A count of bytes would give 208.
    std::string accented104;
    for (int i = 0; i < 104; ++i)
        accented104 += "\xc3\xa9"; // 104 units in 208 bytes
    // The root is the first level, so these seven folders end at the eighth and a folder "8"
    // inside them is at the ninth.
    const std::string seven = "1/2/3/4/5/6/7/";
    // With 248 bytes counted for the folders, "abcdefgh" makes 256 and is told, while "x" makes
    // 249 and is not.
    std::string longPath;
    for (int i = 0; i < 8; ++i)
        longPath += std::string(40, 'p') + "/"; // counted as 8 x 31 = 248 bytes
    struct Case
    {
        const char* label;
        std::string folder;
        std::vector<std::string> names;
        std::vector<bool> folders;
        std::string expected;
    };
    const Case cases[] = {
        { "Joliet keeps 103 units, counted in UTF-16", "d/", { units103, accented104 }, {},
            "d/" + accented104 + ":long\n" },
        { "characters Joliet cannot hold; Windows' others are kept", "d/",
            { "a:b", "q?", "semi;colon", "star*", "back\\slash", "tab\there", "pipe|", "lt<",
                "quote\"", "x.", "README" },
            {},
            "d/a:b:character\nd/q?:character\nd/semi;colon:character\nd/star*:character\n"
            "d/back\\slash:character\nd/tab\there:character\n" },
        { "a folder at the ninth level; files beside it are still reached", seven, { "8", "file" },
            { true, false }, seven + "8/:deep\n" },
        { "below that level nothing more is told", seven + "8/", { "9" }, { true }, "" },
        { "a path past 255 bytes, told where it passes", longPath, { "abcdefgh", "x" }, {},
            longPath + "abcdefgh:deep\n" },
        { "not UTF-8, case and trailing dots are Rock Ridge's to keep", "d/",
            { "bad\xff", "A", "a", "dot." }, {}, "" },
    };
    // One set of rules serves all the cases, while the list of problems starts empty for each.
    const NameRules rules = NameRulesFor(FileSystemKind::DiscImage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<NameProblem> problems;
        CheckFolderNames(c.folder, c.names, c.folders, rules, problems);
        EXPECT_EQ(Kinds(problems), c.expected);
    }
}
