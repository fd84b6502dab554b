// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/table/tablesort.h"
#include "core/table/scratchallocator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace splitmere {

namespace {

    // Rows sort by keys that share long beginnings ("Directory 12@…"). Comparing keys where they
    // lie in one big buffer costs a cache miss per comparison; a copy of each key's first bytes
    // next to the row number keeps most comparisons inside the array being sorted (measured: 1.6 s
    // -> 0.2 s for a million rows). The rest of each key, its tail, lies in one buffer in row
    // order.
    struct SortEntry
    {
        std::array<unsigned char, 32> head;
        std::uint32_t row;
        std::uint32_t length;
    };

    template <typename T> using ScratchVector = std::vector<T, ScratchAllocator<T>>;

    /// The key column's text, "@", then the row text (every cell followed by a line break).
    std::string_view SortText(const AllocationTable& table, int column, std::size_t row,
        std::string& buffer, std::string& scratch)
    {
        const int r = static_cast<int>(row);
        buffer.assign(table.text(column, r, scratch));
        buffer += '@';
        for (int c = 0; c < table.colCount(); ++c) {
            buffer += table.text(c, r, scratch);
            buffer += '\n';
        }
        return buffer;
    }

    // Rows 1..rows in the order of their sort texts: sortText(row, buffer, scratch) gives a row's
    // text, in buffer or where it lies, with scratch for formatting. tailBytes is a guess of the
    // keys' bytes beyond their heads.
    template <typename SortTextOf>
    ScratchVector<SortEntry> SortedRows(std::size_t rows, std::size_t tailBytes,
        const Collator& collator, const SortTextOf& sortText)
    {
        ScratchVector<SortEntry> entries(rows);
        ScratchVector<std::uint64_t> tailStart(rows + 2);
        ScratchVector<char> tails;
        tails.reserve(tailBytes);
        ScratchVector<int> kinds(rows + 1);
        bool oneKind = true;
        std::string text, key, scratch, otherScratch;
        for (std::size_t row = 1; row <= rows; ++row) {
            key.clear();
            kinds[row] = collator.appendSortKey(sortText(row, text, scratch), key);
            oneKind = oneKind && kinds[row] == kinds[1];
            SortEntry& entry = entries[row - 1];
            entry.row = static_cast<std::uint32_t>(row);
            entry.length = static_cast<std::uint32_t>(key.size());
            const std::size_t headLength = std::min(key.size(), entry.head.size());
            entry.head.fill(0);
            std::memcpy(entry.head.data(), key.data(), headLength);
            tailStart[row] = tails.size();
            tails.insert(
                tails.end(), key.begin() + static_cast<std::ptrdiff_t>(headLength), key.end());
        }
        tailStart[rows + 1] = tails.size();

        const std::string_view allTails(tails.data(), tails.size());
        std::string otherText;
        auto textLess = [&](std::uint32_t a, std::uint32_t b) {
            return sortText(a, text, scratch) < sortText(b, otherText, otherScratch);
        };
        // Equal keys of one kind mean texts that collate equal; their bytes then decide.
        auto keyLess = [&](const SortEntry& a, const SortEntry& b) {
            if (kinds[a.row] != kinds[b.row])
                return kinds[a.row] < kinds[b.row];
            if (const int head = std::memcmp(a.head.data(), b.head.data(), a.head.size()))
                return head < 0;
            // With zero padding, equal heads and a key no longer than a head make the shorter key
            // a beginning of the other.
            const std::size_t full = a.head.size();
            if ((a.length <= full || b.length <= full) && a.length != b.length)
                return a.length < b.length;
            if (a.length > full && b.length > full) {
                const std::string_view tailA
                    = allTails.substr(tailStart[a.row], tailStart[a.row + 1] - tailStart[a.row]);
                const std::string_view tailB
                    = allTails.substr(tailStart[b.row], tailStart[b.row + 1] - tailStart[b.row]);
                if (const int order = tailA.compare(tailB))
                    return order < 0;
            }
            return textLess(a.row, b.row);
        };
        std::sort(entries.begin(), entries.end(), keyLess);

        // Keys of different kinds do not compare with each other; the collator orders those texts.
        if (!oneKind) {
            auto firstOfKind = entries.begin();
            while (firstOfKind != entries.end()) {
                const int kind = kinds[firstOfKind->row];
                auto next = std::find_if(firstOfKind, entries.end(),
                    [&](const SortEntry& e) { return kinds[e.row] != kind; });
                if (firstOfKind != entries.begin()) {
                    std::inplace_merge(entries.begin(), firstOfKind, next,
                        [&](const SortEntry& a, const SortEntry& b) {
                            return collator.compare(sortText(a.row, text, scratch),
                                       sortText(b.row, otherText, otherScratch))
                                < 0;
                        });
                }
                firstOfKind = next;
            }
        }
        return entries;
    }

