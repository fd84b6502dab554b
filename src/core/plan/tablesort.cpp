// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/tablesort.h"
#include "core/plan/scratchallocator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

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

    // Puts row order[i] at row i + 1, following each cycle of the permutation so that no second
    // copy of the table is needed; cells (cols per row, none for a table showing typed rows) and
    // planRows (row r at r - 1), when given, move alike. order is used up.
    void PermuteRows(std::string* cells, std::size_t cols, ScratchVector<SortEntry>& order,
        std::vector<PlanRow>* planRows)
    {
        std::vector<std::string> parked(cols);
        PlanRow parkedPlan;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t start = i + 1;
            if (order[i].row == 0 || order[i].row == start)
                continue;
            if (cells)
                std::move(cells + start * cols, cells + start * cols + cols, parked.begin());
            if (planRows)
                parkedPlan = (*planRows)[start - 1];
            std::size_t to = start;
            for (;;) {
                const std::size_t from = order[to - 1].row;
                order[to - 1].row = 0;
                if (from == start) {
                    if (cells)
                        std::move(parked.begin(), parked.end(), cells + to * cols);
                    if (planRows)
                        (*planRows)[to - 1] = parkedPlan;
                    break;
                }
                if (cells)
                    std::move(cells + from * cols, cells + from * cols + cols, cells + to * cols);
                if (planRows)
                    (*planRows)[to - 1] = (*planRows)[from - 1];
                to = from;
            }
        }
    }

} // namespace

void SortGridByColumn(
    AllocationTable& table, int column, const Collator& collator, std::vector<PlanRow>* planRows)
{
    const int rows = table.rowCount();
    if (rows >= 2)
        table.cell(column, 1); // a bad column is an error even when there is nothing to sort
    if (planRows && planRows->size() != static_cast<std::size_t>(std::max(rows - 1, 0)))
        throw std::logic_error("the plan's rows do not match the table's");
    if (rows < 3)
        return;
    const auto cols = static_cast<std::size_t>(table.colCount());
    const auto groupRows = static_cast<std::size_t>(rows - 1);
    // A table showing a plan formats its rows from the plan's rows, which the sort then reorders.
    const Plan* shown = table.shownPlan();
    if (shown && (!planRows || planRows != &shown->rows))
        throw std::logic_error("a table showing a plan sorts with the plan's rows");

    ScratchVector<SortEntry> entries(groupRows);
    ScratchVector<std::uint64_t> tailStart(groupRows + 2);
    ScratchVector<char> tails;
    if (shown)
        tails.reserve(groupRows * 3 * 32 + shown->paths.size() * 2);
    else {
        std::size_t textBytes = 0;
        for (std::size_t i = cols; i < table.cells().size(); ++i)
            textBytes += table.cells()[i].size();
        tails.reserve(textBytes);
    }
    ScratchVector<int> kinds(groupRows + 1);
    bool oneKind = true;
    std::string text, key, scratch, otherScratch;
    for (std::size_t row = 1; row <= groupRows; ++row) {
        key.clear();
        kinds[row] = collator.appendSortKey(SortText(table, column, row, text, scratch), key);
        oneKind = oneKind && kinds[row] == kinds[1];
        SortEntry& entry = entries[row - 1];
        entry.row = static_cast<std::uint32_t>(row);
        entry.length = static_cast<std::uint32_t>(key.size());
        const std::size_t headLength = std::min(key.size(), entry.head.size());
        entry.head.fill(0);
        std::memcpy(entry.head.data(), key.data(), headLength);
        tailStart[row] = tails.size();
        tails.insert(tails.end(), key.begin() + static_cast<std::ptrdiff_t>(headLength), key.end());
    }
    tailStart[groupRows + 1] = tails.size();

    const std::string_view allTails(tails.data(), tails.size());
    std::string otherText;
    auto textLess = [&](std::uint32_t a, std::uint32_t b) {
        return SortText(table, column, a, text, scratch)
            < SortText(table, column, b, otherText, otherScratch);
    };
    // Equal keys of one kind mean texts that collate equal; their bytes then decide.
    auto keyLess = [&](const SortEntry& a, const SortEntry& b) {
        if (kinds[a.row] != kinds[b.row])
            return kinds[a.row] < kinds[b.row];
        if (const int head = std::memcmp(a.head.data(), b.head.data(), a.head.size()))
            return head < 0;
        // With zero padding, equal heads and a key no longer than a head make the shorter key a
        // beginning of the other.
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
                        return collator.compare(SortText(table, column, a.row, text, scratch),
                                   SortText(table, column, b.row, otherText, otherScratch))
                            < 0;
                    });
            }
            firstOfKind = next;
        }
    }

    // Moving whole rows gives the permutation that cutting each sort text after its first "@" and
    // splitting it into lines gives when no cell holds a line break; it also stays right when a
    // folder name holds one.
    if (shown) {
        std::vector<std::uint32_t> newRow(groupRows);
        for (std::size_t i = 0; i < groupRows; ++i)
            newRow[entries[i].row - 1] = static_cast<std::uint32_t>(i + 1);
        table.renumberRows(newRow);
        PermuteRows(nullptr, 0, entries, planRows);
    } else {
        PermuteRows(table.cells().data(), cols, entries, planRows);
    }
}

} // namespace splitmere
