// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/splitsession.h"

#include "core/controls/floatspinrules.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>

namespace splitmere {

namespace {

    /// Byte order of the texts; stands in while ICU can open no collation at all.
    class ByteCollator : public Collator
    {
    public:
        // The text is its own key, so "Z" (0x5A) sorts before "a" (0x61).
        std::string sortKey(std::string_view text) const override { return std::string(text); }
    };

    // An empty variable counts as unset: with LC_ALL empty and LC_NUMERIC "cs_CZ", the result is
    // "cs_CZ" whatever LANG holds.
    std::string FirstSet(
        const std::function<const char*(const char*)>& getenv, const char* category)
    {
        for (const char* variable : { "LC_ALL", category, "LANG" }) {
            const char* value = getenv(variable);
            if (value && *value)
                return value;
        }
        return {};
    }

} // namespace

LocaleSettings LocaleSettingsFromEnvironment(const std::function<const char*(const char*)>& getenv)
{
    // An empty function falls back to the process environment.
    const auto read = getenv ? getenv : [](const char* name) { return std::getenv(name); };
    LocaleSettings settings;
    // Numbers and sorting are looked up apart and may differ: LC_NUMERIC "cs_CZ" with LANG "en_US"
    // gives a decimal comma and English collation.
    settings.decimalSeparator = DecimalSeparatorOf(FirstSet(read, "LC_NUMERIC"));
    settings.collationLocale = FirstSet(read, "LC_COLLATE");
    return settings;
}

std::string DecimalSeparatorOf(std::string_view localeName)
{
    // "cs_CZ.UTF-8@euro" -> "cs_CZ"; C and POSIX use the point.
    std::string name(localeName.substr(0, localeName.find_first_of(".@")));
    // Brings "cs-CZ" to the same form as "cs_CZ".
    std::replace(name.begin(), name.end(), '-', '_');
    if (name.empty() || name == "C" || name == "POSIX")
        return ".";
    // Each ICU step runs only if the status is still good, so a failure at any of them leaves the
    // point as separator.
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, name.c_str(), nullptr, &status);
    std::string separator = ".";
    if (U_SUCCESS(status)) {
        // A symbol longer than 16 units makes ICU report an overflow, which ends in the point. The
        // 64 bytes of text suffice for the rest, as 16 units take at most 48 bytes in UTF-8.
        UChar symbol[16];
        const int32_t length = unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol,
            static_cast<int32_t>(std::size(symbol)), &status);
        char text[64];
        int32_t written = 0;
        if (U_SUCCESS(status))
            u_strToUTF8(text, sizeof text, &written, symbol, length, &status);
        if (U_SUCCESS(status) && written > 0)
            separator.assign(text, static_cast<std::size_t>(written));
    }
    // Outside the success branch, so the format is closed even when a later step failed.
    if (format)
        unum_close(format);
    return separator;
}

double DefaultSplitSize(std::int64_t totalBytes)
{
    // The box's upper bound becomes the total in MiB, then its value 650, under its own bounding
    // and rounding rules.
    FloatSpinRules box;
    // The bound must be set before the value for it to limit the 650: 104,857,600 bytes set a
    // bound of 100 and give 100, while 1 GiB sets 1024 and leaves 650.
    box.setMaxValue(static_cast<double>(totalBytes) / 1048576.0);
    box.setValue(650);
    return box.value();
}

std::optional<double> CopySecondsLeft(
    double elapsedSeconds, std::int64_t doneBytes, std::int64_t totalBytes)
{
    // Also keeps the division below from dividing by zero.
    if (doneBytes <= 0 || elapsedSeconds <= 0.5)
        return std::nullopt;
    // More bytes done than the total gives 0 seconds left, not a negative time.
    const double remaining = static_cast<double>(std::max<std::int64_t>(totalBytes - doneBytes, 0));
    // 200 of 1000 bytes in 10 seconds leave 10 * 800 / 200 = 40 seconds.
    return elapsedSeconds * remaining / static_cast<double>(doneBytes);
}

// The collator is made from m_settings, not from the moved-from parameter; this relies on
// m_settings being declared before m_collator.
SplitSession::SplitSession(LocaleSettings settings)
    : m_settings(std::move(settings))
    , m_collator(MakeCollator(m_settings.collationLocale))
{
    // Keeps m_collator from being null, which collator() and plan() rely on when they dereference
    // it.
    if (!m_collator)
        m_collator = std::make_unique<ByteCollator>();
}

std::string SplitSession::plan(const DirectoryListing& listing, std::string_view rootPath,
    std::int64_t totalSize, double splitSize, SizeUnit unit, AllocationTable& table, Plan& plan,
    const PlanTarget& target, bool manifest) const
{
    // The input points at the caller's listing and target.destination instead of owning them, so
    // both must outlive the PlanAllocation call.
    PlanInput input;
    input.listing = &listing;
    input.rootPath = rootPath;
    input.totalSize = totalSize;
    input.splitSize = splitSize;
    input.unit = unit;
    input.decimalSeparator = m_settings.decimalSeparator;
    input.mediumKind = target.mediumKind;
    input.clusterBytes = target.clusterBytes;
    input.destination = &target.destination;
    input.splitLarge = target.splitLarge;
    input.keepOrder = target.keepOrder;
    input.balance = target.balance;
    input.maxDepth = target.maxDepth;
    input.sourceIdentity = target.sourceIdentity;
    input.oneFileSystem = target.oneFileSystem;
    input.exclude = target.exclude;
    input.hardLinks = target.hardLinks;
    input.links = target.links;
    input.volumeSizes = target.volumeSizes;
    input.manifest = manifest;
    // An image carries its manifest and is counted as libisofs lays it out.
    if (target.images) {
        // Must follow the general assignments, or the caller's manifest value would overwrite the
        // one an image requires.
        input.images = true;
        input.manifest = true;
        input.medium = MediumModel { FileSystemKind::DiscImage, 2048 };
    }
    input.collationLocale = m_settings.collationLocale;
    return PlanAllocation(input, table, plan, *m_collator);
}

} // namespace splitmere
