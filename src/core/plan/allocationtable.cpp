/*
 * Keeps a rectangle of text cells in one row-major vector, where cell (col, row) lies at row *
 * columns + col, beside one stored width per column. Single-cell reads and writes pass a bounds
 * check that throws TableIndexError, while clearing and fitting go over the vector directly.
 * Resizing must keep the vector's length, the width list and the two counts in step, since the
 * index arithmetic relies on them. Fitting sets the widths from the texts present at that moment;
 * later text changes do not update them.
 */
#include "core/plan/allocationtable.h"

#include <algorithm>
#include <cstdio>

namespace splitmere {

namespace {

    std::string IndexMessage(int col, int row)
    {
        char text[96];
        std::snprintf(text, sizeof text, "Index Out of range Cell[Col=%d Row=%d]", col, row);
        return text;
    }

} // namespace

TableIndexError::TableIndexError(int col, int row)
    : std::out_of_range(IndexMessage(col, row))
{
}

void AllocationTable::checkIndex(int col, int row) const
{
    if (col < 0 || row < 0 || col >= m_cols || row >= m_rows)
        throw TableIndexError(col, row);
}

void AllocationTable::setRowCount(int rows)
{
    // A negative count becomes 0. The column stride stays the same, so a plain resize leaves each
    // kept cell at its index and cuts or appends whole rows at the end.
    rows = std::max(rows, 0);
    m_cells.resize(static_cast<std::size_t>(rows) * m_cols);
    m_rows = rows;
}

void AllocationTable::setColCount(int cols)
{
    cols = std::max(cols, 0);
    if (cols == m_cols)
        return;
    // A new column count moves the start of each row after the first, so the cells are rebuilt:
    // going from 4 columns to 2, cell (1, 1) moves from index 5 to index 3. The loop needs both
    // strides, which is why m_cols changes last.
    std::vector<std::string> reshaped(static_cast<std::size_t>(m_rows) * cols);
    const int keep = std::min(cols, m_cols);
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < keep; ++c)
            reshaped[static_cast<std::size_t>(r) * cols + c]
                = std::move(m_cells[static_cast<std::size_t>(r) * m_cols + c]);
    m_cells = std::move(reshaped);
    m_widths.resize(cols, -1);
    m_cols = cols;
}

const std::string& AllocationTable::cell(int col, int row) const
{
    checkIndex(col, row);
    return m_cells[static_cast<std::size_t>(row) * m_cols + col];
}

void AllocationTable::setCell(int col, int row, std::string text)
{
    checkIndex(col, row);
    m_cells[static_cast<std::size_t>(row) * m_cols + col] = std::move(text);
}

void AllocationTable::writeHeadings()
{
    static const char* const headings[]
        = { "Directory", "Total Size", "Allocated Directory", "Size (bytes)" };
    // With fewer than four columns or no row, setCell throws.
    for (int c = 0; c < 4; ++c)
        setCell(c, 0, headings[c]);
}

std::string AllocationTable::rowText(int row) const
{
    std::string text;
    for (int c = 0; c < m_cols; ++c) {
        text += cell(c, row);
        text += '\n';
    }
    return text;
}

void AllocationTable::replaceRow(int row, const std::vector<std::string>& texts)
{
    // Emptied first so that a short texts leaves nothing old behind; one longer than the row
    // throws after the row has been filled.
    for (int c = 0; c < m_cols; ++c)
        setCell(c, row, std::string());
    for (std::size_t c = 0; c < texts.size(); ++c)
        setCell(static_cast<int>(c), row, texts[c]);
}

void AllocationTable::clearAll()
{
    for (std::string& text : m_cells)
        text.clear();
}

int AllocationTable::columnWidth(int col) const
{
    if (col < 0 || col >= m_cols)
        throw TableIndexError(col, 0);
    return m_widths[col];
}

int AllocationTable::effectiveColumnWidth(int col) const
{
    const int width = columnWidth(col);
    return width < 0 ? DefaultColWidth : width;
}

void AllocationTable::setColumnWidth(int col, int width)
{
    if (col < 0 || col >= m_cols)
        throw TableIndexError(col, 0);
    m_widths[col] = width;
}

void AllocationTable::fitColumns(const std::function<int(std::string_view)>& measure)
{
    const auto text = [this](int col, int row) -> const std::string& {
        return m_cells[static_cast<std::size_t>(row) * m_cols + col];
    };
    for (int c = 0; c < m_cols; ++c) {
        int widest = -1;
        if (!m_widthBound) {
            for (int r = 0; r < m_rows; ++r)
                if (!text(c, r).empty())
                    widest = std::max(widest, measure(text(c, r)));
        } else {
            // Measure the text of the largest bound first; afterwards only a text whose bound lies
            // above the widest so far can change the result.
            int seed = -1;
            // Starting at -1 lets a bound of 0 still choose a seed.
            int seedBound = -1;
            for (int r = 0; r < m_rows; ++r) {
                if (text(c, r).empty())
                    continue;
                const int bound = m_widthBound(text(c, r));
                if (bound > seedBound) {
                    seedBound = bound;
                    seed = r;
                }
            }
            if (seed >= 0)
                widest = measure(text(c, seed));
            for (int r = 0; r < m_rows; ++r) {
                // With bounds 50, 40 and 30 and a first measurement of 42, the other two texts are
                // skipped and the column becomes 42 + 8 = 50. This holds only if a bound is never
                // below the measured width.
                if (r != seed && !text(c, r).empty() && m_widthBound(text(c, r)) > widest)
                    widest = std::max(widest, measure(text(c, r)));
            }
        }
        m_widths[c] = widest < 0 ? DefaultColWidth : widest + FitPadding;
    }
}

} // namespace splitmere
