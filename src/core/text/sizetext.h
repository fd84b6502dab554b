// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace splitmere {

/// Short size text of a byte count ("1.50 GB"), exact for every 64-bit count; the decimal
/// separator is the user's, read once at start-up by the caller.
std::string FormatSize(std::int64_t bytes, std::string_view decimalSeparator = ".");

} // namespace splitmere
