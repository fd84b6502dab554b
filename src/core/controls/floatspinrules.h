// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace splitmere {

/// The value rules of the split size box, apart from any toolkit: bounds, the text written from
/// the value and read back, typing and arrow steps. Each mutator returns whether the box's
/// change event is due.
class FloatSpinRules
{
public:
    /// separators are the user's, read once at start-up (UTF-8 text).
    explicit FloatSpinRules(
        std::string decimalSeparator = ".", std::string thousandsSeparator = "");

    double value() const { return m_value; }
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    double increment() const { return m_increment; }
    int decimalPlaces() const { return m_decimals; }
    const std::string& text() const { return m_text; }

    bool setValue(double value);
    bool setMinValue(double value);
    bool setMaxValue(double value);
    /// Takes the text as the user left it. The text is kept as typed while it reads as the value
    /// held; a number the bounds change is written as the value they leave.
    bool typeText(std::string_view text);
    /// Typing has ended: a text that does not read as the value held is written from it. True
    /// when the text changed.
    bool finishTyping();
    /// One arrow step per unit of steps, up for positive.
    bool step(int steps);
    bool canStep(int steps) const;

    /// Bounds a value: never below the minimum, above the maximum only while the bounds are open.
    double limit(double value) const;
    std::string format(double value) const;
    /// The number in text, or nothing when it is not a plain decimal number. Thousands separators
    /// count only between groups of three digits; a lone '.' or ',' that groups nothing is read as
    /// the decimal separator the user meant.
    std::optional<double> parse(std::string_view text) const;

private:
    bool rewriteText(double heldBefore);
    bool textShowsValue() const;

    std::string m_decimalSeparator;
    std::string m_thousandsSeparator;
    double m_min = 1;
    double m_max = 100;
    double m_value = 1;
    double m_increment = 1;
    int m_decimals = 2;
    std::string m_text;
};

} // namespace splitmere
