#include "core/survey/directorylisting.h"

#include <algorithm>
#include <stdexcept>

namespace splitmere {

namespace {

    unsigned char Fold(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    }

    // Three-way compare of one path component each; the caseless order decides, raw bytes break
    // ties so that siblings differing only in case (Data/ and data/) never interleave.
    int CompareComponent(std::string_view a, std::string_view b)
    {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
            const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        const int raw = a.compare(b);
        return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }

} // namespace

bool ListingPathLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t ea = std::min(a.find('/', i), a.size());
        const std::size_t eb = std::min(b.find('/', j), b.size());
        const int c = CompareComponent(a.substr(i, ea - i), b.substr(j, eb - j));
        if (c != 0)
            return c < 0;
        i = ea + 1;
        j = eb + 1;
    }
    // One path is a prefix of the other (by components): the shorter, the parent, comes first.
    return (a.size() - std::min(i, a.size())) < (b.size() - std::min(j, b.size()));
}

void DirectoryListing::clear()
{
    m_text.clear();
    m_records.clear();
}

void DirectoryListing::setSorted(bool on)
{
    if (on && !m_sorted) {
        std::stable_sort(
            m_records.begin(), m_records.end(), [this](const Record& x, const Record& y) {
                return ListingPathLess(std::string_view(m_text).substr(x.offset, x.length),
                    std::string_view(m_text).substr(y.offset, y.length));
            });
    }
    m_sorted = on;
}

void DirectoryListing::append(std::string_view path, std::int64_t bytes)
{
    if (path.size() > UINT32_MAX)
        throw std::length_error("folder path too long");
    m_records.push_back(Record { m_text.size(), static_cast<std::uint32_t>(path.size()), bytes });
    m_text.append(path);
}

ListingEntry DirectoryListing::entry(std::size_t i) const
{
    const Record& r = m_records.at(i);
    return ListingEntry { std::string_view(m_text).substr(r.offset, r.length), r.bytes };
}

std::string DirectoryListing::entryText(std::size_t i) const
{
    const ListingEntry e = entry(i);
    std::string text(e.path);
    text += ' ';
    text += std::to_string(e.bytes);
    return text;
}

} // namespace splitmere
