// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/directorylisting.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace splitmere {

namespace {

    // Folds ASCII letters only; every other byte, such as those of a multi-byte UTF-8 name, passes
    // unchanged and compares by its unsigned value.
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
        // Reached only when both have equal length and match after folding, so Data comes before
        // data because 'D' (0x44) is below 'd' (0x64).
        const int raw = a.compare(b);
        return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }

    std::size_t CommonPrefix(std::string_view a, std::string_view b)
    {
        const std::size_t n = std::min(a.size(), b.size());
        std::size_t i = 0;
        for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + i, sizeof x);
            std::memcpy(&y, b.data() + i, sizeof y);
            if (x != y) {
                // Little-endian: the lowest differing bit lies in the first differing byte.
                static_assert(std::endian::native == std::endian::little);
                return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            }
        }
        while (i < n && a[i] == b[i])
            ++i;
        return i;
    }

    // The first twelve bytes of a text whose plain byte order is ListingPathLess's order: each
    // component folded, a 0, the component as it stands, a 0. A name holds no 0, so a shorter
    // component ends first, and a parent's text begins its children's. Most significant first, so
    // that comparing the numbers compares the bytes; 12 bytes with a 4-byte position fill 16.
    struct SortKey
    {
        std::uint64_t high = 0;
        std::uint32_t low = 0;
        std::uint32_t position = 0;
    };

    SortKey SortKeyOf(std::string_view path, std::uint32_t position)
    {
        unsigned char text[12] = {};
        std::size_t k = 0;
        const auto put = [&](unsigned char c) {
            if (k < sizeof text)
                text[k++] = c;
        };
        for (std::size_t i = 0; i < path.size() && k < sizeof text;) {
            const std::size_t end = std::min(path.find('/', i), path.size());
            for (std::size_t c = i; c < end && k < sizeof text; ++c)
                put(Fold(static_cast<unsigned char>(path[c])));
            put(0);
            for (std::size_t c = i; c < end && k < sizeof text; ++c)
                put(static_cast<unsigned char>(path[c]));
            put(0);
            i = end + 1;
        }
        SortKey key;
        for (std::size_t i = 0; i < 8; ++i)
            key.high = key.high << 8 | text[i];
        for (std::size_t i = 8; i < sizeof text; ++i)
            key.low = key.low << 8 | text[i];
        key.position = position;
        return key;
    }

} // namespace

