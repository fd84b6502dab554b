// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/volumesizes.h"

#include "core/medium/medium.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace splitmere {

namespace {

    // Reads a comma-separated list of volume sizes, writes such a list back as text and works out
    // what it means for a plan. An entry is either a preset medium or a number with a unit; the
    // other functions tell the two apart by whether disc is PlainSize. The last size of a list
    // stands for all further volumes, which is why reading drops repeats at the end and VolumesFor
    // divides the remainder by the last room.
    constexpr std::string_view Blanks = " \t";

    // Returns a view into the caller's text, which must therefore stay alive. Text made up only of
    // blanks gives an empty view.
    std::string_view Trimmed(std::string_view text)
    {
        const std::size_t first = text.find_first_not_of(Blanks);
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
    }

    std::string_view UnitName(SizeUnit unit)
    {
        return unit == SizeUnit::TB ? "TB" : unit == SizeUnit::GB ? "GB" : "MB";
    }

    std::string Quoted(std::string_view entry)
    {
        // Appended rather than added up: GCC 12 at -O2 warns falsely on "\"" + std::string.
        std::string quoted(1, '"');
        quoted.append(entry);
        quoted += '"';
        return quoted;
    }

    // One entry, or the reason it does not read.
    std::string ReadEntry(std::string_view entry, VolumeSize& size)
    {
        if (entry.empty())
            return "an empty entry: put a size, such as 2GB, between two commas";
        // Preset names are tried before numbers, so a name that begins with a digit is not taken
        // for a malformed size.
        if (const MediumPreset* preset = FindMediumPreset(entry)) {
            if (preset->capacityBytes <= 0)
                return Quoted(entry) + " has no size of its own: give its size, for example 32GB";
            size.disc = preset->kind;
            return {};
        }
        // Splits at the first character that cannot belong to a number: "25GB" gives "25" and
        // "GB". A blank counts as part of the unit, so "25 GB" is refused.
        const std::size_t digits = entry.find_first_not_of("0123456789.");
        const std::string_view number = entry.substr(0, digits);
        const std::string_view unit
            = digits == std::string_view::npos ? std::string_view() : entry.substr(digits);
        double value = 0;
        const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole number must be used up: for "1.2.3GB" reading stops after "1.2" and the entry
        // is refused.
        if (number.empty() || read.ec != std::errc() || read.ptr != number.data() + number.size()
            || !std::isfinite(value))
            return Quoted(entry) + " is not a size: give a number and a unit, for example 25GB";
        struct UnitWord
        {
            std::string_view upper, lower;
            SizeUnit unit;
        };
        constexpr UnitWord Units[] = { { "MB", "mb", SizeUnit::MB }, { "GB", "gb", SizeUnit::GB },
            { "TB", "tb", SizeUnit::TB } };
        for (const UnitWord& word : Units) {
            if (unit != word.upper && unit != word.lower)
                continue;
            // The limit applies to the number as written, so "0.5GB" is refused although 500MB is
            // accepted.
            if (value < 1)
                return Quoted(entry) + " is below 1 " + std::string(word.upper);
            size.size = value;
            size.unit = word.unit;
            return {};
        }
        return unit.empty() ? Quoted(entry) + " has no unit: write MB, GB or TB after the number"
                            : Quoted(entry) + " has an unknown unit: use MB, GB or TB";
    }

} // namespace

