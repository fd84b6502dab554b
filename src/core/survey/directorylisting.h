#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

struct ListingEntry
{
    std::string_view path; // folder path as bytes, ending in '/'
    std::int64_t bytes; // bytes of the files directly inside
};

/// True when folder path a sorts before b in the listing's tree order: component by component,
/// case-insensitively (ASCII), ties broken by the raw bytes, a path that is a prefix of another
/// first.
bool ListingPathLess(std::string_view a, std::string_view b);

/// The survey's per-folder listing. Paths live in one text arena, so a million folders cost one
/// small record each rather than a million separately allocated strings.
class DirectoryListing
{
public:
    void clear();
    /// Switching sorting on sorts the entries once; appends go to the end while it is off.
    void setSorted(bool on);
    bool sorted() const { return m_sorted; }
    void append(std::string_view path, std::int64_t bytes);

    std::size_t count() const { return m_records.size(); }
    ListingEntry entry(std::size_t i) const;
    /// The entry's text form: path, one space, decimal byte count.
    std::string entryText(std::size_t i) const;
    std::size_t pathBytes() const { return m_text.size(); }

private:
    struct Record
    {
        std::uint64_t offset;
        std::uint32_t length;
        std::int64_t bytes;
    };
    std::string m_text;
    std::vector<Record> m_records;
    bool m_sorted = false;
};

} // namespace splitmere
