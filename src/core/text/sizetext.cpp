// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/sizetext.h"

#include <charconv>

namespace splitmere {

namespace {

    // Writes a byte count in the largest unit it exceeds, using integer arithmetic throughout.
    // FormatSize walks Steps from the largest threshold down and takes the first one the count is
    // above, so the table must stay in falling order. A count equal to a threshold stays in the
    // smaller unit: 1024 gives "1024 Bytes". Zero and negative counts pass no threshold and are
    // written as plain bytes.
    struct SizeUnitStep
    {
        std::int64_t threshold; // also the divisor
        int decimals;
        std::string_view unit;
    };

    constexpr SizeUnitStep Steps[] = {
        { std::int64_t(1) << 40, 2, " TB" },
        { std::int64_t(1) << 30, 2, " GB" },
        { std::int64_t(1) << 20, 2, " MB" },
        { std::int64_t(1) << 10, 1, " KB" },
    };

    void AppendNumber(std::string& out, std::uint64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, result.ptr);
    }

} // namespace

std::string FormatSize(std::int64_t bytes, std::string_view decimalSeparator)
{
    for (const SizeUnitStep& step : Steps) {
        if (bytes <= step.threshold)
            continue;
        // Integer arithmetic keeps every 64-bit count exact; the remainder is below 2^40, so
        // scaling it by 100 cannot overflow.
        const auto count = static_cast<std::uint64_t>(bytes);
        const auto divisor = static_cast<std::uint64_t>(step.threshold);
        const std::uint64_t scale = step.decimals == 1 ? 10 : 100;
        std::uint64_t whole = count / divisor;
        const std::uint64_t scaled = (count % divisor) * scale;
        std::uint64_t fraction = scaled / divisor;
        if (2 * (scaled % divisor) >= divisor)
            ++fraction; // halves round up
        // Rounding can fill the fraction: 2047 bytes are 1 KB and 9.99 tenths, which round to 10
        // of 10, so the text becomes "2.0 KB" and not "1.10 KB".
        if (fraction == scale) {
            ++whole;
            fraction = 0;
        }
        std::string text;
        AppendNumber(text, whole);
        text += decimalSeparator;
        // Without the zero, five hundredths would read as five tenths: 1.05 as 1.5.
        if (step.decimals == 2 && fraction < 10)
            text += '0';
        AppendNumber(text, fraction);
        text += step.unit;
        return text;
    }
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, bytes);
    std::string text(digits, result.ptr);
    text += " Bytes";
    return text;
}

} // namespace splitmere
