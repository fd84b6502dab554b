// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/nameescape.h"

#include <algorithm>

namespace splitmere {

namespace {

    bool Special(char c) { return c == '\\' || c == '\n' || c == '\r'; }

} // namespace

bool NameNeedsEscape(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), Special);
}

std::size_t EscapedNameSize(std::string_view name)
{
    // An escaped byte becomes two, so it adds one to the size: five bytes with one newline among
    // them give 6.
    return name.size() + static_cast<std::size_t>(std::count_if(name.begin(), name.end(), Special));
}

std::string EscapeName(std::string_view name)
{
    std::string escaped;
    escaped.reserve(EscapedNameSize(name));
    // A single pass over the original bytes, so the backslashes it adds are not escaped again.
    for (char c : name) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> UnescapeName(std::string_view escaped)
{
    std::string name;
    // Unescaping never lengthens a name, so the input's size is room enough.
    name.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        // Moves onto the byte after the backslash, and the loop's own step then passes it. In
        // backslash, backslash, n the second backslash is used up here and the n stays a plain
        // letter.
        if (++i == escaped.size())
            return std::nullopt;
        switch (escaped[i]) {
        case '\\':
            name += '\\';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return name;
}

} // namespace splitmere
