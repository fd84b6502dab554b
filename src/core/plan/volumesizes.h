// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/sizes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

struct VolumeSizesRead
{
    std::vector<VolumeSize> sizes;
    std::string error; // what is wrong with the text, empty when it reads
};

/// Reads a list of volume sizes, "2GB,25GB" or "2GB,bd-25": each a number of at least 1 with MB,
/// GB or TB after it (decimal point "."), or a disc's --medium name. Blanks around an entry are
/// allowed, the units in either case. Entries at the end equal to the one before them are
/// dropped, since the last repeats anyway. An empty text reads as an empty list.
VolumeSizesRead ReadVolumeSizes(std::string_view text);

/// The list in the form ReadVolumeSizes reads ("2GB,bd-25").
std::string VolumeSizesText(const std::vector<VolumeSize>& sizes);

/// The bytes a volume of this size holds: the disc's capacity, or SplitCapacity.
std::int64_t VolumeCapacity(const VolumeSize& size);

/// The first disc of the list, or PlainSize when it names none.
MediumKind DiscOfSizes(const std::vector<VolumeSize>& sizes);

/// Whether the list goes with the target medium chosen: a disc in the list needs no medium chosen
/// (PlainSize, and the plan counts as on the disc) or one of the disc's file system.
bool SizesFitMedium(const std::vector<VolumeSize>& sizes, MediumKind medium);

/// A size and unit that show the volume's capacity, as the split size box would hold it.
VolumeSize ShownSplitSize(const VolumeSize& size);

/// How many volumes of these rooms (the last repeating) totalBytes fills, counting the last one
/// used by the share of it taken; +inf when the last room is 0 and bytes are left over.
double VolumesFor(std::int64_t totalBytes, const std::vector<std::int64_t>& rooms);

} // namespace splitmere
