// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/medium/medium.h"
#include "core/model/sizes.h"

#include <string>
#include <string_view>
#include <vector>

namespace splitmere::cli {

/// What --sizes LIST gave: the list (empty without the option) or why it does not read.
struct SizesOption
{
    std::vector<VolumeSize> sizes;
    std::string error;
};

SizesOption ReadSizesOption(std::string_view text);

/// The usage error of --sizes: its own, or why it does not go with the other options given
/// (--size or --unit, --balance, a --medium of another file system than a disc in the list);
/// "" when there is none.
std::string SizesProblem(
    const SizesOption& option, bool sizeOrUnitGiven, bool balance, const MediumPreset* medium);

} // namespace splitmere::cli
