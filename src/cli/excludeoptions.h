// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace splitmere::cli {

/// Takes word, when it is --exclude or --exclude-from, with its value (next, the word after it):
/// the pattern, or each pattern line of the file, goes to patterns. Returns false for any other
/// word; a missing value or a file that cannot be read ends the program as a usage error.
bool TakeExcludeOption(
    const std::string& word, const std::string* next, std::vector<std::string>& patterns);

} // namespace splitmere::cli
