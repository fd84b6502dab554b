// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/medium/namecheck.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace splitmere;

namespace {

// Checks which file and folder names a target file system would refuse, first on lists of names
// given to CheckFolderNames, then on a real tree walked by CheckTreeNames. Both tests take their
// rules from NameRulesFor and turn the problems found into one text, a line for each problem.
// Comparing whole texts means that a missing, extra or reordered problem fails a test as surely as
// a wrong reason.
std::string Describe(const std::vector<NameProblem>& problems)
{
    // Stays empty when there are no problems, so a case that expects none compares with "".
    std::string text;
    for (const NameProblem& p : problems)
        text += p.path + ": " + NameProblemText(p) + "\n";
    return text;
}

TEST(NameCheck, FolderNamesAgainstEachTarget)
{
    const std::string long256(256, 'a');
    const std::string long255(255, 'a');
    const std::string eAcute = "\xc3\xa9"; // é, 2 bytes, 1 unit
    // Tells the ways of counting apart: at 256 bytes it would break a limit of 255 bytes, but at
    // 128 UTF-16 units it passes the FAT limit of 255. UDF takes it too, as é is within Latin-1,
    // while 127 letters and a euro sign, also 128 units, are refused.
    std::string longAccented;
    for (int i = 0; i < 128; ++i)
        longAccented += eAcute; // 128 units, 256 bytes
    struct Case
    {
        const char* label;
        FileSystemKind fs;
        std::vector<std::string> names;
        std::string expected;
    };
    // In a collision the later name of the list is reported and the earlier one quoted. The names
    // are checked in the order given, not sorted first: "Readme" stands before "README" here, so
    // "README" gets the problem, although it comes first by bytes.
    const Case cases[] = {
        { "plain refuses nothing", FileSystemKind::Plain,
            { "a:b", "x.", "Readme", "README", long256 }, "" },
        { "Windows characters", FileSystemKind::Fat,
            { "a:b", "q?", "ok", "tab\there", "pipe|", "quote\"", "star*", "lt<", "back\\slash" },
            "d/a:b: has a character the target cannot store\n"
            "d/q?: has a character the target cannot store\n"
            "d/tab\there: has a character the target cannot store\n"
            "d/pipe|: has a character the target cannot store\n"
            "d/quote\": has a character the target cannot store\n"
            "d/star*: has a character the target cannot store\n"
            "d/lt<: has a character the target cannot store\n"
            "d/back\\slash: has a character the target cannot store\n" },
        { "trailing dots and spaces", FileSystemKind::ExFat, { "x.", "y ", ".hidden", "a.b" },
            "d/x.: ends in a dot or a space, which the target drops\n"
            "d/y : ends in a dot or a space, which the target drops\n" },
        { "case folded collisions, Unicode too", FileSystemKind::Ntfs,
            { "Readme", "README", "\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "other" },
            "d/README: is the same as \"Readme\" on a target that ignores case\n"
            "d/\xc3\xa9t\xc3\xa9: is the same as \"\xc3\x89t\xc3\xa9\" on a target that ignores "
            "case\n" },
        { "ext4 keeps case and characters", FileSystemKind::Ext4,
            { "Readme", "README", "a:b", "x." }, "" },
        { "255 units on FAT, counted in UTF-16", FileSystemKind::Fat, { long255, longAccented },
            "" },
        { "UDF keeps 127 units beyond Latin-1", FileSystemKind::DiscUdf,
            { longAccented, std::string(127, 'b') + "\xe2\x82\xac" },
            "d/" + std::string(127, 'b') + "\xe2\x82\xac: is longer than the target allows\n" },
        { "Joliet keeps 64", FileSystemKind::DiscIso,
            { std::string(64, 'c'), std::string(65, 'c') },
            "d/" + std::string(65, 'c') + ": is longer than the target allows\n" },
        { "not UTF-8", FileSystemKind::ExFat, { "bad\xff" },
            "d/bad\xff: is not valid UTF-8, so the target cannot store it\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<NameProblem> problems;
        // The flags run parallel to the names, so their vector must have the same length.
        CheckFolderNames(
            "d/", c.names, std::vector<bool>(c.names.size(), false), NameRulesFor(c.fs), problems);
        EXPECT_EQ(Describe(problems), c.expected);
    }
}

TEST(NameCheck, WalksTheTree)
{
    test::TempDir dir;
    test::MakeFile(dir / "src/Photos/a.jpg", 1);
    // Needs a temporary folder on a file system that keeps case; otherwise this would be the same
    // file as a.jpg and there would be no collision to find.
    test::MakeFile(dir / "src/Photos/A.JPG", 1);
    test::MakeFile(dir / "src/photos/b.jpg", 1);
    test::MakeFile(dir / "src/deep/er/why?.txt", 1);
    test::MakeFile(dir / "src/fine/name.txt", 1);
    // Holds no file, so its problem can only come from checking the folder's own name.
    std::filesystem::create_directories(dir / "src/dots.");
    // Upper case sorts first by bytes, so "A.JPG" and "Photos" count as the names already there,
    // and "a.jpg" and "photos" are reported. Paths are relative to the root, with a slash at the
    // end of a folder's.
    const NameCheckResult result = CheckTreeNames(dir / "src", NameRulesFor(FileSystemKind::Fat));
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_FALSE(result.cancelled);
    // Folders before what they hold; names sorted by bytes inside a folder.
    EXPECT_EQ(Describe(result.problems),
        "dots./: ends in a dot or a space, which the target drops\n"
        "photos/: is the same as \"Photos\" on a target that ignores case\n"
        "Photos/a.jpg: is the same as \"A.JPG\" on a target that ignores case\n"
        "deep/er/why?.txt: has a character the target cannot store\n");

    const NameCheckResult plain = CheckTreeNames(dir / "src", NameRulesFor(FileSystemKind::Plain));
    EXPECT_TRUE(plain.problems.empty());
    // A root that does not exist comes back as one unreadable entry, whose path is empty because
    // it is the root itself. The size is asserted before the entry is read.
    const NameCheckResult missing = CheckTreeNames(dir / "none", NameRulesFor(FileSystemKind::Fat));
    ASSERT_EQ(missing.unreadable.size(), 1u);
    EXPECT_EQ(missing.unreadable[0].path, "");
    EXPECT_EQ(missing.unreadable[0].error, "No such file or directory");
}

} // namespace
