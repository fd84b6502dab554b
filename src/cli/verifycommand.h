// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/volume/verify.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere::cli {

/// "3" or "1,4": positive numbers only.
std::optional<std::vector<int>> ParseVolumeList(std::string_view text);

/// One line per volume and one per bad file, as verify prints them.
std::string VerifyReportText(const VerifyReport& report);

/// `splitmere-cli verify DEST [--volume N[,M...]]`, given the words after "verify": one line per
/// volume, one per bad file, progress on stderr when it is a terminal. Returns the exit code:
/// 0 every volume verified, 1 a difference, 2 bad usage. helpText is printed for --help.
int VerifyCommand(const std::vector<std::string>& words, std::string_view helpText,
    std::string_view decimalSeparator);

} // namespace splitmere::cli
