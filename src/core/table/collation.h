// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace splitmere {

/// Locale-aware, case-insensitive collation as binary sort keys (compare keys with <). The order is
/// total: texts that collate equal are ordered by their bytes.
class Collator
{
public:
    virtual ~Collator() = default;
    virtual std::string sortKey(std::string_view text) const = 0;
    /// Appends a key for text to out and returns its kind. Keys of one kind compare (<) like their
    /// texts, except that texts which collate equal may get equal keys: the caller orders those by
    /// their bytes. Kinds other than 0 are cheaper keys for some texts; texts whose keys differ in
    /// kind are ordered by compare.
    virtual int appendSortKey(std::string_view text, std::string& out) const
    {
        out += sortKey(text);
        return 0;
    }
    /// Three-way comparison of two texts in the order of sortKey.
    virtual int compare(std::string_view a, std::string_view b) const
    {
        const int order = sortKey(a).compare(sortKey(b));
        return order != 0 ? order : a.compare(b);
    }
};

/// ICU collation for the given locale name ("en_US.UTF-8", "de_DE"); the root collation for
/// C/POSIX, empty or unknown names; null when ICU cannot open a collation at all.
std::unique_ptr<Collator> MakeCollator(std::string_view localeName);

} // namespace splitmere
