// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/table/tabletext.h"

#include "core/text/cellescape.h"

#include <algorithm>
#include <vector>

namespace splitmere {

namespace {

    // Renders a table as aligned columns, TSV or CSV. Each cell is escaped or quoted for its form
    // first, and the widths come from those finished cells, so the padding fits what is printed. A
    // plan, when given, supplies one more column looked up by table row. CSV cells are wrapped
    // only when they hold a comma, a quote or a line break, and inner quotes are doubled.
    std::string CsvCell(std::string_view text)
    {
        if (text.find_first_of(",\"\r\n") == std::string_view::npos)
            return std::string(text);
        std::string quoted = "\"";
        for (const char c : text) {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        return quoted + '"';
    }

    // Table row 0 holds the headings, so table row r belongs to pieces.rows[r - 1]. A row past the
    // plan's end gives an empty cell, which keeps the number of columns equal on every line.
    std::string PieceText(const Plan& pieces, int tableRow)
    {
        if (tableRow == 0)
            return "Piece";
        if (static_cast<std::size_t>(tableRow - 1) >= pieces.rows.size())
            return {};
        const PlanRow& row = pieces.rows[static_cast<std::size_t>(tableRow - 1)];
        const Plan::Note* note = pieces.note(row);
        if (note && !note->kindText.empty())
            return note->kindText;
        return row.kind == GroupKind::RootFiles ? "root" : "subtree";
    }

} // namespace

std::string TableText(const AllocationTable& table, TableForm form, const Plan* pieces)
{
    const int tableColumns = std::min(table.colCount(), 4);
    const int columns = tableColumns + (pieces ? 1 : 0);
    const auto cellOf = [form](std::string_view text) {
        return form == TableForm::Csv ? CsvCell(text) : EscapeCell(text);
    };
    // Padding needs the widest cell of a column, known only once every row is built, so the rows
    // are kept and written in a second pass.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> widths(static_cast<std::size_t>(columns), 0);
    for (int r = 0; r < table.rowCount(); ++r) {
        std::vector<std::string> cells;
        cells.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < tableColumns; ++c)
            cells.push_back(cellOf(table.cell(c, r)));
        if (pieces)
            cells.push_back(cellOf(PieceText(*pieces, r)));
        if (form == TableForm::Columns)
            for (std::size_t c = 0; c < cells.size(); ++c)
                widths[c] = std::max(widths[c], DisplayWidth(cells[c]));
        rows.push_back(std::move(cells));
    }
    std::string out;
    for (const auto& cells : rows) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            out += cells[c];
            // The last cell gets neither separator nor padding, so the code adds no blanks at a
            // line's end.
            if (c + 1 == cells.size())
                break;
            // widths[c] is the maximum over the same cells, so the unsigned subtraction cannot
            // wrap; a cell of 5 in a column of 9 is followed by 6 spaces.
            if (form == TableForm::Columns)
                out.append(widths[c] - DisplayWidth(cells[c]) + 2, ' ');
            else
                out += form == TableForm::Tsv ? '\t' : ',';
        }
        out += form == TableForm::Csv ? "\r\n" : "\n";
    }
    return out;
}

} // namespace splitmere
