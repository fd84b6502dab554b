// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/medium.h"
#include "core/survey/chunkedarray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

struct ListingEntry
{
    std::string_view path; // folder path as bytes, ending in '/'
    std::int64_t bytes; // bytes of the files directly inside
    /// What the folder takes on any target medium; all zero when the survey did not count it.
    const FolderFootprint* footprint = nullptr;
    std::int64_t manifestBytes = 0; // lines these files add to a volume manifest, when surveyed
    /// The survey could not read the folder's names (or all of them): bytes counts only what it
    /// read.
    bool unreadable = false;
};

/// True when folder path a sorts before b in the listing's tree order: component by component,
/// case-insensitively (ASCII), ties broken by the raw bytes, a path that is a prefix of another
/// first.
bool ListingPathLess(std::string_view a, std::string_view b);

/// The survey's per-folder listing. Paths live in a few large text blocks and each entry is one
/// 24-byte record beside its footprint, all in chunks that never move, so a million folders cost
/// no separately allocated strings, growing the listing copies nothing, and every folder costs the
/// same bytes at any count.
class DirectoryListing
{
public:
    DirectoryListing() = default;
    DirectoryListing(const DirectoryListing& other);
    DirectoryListing& operator=(const DirectoryListing& other);
    DirectoryListing(DirectoryListing&&) noexcept = default;
    DirectoryListing& operator=(DirectoryListing&&) noexcept = default;

    void clear();
    /// Switching sorting on sorts the entries once; appends go to the end while it is off.
    void setSorted(bool on);
    bool sorted() const { return m_sorted; }
    /// Paths longer than MaxPathBytes are refused with std::length_error.
    void append(std::string_view path, std::int64_t bytes, const FolderFootprint& footprint = {},
        std::int64_t manifestBytes = 0, bool unreadable = false);

    std::size_t count() const { return m_records.size(); }
    ListingEntry entry(std::size_t i) const;
    /// The entry's text form: path, one space, decimal byte count.
    std::string entryText(std::size_t i) const;
    std::size_t pathBytes() const { return m_pathBytes; }

    static constexpr std::size_t MaxPathBytes = (std::size_t { 1 } << 24) - 1;

private:
    struct Record
    {
        std::uint64_t place; // block << 48 | offset in the block << 24 | length
        std::int64_t bytes;
        std::uint32_t appended; // the entry's place in append order: its footprint and manifest
        bool unreadable; // in the padding: no larger record
    };
    // Blocks double from FirstBlockBytes up to LastBlockBytes, so small listings stay small.
    static constexpr std::size_t FirstBlockBytes = 4096;
    static constexpr std::size_t LastBlockBytes = std::size_t { 1 } << 24;

    std::string_view pathOf(const Record& r) const;
    std::size_t sharedFolderBytes(std::size_t n) const;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0; // in the last block
    std::size_t m_capacity = 0; // of the last block
    std::size_t m_pathBytes = 0;
    ChunkedArray<Record> m_records;
    // Kept for every folder (112 bytes) so that a change of target re-plans without a new walk.
    ChunkedArray<FolderFootprint> m_footprints;
    // Only from the first entry with manifest bytes on; the entries before it have none.
    ChunkedArray<std::int64_t> m_manifestBytes;
    bool m_sorted = false;
};

} // namespace splitmere
