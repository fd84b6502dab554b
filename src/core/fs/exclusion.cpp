// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/exclusion.h"

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>

namespace splitmere {

namespace {

    // Matching follows neither the user's locale nor the process's: both front ends and every
    // thread see the same result. glibc's fnmatch reads invalid UTF-8 byte by byte.
    locale_t MatchLocale()
    {
        static const locale_t locale = [] {
            locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
            return utf8 ? utf8 : ::newlocale(LC_CTYPE_MASK, "C", locale_t {});
        }();
        return locale;
    }

    /// Makes MatchLocale the calling thread's for as long as it lives.
    class MatchingLocale
    {
    public:
        MatchingLocale()
            : m_before(MatchLocale() ? ::uselocale(MatchLocale()) : locale_t {})
        {
        }
        ~MatchingLocale()
        {
            if (m_before)
                ::uselocale(m_before);
        }
        MatchingLocale(const MatchingLocale&) = delete;
        MatchingLocale& operator=(const MatchingLocale&) = delete;

    private:
        locale_t m_before;
    };

    bool Matches(const std::string& glob, const std::string& text, int flags)
    {
        return ::fnmatch(glob.c_str(), text.c_str(), flags) == 0;
    }

    /// Whether parts[i..] matches the path's components from j on; a "**" part stands for any
    /// number of folders, and at the end for at least one name.
    class PartsMatch
    {
    public:
        PartsMatch(const std::vector<std::string>& parts, const std::string& path)
            : m_parts(parts)
            , m_path(path)
        {
            std::size_t start = 0;
            for (;;) {
                const std::size_t slash = path.find('/', start);
                m_starts.push_back(start);
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
            m_starts.push_back(path.size() + 1);
            m_memo.assign((parts.size() + 1) * (components() + 1), Unknown);
        }

        bool from(std::size_t i, std::size_t j)
        {
            signed char& known = m_memo[i * (components() + 1) + j];
            if (known == Unknown)
                known = compute(i, j) ? 1 : 0;
            return known == 1;
        }

    private:
        static constexpr signed char Unknown = -1;

        std::size_t components() const { return m_starts.size() - 1; }

        // Components j..k-1 joined by their '/'.
        std::string span(std::size_t j, std::size_t k) const
        {
            return m_path.substr(m_starts[j], m_starts[k] - 1 - m_starts[j]);
        }

        bool compute(std::size_t i, std::size_t j)
        {
            const std::size_t n = components();
            if (i == m_parts.size())
                return j == n;
            const std::string& part = m_parts[i];
            if (part == "**") {
                if (i + 1 == m_parts.size())
                    return j < n;
                return from(i + 1, j) || (j < n && from(i, j + 1));
            }
            if (part.find("**") != std::string::npos) {
                // Inside a name, "**" reaches across the folders that follow.
                for (std::size_t k = j + 1; k <= n; ++k)
                    if (Matches(part, span(j, k), 0) && from(i + 1, k))
                        return true;
                return false;
            }
            return j < n && Matches(part, span(j, j + 1), 0) && from(i + 1, j + 1);
        }

        const std::vector<std::string>& m_parts;
        const std::string& m_path;
        std::vector<std::size_t> m_starts; // of each component, and one past the end + 1
        std::vector<signed char> m_memo;
    };

} // namespace

Exclusion::Exclusion(std::vector<std::string> patterns)
    : m_given(std::move(patterns))
{
    for (const std::string& given : m_given) {
        Pattern pattern;
        std::string_view glob = given;
        while (!glob.empty() && glob.back() == '/') {
            pattern.foldersOnly = true;
            glob.remove_suffix(1);
        }
        pattern.anchored = glob.find('/') != std::string_view::npos;
        while (!glob.empty() && glob.front() == '/')
            glob.remove_prefix(1);
        // "/" alone, or nothing: no entry has an empty name.
        if (glob.empty())
            continue;
        pattern.glob = glob;
        if (pattern.anchored && glob.find("**") != std::string_view::npos) {
            std::size_t start = 0;
            for (std::size_t slash; (slash = glob.find('/', start)) != std::string_view::npos;
                 start = slash + 1)
                pattern.parts.emplace_back(glob.substr(start, slash - start));
            pattern.parts.emplace_back(glob.substr(start));
            // Matching the parts costs a fnmatch per way of cutting the path; most paths differ
            // in the literal ends already.
            pattern.prefix = glob.substr(0, glob.find_first_of("*?[\\"));
            // A "**/" before the suffix may stand for no folder at all, taking its '/' along.
            if (glob.find('\\') == std::string_view::npos) {
                std::string_view suffix = glob.substr(glob.find_last_of("*?[]") + 1);
                if (suffix.starts_with('/'))
                    suffix.remove_prefix(1);
                pattern.suffix = suffix;
            }
        }
        m_patterns.push_back(std::move(pattern));
    }
}

bool Exclusion::leftOut(std::string_view folder, std::string_view name, bool isFolder) const
{
    if (m_patterns.empty())
        return false;
    // One buffer of each per thread: a walk asks for every name it meets.
    thread_local std::string ownName;
    thread_local std::string path;
    ownName.assign(name);
    path.clear();
    const MatchingLocale locale;
    for (const Pattern& pattern : m_patterns) {
        if (pattern.foldersOnly && !isFolder)
            continue;
        if (!pattern.anchored) {
            if (Matches(pattern.glob, ownName, 0))
                return true;
            continue;
        }
        if (path.empty())
            path.append(folder).append(name);
        if (!pattern.parts.empty()
            && (!path.starts_with(pattern.prefix) || !path.ends_with(pattern.suffix)))
            continue;
        if (pattern.parts.empty() ? Matches(pattern.glob, path, FNM_PATHNAME)
                                  : PartsMatch(pattern.parts, path).from(0, 0))
            return true;
    }
    return false;
}

std::vector<std::string> PatternLines(std::string_view text)
{
    std::vector<std::string> patterns;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // A file written with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        if (!blank && line.front() != '#')
            patterns.emplace_back(line);
    }
    return patterns;
}

} // namespace splitmere
