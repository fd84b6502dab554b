// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/figuretext.h"

#include <gtest/gtest.h>

#include <limits>

using namespace splitmere;

// Checks how byte counts become short size texts: the choice of unit, the rounding, the limits of
// the integer type and the decimal separator.
TEST(FormatSize, UnitsRoundingAndCarry)
{
    struct Case
    {
        std::int64_t bytes;
        const char* text;
    };
    // A unit begins only above 1024 of the one below, so 1024 stays in bytes. Halves round up:
    // 1280 / 1024 is 1.25 and gives "1.3". Rounding does not change the unit, so 1048575 gives
    // "1024.0 KB". Negative counts stay in bytes.
    const Case cases[] = {
        { 0, "0 Bytes" },
        { 512, "512 Bytes" },
        { 1024, "1024 Bytes" },
        { 1025, "1.0 KB" },
        { 1075, "1.0 KB" },
        { 1076, "1.1 KB" },
        { 1280, "1.3 KB" },
        { 1048575, "1024.0 KB" },
        { 1048576, "1024.0 KB" },
        { 1048577, "1.00 MB" },
        { 1179648, "1.13 MB" },
        { 1073741823, "1024.00 MB" },
        { 1073741824, "1024.00 MB" },
        { 1073741825, "1.00 GB" },
        { 1610612736, "1.50 GB" },
        { 1099511627776, "1024.00 GB" },
        { 1099511627777, "1.00 TB" },
        { 1125899906842624, "1024.00 TB" },
        // Past 2^53 a double would turn the count one byte below a half into the half.
        { 9007336693694463, "8192.12 TB" },
        { 9007336693694464, "8192.13 TB" },
        { std::numeric_limits<std::int64_t>::max(), "8388608.00 TB" },
        { -5, "-5 Bytes" },
        { -1099511627777, "-1099511627777 Bytes" },
        { std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 Bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatSize(c.bytes), c.text);
    }
}

TEST(FormatSize, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(FormatSize(1610612736, ","), "1,50 GB");
    EXPECT_EQ(FormatSize(1280, ","), "1,3 KB");
    // The literal is split because "\xab3" would be read as one longer hex escape.
    EXPECT_EQ(FormatSize(1280, "\xd9\xab"),
        "1\xd9\xab"
        "3 KB");
    EXPECT_EQ(FormatSize(1024, ","), "1024 Bytes");
}
