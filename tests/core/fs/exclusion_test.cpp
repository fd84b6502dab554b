// SPDX-License-Identifier: GPL-3.0-or-later
// Patterns of entries to leave out against paths below the source folder, as rsync and tar users
// write them.
#include "core/fs/exclusion.h"

#include <gtest/gtest.h>
#include <locale.h>

using namespace splitmere;

TEST(Exclusion, MatchesPatternsAgainstPathsBelowTheSource)
{
    struct Case
    {
        const char* pattern;
        const char* folder; // "" or ending in '/'
        const char* name;
        bool isFolder;
        bool leftOut;
    };
    const Case cases[] = {
        // Without a '/', the name at any depth; '*' and '?' take dot files too.
        { "*.tmp", "", "a.tmp", false, true },
        { "*.tmp", "deep/down/", "a.tmp", false, true },
        { "*.tmp", "x.tmp/", "kept", false, false },
        { "*", "", ".hidden", false, true },
        { "cache", "a/b/", "cache", true, true },
        { "cache", "a/b/", "cache2", true, false },
        // Spaces are part of the name.
        { "my file.txt", "docs/", "my file.txt", false, true },
        { "my*.txt", "", "my notes 2.txt", false, true },
        { "my file.txt", "", "myfile.txt", false, false },
        // Names and patterns are bytes: invalid UTF-8 matches byte by byte, '?' takes one
        // character of valid UTF-8.
        { "caf\xe9", "", "caf\xe9", false, true },
        { "caf?", "", "caf\xe9", false, true },
        { "caf?", "", "caf\xc3\xa9", false, true },
        { "*\xff*", "x/",
            "a\xff"
            "b",
            false, true },
        { "[!a]*", "", "\xe9t\xe9", false, true },
        // A trailing '/' matches folders only; a link to a folder is no folder.
        { "build/", "", "build", true, true },
        { "build/", "", "build", false, false },
        { "build/", "src/", "build", true, true },
        { "*/", "", "any", true, true },
        // A leading '/' or a '/' inside anchors the pattern at the source folder.
        { "/notes.txt", "", "notes.txt", false, true },
        { "/notes.txt", "sub/", "notes.txt", false, false },
        { "/*", "", "anything", false, true },
        { "/*", "a/", "anything", false, false },
        { "a/b", "a/", "b", false, true },
        { "a/b", "x/a/", "b", false, false },
        { "/a/build/", "a/", "build", true, true },
        { "/a/build/", "a/", "build", false, false },
        // '*' stays within a name, "**" crosses folders.
        { "src/*.o", "src/", "x.o", false, true },
        { "src/*.o", "src/sub/", "x.o", false, false },
        { "src/**/*.o", "src/sub/deeper/", "x.o", false, true },
        { "src/**/*.o", "src/", "x.o", false, true },
        { "**/cache/", "a/b/", "cache", true, true },
        { "**/cache/", "", "cache", true, true },
        { "logs/**", "logs/", "x", false, true },
        { "logs/**", "logs/a/b/", "x", false, true },
        { "logs/**", "", "logs", true, false },
        { "src/**.o", "src/a/b/", "c.o", false, true },
        { "src/**.o", "lib/a/", "c.o", false, false },
        { "a/**/[xy]", "a/b/", "x", false, true },
        { "a/**/[xy]", "a/b/", "z", false, false },
        { "a/**/\\*", "a/b/", "*", false, true },
        { "a/**/\\*", "a/b/", "c", false, false },
        // Escapes and brackets as fnmatch reads them.
        { "\\*", "", "*", false, true },
        { "\\*", "", "x", false, false },
        { "[ab].txt", "", "b.txt", false, true },
        // Nothing to match.
        { "/", "", "a", true, false },
        { "", "", "a", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.folder + c.name);
        EXPECT_EQ(Exclusion({ c.pattern }).leftOut(c.folder, c.name, c.isFolder), c.leftOut);
    }
}

TEST(Exclusion, AnyPatternLeavesOutAndTheProcessLocaleDoesNotMatter)
{
    const Exclusion exclusion({ "*.o", "/build/", "docs/*.pdf" });
    EXPECT_TRUE(exclusion.leftOut("", "build", true));
    EXPECT_TRUE(exclusion.leftOut("x/", "y.o", false));
    EXPECT_TRUE(exclusion.leftOut("docs/", "a.pdf", false));
    EXPECT_FALSE(exclusion.leftOut("x/", "build", true));
    EXPECT_FALSE(Exclusion().leftOut("", "a", false));
    EXPECT_TRUE(Exclusion().empty());
    // The window runs in the user's locale, the command line in "C": one answer for both.
    const locale_t latin1 = ::newlocale(LC_ALL_MASK, "C", locale_t {});
    const locale_t before = ::uselocale(latin1);
    EXPECT_TRUE(Exclusion({ "caf?" }).leftOut("", "caf\xc3\xa9", false));
    ::uselocale(before);
    ::freelocale(latin1);
}

TEST(Exclusion, PatternLinesSkipBlankLinesAndComments)
{
    EXPECT_EQ(PatternLines("*.tmp\n\n# a comment\n  \n/build/\r\nname with spaces \n#\nlast"),
        (std::vector<std::string> { "*.tmp", "/build/", "name with spaces ", "last" }));
    EXPECT_EQ(PatternLines(""), std::vector<std::string> {});
    EXPECT_EQ(PatternLines(" #not a comment\n"), std::vector<std::string> { " #not a comment" });
}
