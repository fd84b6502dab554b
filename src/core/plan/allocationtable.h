#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

inline constexpr std::string_view RootMarker = "%SEARCHROOTDIR%";
inline constexpr std::string_view FileTooLargeLabel = "*File too Large!";
inline constexpr std::string_view UnallocatedLabel = "*Unallocated";

/// A cell asked for outside the table's rectangle.
class TableIndexError : public std::out_of_range
{
public:
    TableIndexError(int col, int row);
};

/// The allocation table: a rectangle of text cells (bytes; the view decodes them), row 0 the
/// headings, with the column widths the window shows. The only store of planning results.
class AllocationTable
{
public:
    static constexpr int DefaultColWidth = 64;
    static constexpr int FitPadding = 8;

    int rowCount() const { return m_rows; }
    int colCount() const { return m_cols; }
    /// Resizing keeps the cells inside the new rectangle; new cells are empty.
    void setRowCount(int rows);
    void setColCount(int cols);

    const std::string& cell(int col, int row) const;
    void setCell(int col, int row, std::string text);

    void writeHeadings();
    /// The row's cells in column order, each followed by a line break.
    std::string rowText(int row) const;
    /// Empties the row, then writes texts into its cells from column 0 on.
    void replaceRow(int row, const std::vector<std::string>& texts);
    void clearAll();

    /// -1 means the default width.
    int columnWidth(int col) const;
    int effectiveColumnWidth(int col) const;
    void setColumnWidth(int col, int width);
    void setColumnToDefaultWidth(int col) { setColumnWidth(col, -1); }
    /// Every column becomes as wide as its widest text (measured by the caller's font) plus 8;
    /// a column of empty cells gets the default width.
    void fitColumns(const std::function<int(std::string_view)>& measure);
    /// A cheap upper bound of measure(text) for fitColumns: texts whose bound cannot beat the
    /// widest measured so far are not measured, so a million rows fit quickly. Empty: measure all.
    void setWidthBound(std::function<int(std::string_view)> bound)
    {
        m_widthBound = std::move(bound);
    }

    /// Direct access for bulk writers (the planner); row-major, colCount() cells per row.
    std::vector<std::string>& cells() { return m_cells; }

private:
    void checkIndex(int col, int row) const;

    int m_rows = 1;
    int m_cols = 4;
    std::vector<std::string> m_cells = std::vector<std::string>(4);
    std::vector<int> m_widths = std::vector<int>(4, -1);
    std::function<int(std::string_view)> m_widthBound;
};

} // namespace splitmere
