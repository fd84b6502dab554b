// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/text/plantext.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace splitmere {

struct Plan;

/// A cell asked for outside the table's rectangle.
class TableIndexError : public std::out_of_range
{
public:
    TableIndexError(int col, int row);
};

/// The allocation table: a rectangle of text cells (bytes; the view decodes them), row 0 the
/// headings. Rows of a shown plan keep no texts: their cells are formatted from the typed rows
/// when asked; only texts written since are stored.
class AllocationTable
{
public:
    int rowCount() const { return m_rows; }
    int colCount() const { return m_cols; }
    /// Resizing keeps the cells inside the new rectangle; new cells are empty.
    void setRowCount(int rows);
    void setColCount(int cols);

    std::string cell(int col, int row) const;
    void setCell(int col, int row, std::string text);
    /// The cell's text without a copy where it is stored; formatted into buffer where it is not.
    /// Unchecked: col and row lie inside the table.
    std::string_view text(int col, int row, std::string& buffer) const
    {
        // Inline: fitting the widths of a million stored rows reads each text twice (measured: 7%
        // of the fit).
        if (!m_typed || row == 0)
            return m_cells[static_cast<std::size_t>(row) * m_cols + col];
        return typedText(col, row, buffer);
    }

    /// Shows plan.rows as rows 1.. in four columns (label, size, folder, bytes), formatting sizes
    /// with decimalSeparator. The plan must stay alive and unchanged while the table shows it:
    /// until setRowCount, clearAll, keepTexts or the next showPlan.
    void showPlan(const Plan& plan, std::string decimalSeparator);
    /// The plan whose rows the table shows, if any.
    const Plan* shownPlan() const { return m_plan; }
    /// Stores every cell's text, so that the table no longer needs the plan it shows.
    void keepTexts();
    /// Empties a column's cells; true when one of them held text.
    bool clearColumn(int col);

    void writeHeadings();
    /// The row's cells in column order, each followed by a line break.
    std::string rowText(int row) const;
    /// Empties the row, then writes texts into its cells from column 0 on.
    void replaceRow(int row, const std::vector<std::string>& texts);
    void clearAll();

    /// Direct access for bulk writers; row-major, colCount() cells per row. A shown plan's rows
    /// are stored as texts first.
    std::vector<std::string>& cells();

private:
    void checkIndex(int col, int row) const;
    std::string_view typedText(int col, int row, std::string& buffer) const;
    /// Stores the texts of the first rows as plain cells and lets go of the plan.
    void storeTexts(int rows);
    static std::uint64_t bodyKey(int col, int row)
    {
        return static_cast<std::uint64_t>(row) << 32 | static_cast<std::uint32_t>(col);
    }

    int m_rows = 1;
    int m_cols = 4;
    /// Row-major cells: every row, or only the headings while the table shows typed rows.
    std::vector<std::string> m_cells = std::vector<std::string>(4);
    /// Typed rows: true after showPlan until the texts are stored again (m_plan may be null then,
    /// after clearAll: body cells are empty unless written).
    bool m_typed = false;
    const Plan* m_plan = nullptr;
    std::string m_decimalSeparator;
    /// Texts written into body cells while typed, by bodyKey.
    std::unordered_map<std::uint64_t, std::string> m_bodyTexts;
};

} // namespace splitmere
