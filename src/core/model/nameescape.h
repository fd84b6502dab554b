// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace splitmere {

/// Whether a name holds a byte that a one-line list cannot carry as it is: a backslash, newline or
/// carriage return (GNU sha256sum's rule; a raw trailing '\r' would be read as a DOS line end).
bool NameNeedsEscape(std::string_view name);

/// The name with \\, \n and \r in place of those bytes; every other byte as it is.
std::string EscapeName(std::string_view name);
/// Size of EscapeName(name) without building it.
std::size_t EscapedNameSize(std::string_view name);

/// The reverse of EscapeName; nothing for a lone trailing backslash or another escape.
std::optional<std::string> UnescapeName(std::string_view escaped);

} // namespace splitmere
