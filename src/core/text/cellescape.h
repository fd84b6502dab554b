// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace splitmere {

/// A cell or path as one line of script output: backslash, tab, newline and carriage return as
/// \\ \t \n \r, and every byte outside valid UTF-8 as \xHH.
std::string EscapeCell(std::string_view text);

/// Number of characters a terminal shows for already escaped, valid UTF-8 text.
std::size_t DisplayWidth(std::string_view text);

} // namespace splitmere
