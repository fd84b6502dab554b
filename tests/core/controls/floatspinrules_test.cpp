// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/controls/floatspinrules.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

using splitmere::FloatSpinRules;

// The survey sets the bound to its total in MiB, then the value 650.
TEST(FloatSpinRules, SurveyBoundThenValue)
{
    // text is what the box shows and value is the number held; the two may differ by the rounding
    // to two decimals.
    struct Case
    {
        const char* name;
        std::string separator;
        double maxValue;
        std::string text;
        double value;
        // Not whether the value moved from its start: it is true just where the held number
        // differs from 650 limited to the bound. With a bound of 300.123, 650 is limited to
        // 300.123 but held as 300.12, so true; with 300.126 the bound itself is held, so false.
        bool changed;
    };
    // The shown text becomes the value only if it stays within the bound. 300.123 shows as 300.12,
    // which is below it and is held; 300.126 shows as 300.13, which is above it, so 300.126 is
    // held behind that text.
    const std::vector<Case> cases = {
        { "rounded down below the bound", ".", 300.123, "300.12", 300.12, true },
        { "rounded up above the bound", ".", 300.126, "300.13", 300.126, false },
        { "bound at 650", ".", 650.0, "650.00", 650.0, false },
        { "bound above 650", ".", 1234.5, "650.00", 650.0, false },
        { "exactly 300 MiB", ".", 300.0, "300.00", 300.0, false },
        { "300.128936767578125 MiB", ".", 300.128936767578125, "300.13", 300.128936767578125,
            false },
        { "300.121307373046875 MiB", ".", 300.121307373046875, "300.12", 300.12, true },
        { "1 MiB: bounds open, 650 stands", ".", 1.0, "650.00", 650.0, false },
        { "empty tree: bound raised to the minimum", ".", 0.0, "650.00", 650.0, false },
        { "user's decimal comma", ",", 300.123, "300,12", 300.12, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatSpinRules rules(c.separator);
        rules.setMaxValue(c.maxValue);
        // A bound of 0 lies below the minimum of 1 and has to be raised, or the range would be
        // upside down.
        EXPECT_GE(rules.maxValue(), rules.minValue());
        EXPECT_EQ(rules.setValue(650), c.changed);
        EXPECT_EQ(rules.text(), c.text);
        EXPECT_EQ(rules.value(), c.value);
        // Setting the held value again reports no change, also where the text is a rounded form of
        // it, as with 300.126 shown as 300.13.
        EXPECT_FALSE(rules.setValue(rules.value()));
    }
}

// Typed text that reads as a number is limited and held; other text leaves the value alone. The
// box keeps what was typed unless the number had to be limited, as when 5000 becomes 300.00.
TEST(FloatSpinRules, Typing)
{
    struct Case
    {
        const char* name;
        double maxValue;
        double startValue;
        std::string typed;
        double value;
        bool changed;
        std::string text {}; // empty: kept as typed
    };
    // A comma counts as a thousands separator only before a group of three digits: "1,234.5" is
    // 1234.5. In "60,5" a single digit follows, so the comma is the decimal point, while "1,2,3"
    // fits neither reading and is ignored.
    const std::vector<Case> cases = {
        { "5000 held as the bound and shown so", 300.0, 1.0, "5000", 300.0, true, "300.00" },
        { "letters ignored", 300.0, 12.0, "12a", 12.0, false },
        { "empty box ignored", 300.0, 12.0, "", 12.0, false },
        { "lone sign ignored", 300.0, 12.0, "-", 12.0, false },
        { "exponent ignored", 300.0, 12.0, "1e2", 12.0, false },
        { "spaces around", 300.0, 12.0, "  42.5 ", 42.5, true },
        { "thousands separator dropped", 5000.0, 12.0, "1,234.5", 1234.5, true },
        { "a comma that groups nothing is the point", 300.0, 12.0, "60,5", 60.5, true },
        { "groups of other sizes ignored", 5000.0, 12.0, "1,2,3", 12.0, false },
        { "same value", 300.0, 12.0, "12.000", 12.0, false },
        { "trailing point", 300.0, 12.0, "13.", 13.0, true },
        // A size below the minimum means nothing, also while the bounds are open.
        { "0 raised to the minimum, bounds open", 1.0, 650.0, "0", 1.0, true, "1.00" },
        { "-5 raised to the minimum, bounds open", 1.0, 650.0, "-5", 1.0, true, "1.00" },
        { "above the bound while open", 1.0, 650.0, "9000", 9000.0, true },
        { "0.5 raised to the minimum", 300.0, 12.0, "0.5", 1.0, true, "1.00" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatSpinRules rules(".", ",");
        rules.setMaxValue(c.maxValue);
        rules.setValue(c.startValue);
        // Makes sure the start value was held as given; otherwise the expected change would be
        // measured from another number.
        ASSERT_EQ(rules.value(), c.startValue);
        EXPECT_EQ(rules.typeText(c.typed), c.changed);
        EXPECT_EQ(rules.value(), c.value);
        EXPECT_EQ(rules.text(), c.text.empty() ? c.typed : c.text);
    }
}

// A comma locale groups thousands with '.', so "60.5" once read as 605.
TEST(FloatSpinRules, CommaLocale)
{
    struct Case
    {
        std::string typed;
        std::optional<double> number;
    };
    // One '.' before three digits groups them, so "1.000" is 1000; before one digit it is the
    // decimal point, so "60.5" is 60.5. Once a decimal comma is present a '.' can only group,
    // which leaves "1.5,5" without a reading.
    const std::vector<Case> cases = {
        { "60,5", 60.5 },
        { "60.5", 60.5 },
        { "60.", 60.0 },
        { "1.000", 1000.0 },
        { "-1.234,5", -1234.5 },
        { "12.345.678", 12345678.0 },
        { "6.0.5", std::nullopt },
        { "1.5,5", std::nullopt },
        { "1.234,5.6", std::nullopt },
        { "60,5,", std::nullopt },
    };
    const FloatSpinRules rules(",", ".");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(rules.parse(c.typed), c.number);
    }
    // Where grouping is not '.', a lone '.' is still the point the keyboard gave.
    const FloatSpinRules spaced(",", "\u202f");
    // The separator here is a string of several bytes in UTF-8, so it has to be matched as a whole
    // and not as one char.
    EXPECT_EQ(spaced.parse("60.5"), 60.5);
    EXPECT_EQ(spaced.parse("1\u202f234,5"), 1234.5);
    EXPECT_EQ(spaced.parse("6.0,5"), std::nullopt);
}

// What the box shows is what it holds once the value is set or typing ends, whatever was typed.
TEST(FloatSpinRules, TextFollowsTheValue)
{
    FloatSpinRules rules(",", ".");
    rules.setMaxValue(180.21);
    // 650 is limited to the bound, so 180.21 is held before the typing starts.
    rules.setValue(650);
    rules.typeText("40");
    EXPECT_EQ(rules.text(), "40");
    // A new survey sets its default: the typed 40 must not stay in the box.
    rules.setValue(180.21);
    EXPECT_EQ(rules.value(), 180.21);
    EXPECT_EQ(rules.text(), "180,21");
    // The stray letter keeps the value at 180.21. Setting that value again therefore changes
    // nothing, yet it must still put the proper text back in the box.
    rules.typeText("180,21x");
    EXPECT_FALSE(rules.setValue(180.21));
    EXPECT_EQ(rules.text(), "180,21");
    rules.typeText("99");
    rules.typeText("99x");
    EXPECT_EQ(rules.value(), 99.0);
    // "99x" was ignored and 99 is still held, so the end of typing replaces the text and says so.
    // A plain "99" already reads as the held value and is left without its decimals.
    EXPECT_TRUE(rules.finishTyping());
    EXPECT_EQ(rules.text(), "99,00");
    rules.typeText("99");
    EXPECT_FALSE(rules.finishTyping());
    EXPECT_EQ(rules.text(), "99");
}

TEST(FloatSpinRules, Arrows)
{
    struct Case
    {
        const char* name;
        double maxValue;
        double startValue;
        int steps;
        std::string text;
        double value;
        bool changed;
    };
    // A step that would pass a limit ends on it: from 300 with a bound of 300.5 the value goes to
    // 300.5. With the bound at the minimum of 1 the upper limit is open, so 650 goes to 651, but
    // 1.5 still stops at 1 on the way down.
    const std::vector<Case> cases = {
        { "up", 300.0, 12.5, 1, "13.50", 13.5, true },
        { "down", 300.0, 12.5, -1, "11.50", 11.5, true },
        { "up at the bound", 300.0, 300.0, 1, "300.00", 300.0, false },
        { "down at the minimum", 300.0, 1.0, -1, "1.00", 1.0, false },
        { "up to the bound", 300.5, 300.0, 1, "300.50", 300.5, true },
        { "up past the bound while open", 1.0, 650.0, 1, "651.00", 651.0, true },
        { "down to the minimum while open", 1.0, 1.5, -1, "1.00", 1.0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatSpinRules rules;
        rules.setMaxValue(c.maxValue);
        rules.setValue(c.startValue);
        // Asked before the step, since the step moves the value the answer depends on.
        EXPECT_EQ(rules.canStep(c.steps), c.changed);
        EXPECT_EQ(rules.step(c.steps), c.changed);
        EXPECT_EQ(rules.text(), c.text);
        EXPECT_EQ(rules.value(), c.value);
    }
}

// The numbers a box has before anything is set, and how the setters report a change.
TEST(FloatSpinRules, DesignState)
{
    FloatSpinRules rules;
    EXPECT_EQ(rules.value(), 1.0);
    EXPECT_EQ(rules.minValue(), 1.0);
    EXPECT_EQ(rules.maxValue(), 100.0);
    EXPECT_EQ(rules.increment(), 1.0);
    EXPECT_EQ(rules.decimalPlaces(), 2);
    EXPECT_EQ(rules.text(), "1.00");
    // Bounds set to what they hold change nothing.
    EXPECT_FALSE(rules.setMaxValue(100));
    EXPECT_FALSE(rules.setMinValue(1));
    // Lowering the bound under the value limits it; the shown value is the held one.
    rules.setValue(80);
    // 80 is limited to 50.004, which shows as 50.00; that text lies within the bound, so exactly
    // 50 is held.
    EXPECT_TRUE(rules.setMaxValue(50.004));
    EXPECT_EQ(rules.value(), 50.0);
}