// Blank text gives an empty list without an error. Otherwise the first bad entry ends the reading,
// and its reason comes back without any sizes, so a caller never sees half a list.
VolumeSizesRead ReadVolumeSizes(std::string_view text)
{
    VolumeSizesRead read;
    if (Trimmed(text).empty())
        return read;
    for (;;) {
        const std::size_t comma = text.find(',');
        VolumeSize size;
        read.error = ReadEntry(Trimmed(text.substr(0, comma)), size);
        if (!read.error.empty()) {
            read.sizes.clear();
            return read;
        }
        read.sizes.push_back(size);
        // Must come before the prefix is removed: npos + 1 is 0, so nothing would be removed and
        // the last entry would be read forever.
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // "4GB,2GB,2GB" becomes "4GB,2GB", since the last size repeats anyway. Only equal neighbours
    // at the end go; "2GB,4GB,2GB" stays whole.
    while (read.sizes.size() > 1 && read.sizes.back() == read.sizes[read.sizes.size() - 2])
        read.sizes.pop_back();
    return read;
}

std::string VolumeSizesText(const std::vector<VolumeSize>& sizes)
{
    std::string text;
    for (const VolumeSize& size : sizes) {
        if (!text.empty())
            text += ',';
        if (size.disc != MediumKind::PlainSize) {
            text += PresetOf(size.disc).cliName;
            continue;
        }
        char number[64];
        // Without a given precision this writes the shortest digits that identify the value, so
        // 2.0 becomes "2"; 64 characters are more than a double needs.
        const auto written = std::to_chars(number, number + sizeof number, size.size);
        text.append(number, written.ptr);
        text += UnitName(size.unit);
    }
    return text;
}

std::int64_t VolumeCapacity(const VolumeSize& size)
{
    return size.disc != MediumKind::PlainSize ? PresetOf(size.disc).capacityBytes
                                              : SplitCapacity(size.size, size.unit);
}

// The first disc in the list decides; PlainSize means that there is none.
MediumKind DiscOfSizes(const std::vector<VolumeSize>& sizes)
{
    const auto disc = std::find_if(sizes.begin(), sizes.end(),
        [](const VolumeSize& size) { return size.disc != MediumKind::PlainSize; });
    return disc == sizes.end() ? MediumKind::PlainSize : disc->disc;
}

// A plain size on either side sets no condition; otherwise both media must use the same file
// system.
bool SizesFitMedium(const std::vector<VolumeSize>& sizes, MediumKind medium)
{
    const MediumKind disc = DiscOfSizes(sizes);
    return disc == MediumKind::PlainSize || medium == MediumKind::PlainSize
        || PresetOf(medium).fileSystem == PresetOf(disc).fileSystem;
}

VolumeSize ShownSplitSize(const VolumeSize& size)
{
    if (size.disc == MediumKind::PlainSize)
        return size;
    // As a disc chosen as the target medium sets the box: in GB from 1 GiB up.
    const std::int64_t capacity = PresetOf(size.disc).capacityBytes;
    const SizeUnit unit = capacity >= (std::int64_t { 1 } << 30) ? SizeUnit::GB : SizeUnit::MB;
    return { DiscSplitSize(capacity, UnitFactor(unit), 2), unit };
}

// Estimates the volumes needed, with a fraction for the last one. For 10 bytes and rooms 4, 3, 2,
// the first two are filled, and the 3 bytes left over the repeating 2 add 1.5, giving 3.5.
double VolumesFor(std::int64_t totalBytes, const std::vector<std::int64_t>& rooms)
{
    // Whole volumes of the list first, then what is left over the room that repeats.
    double volumes = 0;
    std::int64_t left = std::max<std::int64_t>(totalBytes, 0);
    for (std::size_t i = 0; i + 1 < rooms.size(); ++i) {
        if (left <= rooms[i])
            return volumes + (rooms[i] > 0 ? static_cast<double>(left) / rooms[i] : 0.0);
        left -= rooms[i];
        volumes += 1;
    }
    const std::int64_t last = rooms.empty() ? 0 : rooms.back();
    // Tested before the room, so that nothing to store needs no volumes even when there is no
    // room; with bytes left, no room gives infinity.
    if (left == 0)
        return volumes;
    if (last <= 0)
        return std::numeric_limits<double>::infinity();
    return volumes
        + static_cast<double>(static_cast<long double>(left) / static_cast<long double>(last));
}

} // namespace splitmere