bool ListingPathLess(std::string_view a, std::string_view b)
{
    // The components before the first byte that differs are the same bytes in both and compare
    // equal: siblings deep in a tree share most of their paths, so start at the component holding
    // that byte.
    const std::size_t same = CommonPrefix(a, b);
    const std::size_t slash = same == 0 ? std::string_view::npos : a.rfind('/', same - 1);
    std::size_t i = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t j = i;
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

DirectoryListing::DirectoryListing(const DirectoryListing& other) { *this = other; }

DirectoryListing& DirectoryListing::operator=(const DirectoryListing& other)
{
    if (this != &other) {
        clear();
        for (std::size_t i = 0; i < other.count(); ++i) {
            const ListingEntry e = other.entry(i);
            append(e.path, e.bytes, *e.footprint, e.manifestBytes, e.unreadable);
        }
        m_sorted = other.m_sorted;
    }
    return *this;
}

void DirectoryListing::clear()
{
    // The first block is kept for the next appends.
    if (m_blocks.size() > 1) {
        m_blocks.resize(1);
        m_capacity = FirstBlockBytes;
    }
    m_used = 0;
    m_pathBytes = 0;
    m_records.clear();
    m_footprints.clear();
    m_manifestBytes.clear();
}

// The length of the folders every path begins with, up to and with a '/': the same bytes in all,
// they compare equal and are left out of the sort keys.
std::size_t DirectoryListing::sharedFolderBytes(std::size_t n) const
{
    const std::string_view first = pathOf(m_records[0]);
    std::size_t same = first.size();
    for (std::size_t i = 1; i < n && same > 0; ++i)
        same = CommonPrefix(first.substr(0, same), pathOf(m_records[i]));
    const std::size_t slash = same == 0 ? std::string_view::npos : first.rfind('/', same - 1);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string_view DirectoryListing::pathOf(const Record& r) const
{
    // MaxPathBytes has its low 24 bits set and so doubles as the mask for offset and length.
    return std::string_view(
        m_blocks[r.place >> 48].get() + ((r.place >> 24) & MaxPathBytes), r.place & MaxPathBytes);
}

void DirectoryListing::setSorted(bool on)
{
    if (on && !m_sorted) {
        // Most comparisons are settled by a key kept beside each position, without reading the
        // paths, which lie all over memory; a tie is settled by the paths, and the sort is stable,
        // so the order is ListingPathLess's. The records then move once along the permutation's
        // cycles.
        const std::size_t n = m_records.size();
        const std::size_t shared = n == 0 ? 0 : sharedFolderBytes(n);
        std::vector<SortKey> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i]
                = SortKeyOf(pathOf(m_records[i]).substr(shared), static_cast<std::uint32_t>(i));
        std::stable_sort(order.begin(), order.end(), [this](const SortKey& x, const SortKey& y) {
            if (x.high != y.high)
                return x.high < y.high;
            if (x.low != y.low)
                return x.low < y.low;
            return ListingPathLess(pathOf(m_records[x.position]), pathOf(m_records[y.position]));
        });
        constexpr std::uint32_t Placed = UINT32_MAX;
        for (std::size_t start = 0; start < n; ++start) {
            if (order[start].position == Placed || order[start].position == start)
                continue;
            const Record parked = m_records[start];
            std::size_t to = start;
            for (;;) {
                const std::size_t from = order[to].position;
                order[to].position = Placed;
                if (from == start) {
                    m_records[to] = parked;
                    break;
                }
                m_records[to] = m_records[from];
                to = from;
            }
        }
    }
    m_sorted = on;
}

void DirectoryListing::append(std::string_view path, std::int64_t bytes,
    const FolderFootprint& footprint, std::int64_t manifestBytes, bool unreadable)
{
    if (path.size() > MaxPathBytes)
        throw std::length_error("folder path too long");
    if (m_footprints.size() >= UINT32_MAX)
        throw std::length_error("too many folders");
    // A path never straddles two blocks, and lies within the first 16 MiB of its block.
    if (m_blocks.empty() || m_used + path.size() > m_capacity || m_used == m_capacity) {
        const std::size_t next
            = m_blocks.empty() ? FirstBlockBytes : std::min(LastBlockBytes, m_capacity * 2);
        m_capacity = std::max(next, path.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_capacity));
        m_used = 0;
    }
    const std::uint64_t place = static_cast<std::uint64_t>(m_blocks.size() - 1) << 48
        | static_cast<std::uint64_t>(m_used) << 24 | path.size();
    std::memcpy(m_blocks.back().get() + m_used, path.data(), path.size());
    m_used += path.size();
    m_pathBytes += path.size();
    if (manifestBytes != 0 || !m_manifestBytes.empty()) {
        while (m_manifestBytes.size() < m_footprints.size())
            m_manifestBytes.push_back(0);
        m_manifestBytes.push_back(manifestBytes);
    }
    m_records.push_back(
        Record { place, bytes, static_cast<std::uint32_t>(m_footprints.size()), unreadable });
    m_footprints.push_back(footprint);
}

ListingEntry DirectoryListing::entry(std::size_t i) const
{
    const Record& r = m_records.at(i);
    const std::int64_t manifestBytes
        = r.appended < m_manifestBytes.size() ? m_manifestBytes[r.appended] : 0;
    return ListingEntry { pathOf(r), r.bytes, &m_footprints[r.appended], manifestBytes,
        r.unreadable };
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
