// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/table/allocationtable.h"
#include "core/model/plan.h"
#include "core/text/plantext.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace splitmere {

namespace {

    std::string IndexMessage(int col, int row)
    {
        // The fixed text plus two ints of up to 11 characters each stays below 96, so no message
        // is cut off.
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
    rows = std::max(rows, 0);
    // Only the rows that survive are turned into texts: shrinking a shown plan from 10 rows to 4
    // formats 4. The table is untyped afterwards, so the resize below works on full rows.
    if (m_typed)
        storeTexts(std::min(rows, m_rows));
    // Cells are row-major, so changing the row count moves no kept cell.
    m_cells.resize(static_cast<std::size_t>(rows) * m_cols);
    m_rows = rows;
}

void AllocationTable::setColCount(int cols)
{
    cols = std::max(cols, 0);
    if (cols == m_cols)
        return;
    // While typed, m_cells holds just the heading row; body cells have no slot to move.
    const int storedRows = m_typed ? std::min(m_rows, 1) : m_rows;
    // A new width shifts every row after the first: going from 4 to 3 columns, column 1 of row 2
    // moves from index 9 to 7.
    std::vector<std::string> reshaped(static_cast<std::size_t>(storedRows) * cols);
    const int keep = std::min(cols, m_cols);
    for (int r = 0; r < storedRows; ++r)
        for (int c = 0; c < keep; ++c)
            reshaped[static_cast<std::size_t>(r) * cols + c]
                = std::move(m_cells[static_cast<std::size_t>(r) * m_cols + c]);
    m_cells = std::move(reshaped);
    // The low 32 bits of a body key are the column, so the cast recovers it without the row.
    std::erase_if(m_bodyTexts, [cols](const auto& text) {
        return static_cast<std::uint32_t>(text.first) >= static_cast<std::uint32_t>(cols);
    });
    m_cols = cols;
}

std::string AllocationTable::cell(int col, int row) const
{
    checkIndex(col, row);
    std::string buffer;
    const std::string_view shown = text(col, row, buffer);
    // A view into buffer was formatted there and can be moved out; any other view belongs to
    // storage that must be copied.
    return shown.data() == buffer.data() ? std::move(buffer) : std::string(shown);
}

// A written text wins over the plan even when empty, which is how setCell blanks a single plan
// cell. Row 0 never gets here, as text() answers it from m_cells.
std::string_view AllocationTable::typedText(int col, int row, std::string& buffer) const
{
    if (!m_bodyTexts.empty()) {
        const auto written = m_bodyTexts.find(bodyKey(col, row));
        if (written != m_bodyTexts.end())
            return written->second;
    }
    const auto index = static_cast<std::size_t>(row - 1);
    if (!m_plan || col >= 4 || index >= m_plan->rows.size())
        return {};
    return PlanCellText(*m_plan, m_plan->rows[index], col, m_decimalSeparator, buffer);
}

void AllocationTable::setCell(int col, int row, std::string text)
{
    checkIndex(col, row);
    if (!m_typed || row == 0) {
        m_cells[static_cast<std::size_t>(row) * m_cols + col] = std::move(text);
        return;
    }
    // A column beyond the typed ones keeps only the texts it has.
    if (text.empty() && col >= 4)
        m_bodyTexts.erase(bodyKey(col, row));
    else
        m_bodyTexts[bodyKey(col, row)] = std::move(text);
}

void AllocationTable::showPlan(const Plan& plan, std::string decimalSeparator)
{
    // The heading takes one row more, so the plan's count must stay below the largest int.
    if (plan.rows.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("too many rows for the table");
    // Row 0 comes first in m_cells, so this keeps the headings and drops the old body.
    m_cells.resize(m_cols);
    m_cells.shrink_to_fit();
    m_bodyTexts.clear();
    m_typed = true;
    m_plan = &plan;
    m_decimalSeparator = std::move(decimalSeparator);
    m_rows = static_cast<int>(plan.rows.size()) + 1;
}

void AllocationTable::keepTexts()
{
    if (m_typed)
        storeTexts(m_rows);
}

void AllocationTable::storeTexts(int rows)
{
    // Filled apart from m_cells, because text() still reads the old cells, written texts and plan
    // until the loop ends. Callers pass at most m_rows.
    std::vector<std::string> stored(static_cast<std::size_t>(rows) * m_cols);
    std::string buffer;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m_cols; ++c)
            stored[static_cast<std::size_t>(r) * m_cols + c] = text(c, r, buffer);
    m_cells = std::move(stored);
    m_rows = rows;
    m_typed = false;
    m_plan = nullptr;
    m_bodyTexts.clear();
}

bool AllocationTable::clearColumn(int col)
{
    if (col < 0 || col >= m_cols)
        throw TableIndexError(col, 0);
    // Plan cells have no stored text to erase, so they become plain cells first.
    if (m_typed && col < 4 && m_plan)
        keepTexts();
    bool cleared = false;
    if (m_typed) {
        cleared = std::erase_if(m_bodyTexts, [col](const auto& text) {
            return static_cast<std::uint32_t>(text.first) == static_cast<std::uint32_t>(col);
        }) > 0;
    }
    const int storedRows = m_typed ? std::min(m_rows, 1) : m_rows;
    // Starts below the heading, which keeps its text.
    for (int r = 1; r < storedRows; ++r) {
        std::string& stored = m_cells[static_cast<std::size_t>(r) * m_cols + col];
        cleared = cleared || !stored.empty();
        stored.clear();
    }
    return cleared;
}

std::vector<std::string>& AllocationTable::cells()
{
    keepTexts();
    return m_cells;
}

void AllocationTable::writeHeadings()
{
    static const char* const headings[]
        = { "Directory", "Total Size", "Allocated Directory", "Size (bytes)" };
    for (int c = 0; c < 4; ++c)
        setCell(c, 0, headings[c]);
}

std::string AllocationTable::rowText(int row) const
{
    std::string text, buffer;
    for (int c = 0; c < m_cols; ++c) {
        // text() does not check its indexes, so a bad row has to throw here.
        checkIndex(c, row);
        text += this->text(c, row, buffer);
        text += '\n';
    }
    return text;
}

void AllocationTable::replaceRow(int row, const std::vector<std::string>& texts)
{
    // Columns beyond the given texts end up empty; a text beyond the last column throws after the
    // earlier ones are written.
    for (int c = 0; c < m_cols; ++c)
        setCell(c, row, std::string());
    for (std::size_t c = 0; c < texts.size(); ++c)
        setCell(static_cast<int>(c), row, texts[c]);
}

void AllocationTable::clearAll()
{
    for (std::string& text : m_cells)
        text.clear();
    if (m_typed) {
        // The rows stay, empty, without a text each.
        m_plan = nullptr;
        m_bodyTexts.clear();
    }
}

} // namespace splitmere
