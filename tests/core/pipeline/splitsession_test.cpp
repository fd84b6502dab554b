// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/splitsession.h"

#include <gtest/gtest.h>

#include <map>

using namespace splitmere;

// Checks the settings and small calculations around a split, and the order in which a session
// lists its groups. Locale settings come from a lookup function rather than the process
// environment, so each case brings its own variables. The split size and the time left are plain
// calculations checked by value. The last test plans one finished listing under two locales, where
// only the collation can change the order of the rows.
TEST(LocaleSettings, FollowTheVariablesInPosixOrder)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string decimalSeparator;
        std::string collationLocale;
    };
    // For both settings a filled LC_ALL comes first, then the category's own variable, then LANG.
    // With LC_NUMERIC German, LC_COLLATE Swedish and LANG English, the separator is the German
    // comma and the collation Swedish. An unknown name falls back to a point as separator but is
    // still kept as the collation locale.
    const Case cases[] = {
        { "nothing set", {}, ".", "" },
        { "C", { { "LC_ALL", "C" } }, ".", "C" },
        { "C.UTF-8", { { "LANG", "C.UTF-8" } }, ".", "C.UTF-8" },
        // Named by the environment, whether or not the C library has it installed.
        { "Czech", { { "LANG", "cs_CZ.UTF-8" } }, ",", "cs_CZ.UTF-8" },
        { "German with a modifier", { { "LANG", "de_DE.UTF-8@euro" } }, ",", "de_DE.UTF-8@euro" },
        { "LC_ALL wins", { { "LC_ALL", "en_US.UTF-8" }, { "LANG", "cs_CZ.UTF-8" } }, ".",
            "en_US.UTF-8" },
        { "categories before LANG",
            { { "LC_NUMERIC", "de_DE.UTF-8" }, { "LC_COLLATE", "sv_SE.UTF-8" },
                { "LANG", "en_US.UTF-8" } },
            ",", "sv_SE.UTF-8" },
        { "empty values are not set", { { "LC_ALL", "" }, { "LANG", "fr_FR.UTF-8" } }, ",",
            "fr_FR.UTF-8" },
        { "unknown name", { { "LANG", "xx_YY" } }, ".", "xx_YY" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers as getenv does, with a null pointer for a variable that is not set. The pointers
        // lead into the case's own map, which outlives the call.
        const LocaleSettings settings = LocaleSettingsFromEnvironment([&](const char* name) {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(settings.decimalSeparator, c.decimalSeparator);
        EXPECT_EQ(settings.collationLocale, c.collationLocale);
    }
}

TEST(DefaultSplitSize, IsSixHundredFiftyOrTheTotalWhenSmaller)
{
    // Totals are in bytes and sizes in units of 1048576 bytes: 1572864 bytes give 1.5, while 4 GiB
    // is held at 650.
    constexpr std::int64_t MiB = 1048576;
    struct Case
    {
        std::int64_t total;
        double size;
    } cases[] = {
        { 0, 650 }, // below the box's minimum its bounds are open
        { MiB / 2, 650 },
        { 3 * MiB / 2, 1.5 },
        { 100 * MiB, 100 },
        { 650 * MiB, 650 },
        { 4LL << 30, 650 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DefaultSplitSize(c.total), c.size) << c.total;
}

TEST(CopySecondsLeft, WaitsForAPace)
{
    EXPECT_FALSE(CopySecondsLeft(10, 0, 100));
    EXPECT_FALSE(CopySecondsLeft(0.5, 50, 100));
    // 50 of 100 in 2 seconds is a pace of 25 a second, so the other 50 take 2 more. With nothing
    // done, or after only half a second, there is no estimate, and going past the total gives 0
    // rather than a negative time.
    EXPECT_DOUBLE_EQ(CopySecondsLeft(2, 50, 100).value(), 2);
    EXPECT_DOUBLE_EQ(CopySecondsLeft(2, 150, 100).value(), 0);
}

TEST(SplitSession, OrdersByTheNamedLocale)
{
    // Czech sorts "ch" after "h"; the root collation puts it before "d".
    DirectoryListing listing;
    for (const char* path : { "/s/", "/s/ch/", "/s/d/", "/s/i/" })
        listing.append(path, 0);
    SplitSession::finishSurvey(listing);
    struct Case
    {
        const char* locale;
        std::vector<std::string> order;
    } cases[] = {
        { "C", { "%SEARCHROOTDIR%", "ch/", "d/", "i/" } },
        { "cs_CZ.UTF-8", { "%SEARCHROOTDIR%", "d/", "ch/", "i/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is handed over when the session is made, so each case needs a session of its
        // own.
        const SplitSession session(LocaleSettings { ".", c.locale });
        AllocationTable table;
        Plan plan;
        session.plan(listing, "/s/", 0, 650, SizeUnit::MB, table, plan);
        std::vector<std::string> order;
        // Reading starts at row 1; the row for the root's own files then comes first under either
        // locale.
        for (int r = 1; r < table.rowCount(); ++r)
            order.push_back(table.cell(0, r));
        EXPECT_EQ(order, c.order);
    }
}
