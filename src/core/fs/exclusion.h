// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// Glob patterns of entries to leave out of a walk, matched on the path below the source folder:
/// a pattern without '/' (but a trailing one) matches a name at any depth, one with a '/' inside or
/// at the start matches from the source folder; '*' and '?' stay within a name, a "**" crosses
/// folders (as a whole name, any number of them); a trailing '/' matches folders only. Names and
/// patterns are bytes; UTF-8 characters count as one for '?' and brackets.
class Exclusion
{
public:
    Exclusion() = default;
    explicit Exclusion(std::vector<std::string> patterns);

    bool empty() const { return m_patterns.empty(); }
    /// The patterns as given, in their order.
    const std::vector<std::string>& patterns() const { return m_given; }

    /// True when the entry name in folder (its path below the source, "" or ending in '/') is left
    /// out.
    bool leftOut(std::string_view folder, std::string_view name, bool isFolder) const;

private:
    struct Pattern
    {
        std::string glob; // without its leading and trailing '/'
        std::vector<std::string> parts; // split at '/', when it holds a "**"
        // With parts: what every path it matches starts and ends with, to pass over the rest fast.
        std::string prefix;
        std::string suffix;
        bool anchored = false;
        bool foldersOnly = false;
    };

    std::vector<std::string> m_given;
    std::vector<Pattern> m_patterns;
};

/// The patterns of a file of them: one a line, blank lines and lines starting with '#' skipped.
std::vector<std::string> PatternLines(std::string_view text);

} // namespace splitmere
