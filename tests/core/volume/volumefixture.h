// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/volume/manifest.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace splitmere::test {

/// Hashes every regular file below the numbered folder (its manifest aside) and writes the
/// manifest, as a copy with manifests leaves it. Returns what it wrote.
std::vector<ManifestEntry> WriteManifestFor(const std::string& volume);

/// Inverts one bit of a file in place, its size and times kept.
void FlipBit(const std::string& file, off_t offset, int bit = 0);

} // namespace splitmere::test
