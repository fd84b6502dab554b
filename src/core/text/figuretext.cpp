// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/figuretext.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace splitmere {

namespace {

    // Formats sizes, counts, durations and estimates as display text. Sizes are split by integer
    // arithmetic against a table of units, while estimates are floating-point quotients rounded to
    // a whole number. Numbers written with std::to_chars ignore the locale, so a size's decimal
    // separator is just what the caller passes.
    constexpr std::string_view EstimatePrefix = "Est No. Dirs:";

    struct SizeUnitStep
    {
        std::int64_t threshold; // also the divisor
        int decimals;
        std::string_view unit;
    };

    // Must stay in descending order: FormatSize takes the first threshold the count exceeds, so
    // with KB first every larger size would be shown in KB.
    constexpr SizeUnitStep Steps[] = {
        { std::int64_t(1) << 40, 2, " TB" },
        { std::int64_t(1) << 30, 2, " GB" },
        { std::int64_t(1) << 20, 2, " MB" },
        { std::int64_t(1) << 10, 1, " KB" },
    };

    // The largest 64-bit value has 20 digits, so the buffer always suffices and the result needs
    // no error check.
    void AppendNumber(std::string& out, std::uint64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, result.ptr);
    }

} // namespace

// A unit applies only above its threshold: 1024 stays "1024 Bytes" and 1025 becomes "1.0 KB".
// Negative counts pass no threshold and are written as bytes.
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
        // For 1572864 bytes the divisor is 1048576: whole is 1, the remainder 524288 times 100
        // gives a fraction of 50, and the text is "1.50 MB".
        std::uint64_t whole = count / divisor;
        const std::uint64_t scaled = (count % divisor) * scale;
        std::uint64_t fraction = scaled / divisor;
        if (2 * (scaled % divisor) >= divisor)
            ++fraction; // halves round up
        // Rounding up can fill the fraction: 2047 bytes give 9 tenths and a large remainder, so 10
        // tenths carry into "2.0 KB" instead of "1.10 KB".
        if (fraction == scale) {
            ++whole;
            fraction = 0;
        }
        std::string text;
        AppendNumber(text, whole);
        text += decimalSeparator;
        // Without the zero, 5 hundredths would read as 5 tenths.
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

std::string CountText(std::int64_t count, std::string_view one, std::string_view many)
{
    std::string text = std::to_string(count);
    text += ' ';
    text += count == 1 ? one : many;
    return text;
}

std::string DurationText(double seconds)
{
    // Rounding before the split lets the carry reach the minutes: 59.6 s becomes 60 and shows as
    // 0:01:00, not 0:00:60.
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string MinutesText(double seconds)
{
    // Drops the fraction, unlike DurationText: 59.6 s shows as 0:59. Minutes are not split into
    // hours, so 3600 s shows as 60:00.
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// Divides in long double and narrows only the quotient to double, which EstimateCaptionOf then
// rounds.
std::string EstimateCaption(std::int64_t totalSize, double splitSize, SizeUnit unit)
{
    const double splitLimit = splitSize * UnitFactor(unit);
    return EstimateCaptionOf(static_cast<double>(static_cast<long double>(totalSize) / splitLimit));
}

std::string EstimateCaptionOf(double quotient)
{
    std::string caption(EstimatePrefix);
    // A zero or NaN limit has no estimate; the caption then shows no number.
    if (!std::isfinite(quotient))
        return caption;
    // Fifteen significant digits first, so that 2.4999999999999996 counts as the 2.5 it stands for.
    char text[64];
    auto written
        = std::to_chars(text, text + sizeof text, quotient, std::chars_format::general, 15);
    // Starts as the quotient because from_chars leaves its target unchanged when it fails.
    double shortened = quotient;
    std::from_chars(text, written.ptr, shortened);
    // std::round takes halves away from zero, so 2.5 gives 3. A quotient of -0.2 rounds to -0,
    // which would print with its sign.
    const double whole = std::round(shortened) + 0.0; // + 0.0 turns -0 into 0
    written = std::to_chars(text, text + sizeof text, whole, std::chars_format::fixed, 0);
    caption.append(text, written.ptr);
    return caption;
}

std::vector<std::string> SurveyNotes(std::int64_t unreadableFolders,
    std::int64_t foldersPastDepthLimit, std::int64_t foldersOnOtherFileSystems)
{
    // Each count above zero adds one note in this fixed order; with none the list is empty.
    std::vector<std::string> notes;
    if (unreadableFolders > 0)
        notes.push_back("Unreadable: " + std::to_string(unreadableFolders));
    if (foldersPastDepthLimit > 0)
        notes.push_back("Left out below the depth limit: " + std::to_string(foldersPastDepthLimit));
    if (foldersOnOtherFileSystems > 0)
        notes.push_back(
            "Left out on other file systems: " + std::to_string(foldersOnOtherFileSystems));
    return notes;
}

// entries alone decides whether there is a note, while the text gives files and bytes: 2 entries
// without files read "Left out: 0 files, 0 Bytes".
std::string LeftOutNote(
    std::int64_t entries, std::int64_t files, std::int64_t bytes, std::string_view decimalSeparator)
{
    if (entries <= 0)
        return {};
    return "Left out: " + std::to_string(files) + (files == 1 ? " file, " : " files, ")
        + FormatSize(bytes, decimalSeparator);
}

} // namespace splitmere
