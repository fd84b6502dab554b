// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/disc/imagewrite.h"

#include <atomic>
#include <string_view>

namespace splitmere::cli {

/// Writes job's images, one result line per row on stdout and the reasons on stderr, progress on
/// stderr when it is a terminal. Returns the exit code: 0 all written, 1 a row failed or a stop.
int WriteImagesCommand(
    const ImageJob& job, std::string_view decimalSeparator, const std::atomic<bool>* interrupted);

} // namespace splitmere::cli
