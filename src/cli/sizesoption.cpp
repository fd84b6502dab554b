// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/sizesoption.h"

#include "core/plan/volumesizes.h"

namespace splitmere::cli {

// Reads the list given to --sizes and checks it against the other options. The reader fills either
// the list or the error, and SizesProblem passes that error on before it compares anything.
SizesOption ReadSizesOption(std::string_view text)
{
    VolumeSizesRead read = ReadVolumeSizes(text);
    if (!read.error.empty())
        return { {}, "--sizes: " + read.error };
    if (read.sizes.empty())
        return { {}, "--sizes needs sizes, for example 2GB,25GB" };
    return { std::move(read.sizes), {} };
}

std::string SizesProblem(
    const SizesOption& option, bool sizeOrUnitGiven, bool balance, const MediumPreset* medium)
{
    const std::vector<VolumeSize>& sizes = option.sizes;
    // Without --sizes both fields are empty, so this also returns the empty string that means no
    // problem.
    if (!option.error.empty() || sizes.empty())
        return option.error;
    if (sizeOrUnitGiven)
        return "--sizes gives every volume's size and unit; leave out --size and --unit";
    if (balance)
        return "--balance spreads over volumes of one size; it does not take --sizes";
    // A null medium skips this check, and the && keeps the pointer from being read.
    if (medium && !SizesFitMedium(sizes, medium->kind))
        return "--sizes names the disc " + std::string(PresetOf(DiscOfSizes(sizes)).cliName)
            + ", which --medium " + std::string(medium->cliName) + " is not";
    return {};
}

} // namespace splitmere::cli
