#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace splitmere::cli {

/// `splitmere-cli verify DEST [--volume N[,M...]]`, given the words after "verify": one line per
/// volume, one per bad file, progress on stderr when it is a terminal. Returns the exit code:
/// 0 every volume verified, 1 a difference, 2 bad usage. helpText is printed for --help.
int RunVerify(const std::vector<std::string>& words, std::string_view helpText,
    std::string_view decimalSeparator);

} // namespace splitmere::cli
