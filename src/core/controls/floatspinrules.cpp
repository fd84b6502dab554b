// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/controls/floatspinrules.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace splitmere {

namespace {

    // Holds the rules of a number box: a value, its bounds and the text shown for it, kept in step
    // with each other. Input text goes through parse, which undoes the user's separators, and then
    // through limit; a value set, stepped or moved by a bound goes through rewriteText, which
    // formats it and reads it back. The value is thus what the shown text says once limited,
    // except while typed text does not read as a number.
    bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. An empty from would match everywhere, hence the early return.
    void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
    {
        if (from.empty())
            return;
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    // Digits in groups of three after a first of one to three, joined by separator: "1.234.567".
    bool GroupsOfThree(std::string_view digits, std::string_view separator)
    {
        // For "1.234.567" the groups are 1, 3 and 3 long and pass; "1234.567" fails on its first
        // group of four. Digits without a separator pass if there are one to three of them.
        std::size_t group = 0;
        bool first = true;
        for (std::size_t at = 0;;) {
            const std::size_t next = digits.find(separator, at);
            group = (next == std::string_view::npos ? digits.size() : next) - at;
            for (std::size_t i = at; i < at + group; ++i)
                if (digits[i] < '0' || digits[i] > '9')
                    return false;
            if (first ? group < 1 || group > 3 : group != 3)
                return false;
            if (next == std::string_view::npos)
                return true;
            first = false;
            at = next + separator.size();
        }
    }

    // part must not be empty, or the search would not move on.
    std::size_t CountOf(std::string_view text, std::string_view part)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string_view::npos;
             at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

} // namespace

// An empty decimal separator becomes ".", so parse has a real mark to search for. The text is
// written in the body, once the separators are in place.
FloatSpinRules::FloatSpinRules(std::string decimalSeparator, std::string thousandsSeparator)
    : m_decimalSeparator(decimalSeparator.empty() ? "." : std::move(decimalSeparator))
    , m_thousandsSeparator(std::move(thousandsSeparator))
{
    m_text = format(m_value);
}

double FloatSpinRules::limit(double value) const
{
    // A size below the minimum means nothing to the planner, so the minimum always holds; the
    // maximum only while it lies above the minimum.
    if (value < m_min)
        return m_min;
    // With both bounds at 5, a value of 7 passes unchanged.
    if (m_max > m_min && value > m_max)
        return m_max;
    return value;
}

std::string FloatSpinRules::format(double value) const
{
    // The largest double has 309 digits before the point, so with sign and point there is room for
    // 89 decimals. A failed conversion gives empty text.
    char buffer[400];
    const auto result = std::to_chars(
        buffer, buffer + sizeof buffer, value, std::chars_format::fixed, m_decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    ReplaceAll(text, ".", m_decimalSeparator);
    return text;
}

// Brings the text to plain digits with at most one '.', whatever the separators. With '.' for
// thousands and ',' for decimals, "1.234,5" becomes "1234,5" and then "1234.5".
std::optional<double> FloatSpinRules::parse(std::string_view input) const
{
    while (!input.empty() && IsSpace(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && IsSpace(input.back()))
        input.remove_suffix(1);
    std::string text(input);
    const std::string_view thousands = m_thousandsSeparator;
    const std::string_view decimal = m_decimalSeparator;
    const auto isMark = [](std::string_view mark) { return mark == "." || mark == ","; };
    if (!thousands.empty() && thousands != decimal && text.find(thousands) != std::string::npos) {
        const std::size_t point = text.find(decimal);
        std::string_view whole = std::string_view(text).substr(0, point);
        if (!whole.empty() && (whole.front() == '+' || whole.front() == '-'))
            whole.remove_prefix(1);
        // A thousands mark after the decimal one refuses the text, so "1,234.5" is not read where
        // ',' is the decimal mark.
        const bool inFraction
            = point != std::string::npos && text.find(thousands, point) != std::string::npos;
        if (!inFraction && GroupsOfThree(whole, thousands)) {
            ReplaceAll(text, thousands, "");
        } else if (point == std::string::npos && CountOf(text, thousands) == 1
            && isMark(thousands)) {
            // "60.5" where '.' groups thousands groups nothing: the decimal point was meant.
            ReplaceAll(text, thousands, decimal);
        } else {
            return std::nullopt;
        }
    }
    if (decimal != ".") {
        // A lone '.' is the decimal point the keyboard gave; beside the user's own it is not.
        if (text.find('.') != std::string::npos) {
            if (!isMark(decimal) || CountOf(text, ".") != 1
                || text.find(decimal) != std::string::npos)
                return std::nullopt;
            ReplaceAll(text, ".", decimal);
        }
        ReplaceAll(text, decimal, ".");
    }

    std::size_t at = 0;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is cut off here and put back on the result.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::size_t digits = 0;
    bool point = false;
    // This keeps out exponents, "inf" and "nan", as well as a second point.
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;

    double number = 0;
    const char* first = text.data() + at;
    const auto result
        = std::from_chars(first, text.data() + text.size(), number, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range)
        number = HUGE_VAL;
    else if (result.ec != std::errc())
        return std::nullopt;
    return negative ? -number : number;
}

// Reading the text back rounds the value to the decimals shown: 1.234 at two decimals becomes
// 1.23. The limit is applied again because rounding can cross a bound, as 0.124 as minimum is
// shown as "0.12".
bool FloatSpinRules::rewriteText(double heldBefore)
{
    m_text = format(m_value);
    const std::optional<double> readBack = parse(m_text);
    if (readBack)
        m_value = limit(*readBack);
    return m_value != heldBefore;
}

bool FloatSpinRules::textShowsValue() const
{
    const std::optional<double> shown = parse(m_text);
    // The shown number is limited first, so a bound that the decimals cannot show exactly still
    // counts as shown. "5" also stands for "5.00".
    return shown && limit(*shown) == m_value;
}

bool FloatSpinRules::setValue(double value)
{
    if (value == m_value) {
        // The value stands, but the box must show it, not what was typed last.
        if (!textShowsValue())
            m_text = format(m_value);
        return false;
    }
    m_value = limit(value);
    // The result tells whether rounding to the shown decimals changed the limited value, not
    // whether it differs from the value before the call.
    return rewriteText(m_value);
}

bool FloatSpinRules::setMinValue(double value)
{
    if (value == m_min)
        return false;
    m_min = value;
    // A minimum raised above the maximum takes the maximum along, so the bounds stay in order.
    if (m_max < m_min)
        m_max = m_min;
    m_value = limit(m_value);
    return rewriteText(m_value);
}

bool FloatSpinRules::setMaxValue(double value)
{
    if (value == m_max)
        return false;
    // A maximum below the minimum is raised to it, after which limit no longer caps the value.
    m_max = value < m_min ? m_min : value;
    m_value = limit(m_value);
    return rewriteText(m_value);
}

bool FloatSpinRules::typeText(std::string_view text)
{
    // The box shows what it plans with: a typed number stands as typed only while the bounds
    // leave it as it is.
    m_text = std::string(text);
    const std::optional<double> number = parse(text);
    // Text that does not read yet, such as a lone "-", stays in the box while the old value holds.
    if (!number)
        return false;
    const double before = m_value;
    m_value = limit(*number);
    // With a maximum of 100, typing 500 rewrites the box to 100; a number within the bounds keeps
    // its typed form and all its decimals.
    if (m_value != *number)
        return rewriteText(before);
    return m_value != before;
}

// Replaces leftover text that does not show the value. The value itself is untouched; true means
// the text changed.
bool FloatSpinRules::finishTyping()
{
    if (textShowsValue())
        return false;
    m_text = format(m_value);
    return true;
}

bool FloatSpinRules::canStep(int steps) const
{
    // At a bound the limited step lands on the held value, so there is nowhere to go.
    return steps != 0 && limit(m_value + steps * m_increment) != m_value;
}

bool FloatSpinRules::step(int steps)
{
    const double next = limit(m_value + steps * m_increment);
    if (steps == 0 || next == m_value)
        return false;
    // The arrow writes the text of the stepped value; the box then reads it back, so the change
    // is measured against the value held before the step.
    const double before = m_value;
    m_value = next;
    return rewriteText(before);
}

} // namespace splitmere