    // Puts row order[i] at row i + 1, following each cycle of the permutation so that no second
    // copy of the rows is needed: move(from, to) moves a row (from 1) into another, row 0 being a
    // place to park one. order is used up.
    template <typename Move> void PermuteRows(ScratchVector<SortEntry>& order, const Move& move)
    {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t start = i + 1;
            if (order[i].row == 0 || order[i].row == start)
                continue;
            move(start, 0);
            std::size_t to = start;
            for (;;) {
                const std::size_t from = order[to - 1].row;
                order[to - 1].row = 0;
                if (from == start) {
                    move(0, to);
                    break;
                }
                move(from, to);
                to = from;
            }
        }
    }

} // namespace

void SortGridByColumn(AllocationTable& table, int column, const Collator& collator)
{
    const int rows = table.rowCount();
    if (rows >= 2)
        table.cell(column, 1); // a bad column is an error even when there is nothing to sort
    if (rows < 3)
        return;
    // Its texts come from the plan's rows, which would no longer match the table's.
    if (table.shownPlan())
        throw std::logic_error("a table showing a plan is sorted through the plan's rows");
    const auto cols = static_cast<std::size_t>(table.colCount());
    std::size_t textBytes = 0;
    for (std::size_t i = cols; i < table.cells().size(); ++i)
        textBytes += table.cells()[i].size();
    ScratchVector<SortEntry> order = SortedRows(static_cast<std::size_t>(rows - 1), textBytes,
        collator, [&](std::size_t row, std::string& buffer, std::string& scratch) {
            return SortText(table, column, row, buffer, scratch);
        });

    // Moving whole rows gives the permutation that cutting each sort text after its first "@" and
    // splitting it into lines gives when no cell holds a line break; it also stays right when a
    // folder name holds one.
    std::string* cells = table.cells().data();
    std::vector<std::string> parked(cols);
    PermuteRows(order, [&](std::size_t from, std::size_t to) {
        std::string* source = from == 0 ? parked.data() : cells + from * cols;
        std::move(source, source + cols, to == 0 ? parked.data() : cells + to * cols);
    });
}

void SortRowsByLabel(Plan& plan, std::string_view decimalSeparator, const Collator& collator)
{
    const std::size_t rows = plan.rows.size();
    if (rows < 2)
        return;
    // The rows' texts as a table showing the plan gives them, read only while sorting.
    AllocationTable shown;
    shown.showPlan(plan, std::string(decimalSeparator));
    ScratchVector<SortEntry> order = SortedRows(rows, rows * 3 * 32 + plan.paths.size() * 2,
        collator, [&](std::size_t row, std::string& buffer, std::string& scratch) {
            return SortText(shown, 2, row, buffer, scratch);
        });
    PlanRow parked;
    PermuteRows(order, [&](std::size_t from, std::size_t to) {
        (to == 0 ? parked : plan.rows[to - 1]) = from == 0 ? parked : plan.rows[from - 1];
    });
}

} // namespace splitmere
