// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/directorylisting.h"

#include <algorithm>
#include <cstring>
#include <numeric>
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

std::string_view DirectoryListing::pathOf(const Record& r) const
{
    return std::string_view(
        m_blocks[r.place >> 48].get() + ((r.place >> 24) & MaxPathBytes), r.place & MaxPathBytes);
}

void DirectoryListing::setSorted(bool on)
{
    if (on && !m_sorted) {
        // Sorting positions, 4 bytes each, then moving the records once along the permutation's
        // cycles keeps the sort's spare memory small beside the records themselves.
        const std::size_t n = m_records.size();
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0U);
        std::stable_sort(order.begin(), order.end(), [this](std::uint32_t x, std::uint32_t y) {
            return ListingPathLess(pathOf(m_records[x]), pathOf(m_records[y]));
        });
        constexpr std::uint32_t Placed = UINT32_MAX;
        for (std::size_t start = 0; start < n; ++start) {
            if (order[start] == Placed || order[start] == start)
                continue;
            const Record parked = m_records[start];
            std::size_t to = start;
            for (;;) {
                const std::size_t from = order[to];
                order[to] = Placed;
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
