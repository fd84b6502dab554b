// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/allocationtablemodel.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace splitmere {

// Model row r is table row r + 1, because table row 0 is the heading, while m_reasons and
// m_problems are keyed by table row. Reloads go through a Change, which resets the views; results
// are written in place and announced by dataChanged, once addResultColumn has made column 4.
AllocationTableModel::AllocationTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

AllocationTableModel::Change::Change(AllocationTableModel& model)
    : m_model(model)
{
    // Nested changes (a planning run inside another) reload once, at the outermost end.
    if (m_model.m_changeDepth++ == 0) {
        m_model.beginResetModel();
        // Both are keyed by row number, so entries kept over a reload would attach themselves to
        // whatever rows the new content puts there.
        m_model.m_reasons.clear();
        m_model.m_problems.clear();
    }
}

AllocationTableModel::Change::~Change()
{
    if (--m_model.m_changeDepth == 0) {
        // Widths are trimmed while the reset is still open, so slots run by endResetModel or
        // tableChanged already see them matching the columns.
        m_model.forgetCutColumns();
        m_model.endResetModel();
        emit m_model.tableChanged();
    }
}

int AllocationTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent has no rows. The max keeps a table without even a
    // heading from reporting -1.
    return parent.isValid() ? 0 : std::max(m_table.rowCount() - 1, 0);
}

int AllocationTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_table.colCount();
}

QString AllocationTableModel::displayText(int col, int row) const
{
    if (col < 0 || row < 0 || col >= m_table.colCount() || row >= m_table.rowCount())
        return {};
    // Rows of a plan are formatted here, when a view asks for them.
    std::string buffer;
    // The view may point into buffer, so the QString copy has to be made before buffer goes out of
    // scope.
    const std::string_view text = m_table.text(col, row, buffer);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool AllocationTableModel::unreadable(int row) const
{
    // Table row 1 is plan row 0. Testing row >= 1 first keeps the cast of row - 1 from wrapping,
    // and without a shown plan no row counts as unreadable.
    const Plan* shown = m_table.shownPlan();
    return shown && row >= 1 && static_cast<std::size_t>(row - 1) < shown->rows.size()
        && shown->rows[static_cast<std::size_t>(row - 1)].unreadable;
}

QVariant AllocationTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::ToolTipRole && index.column() == 4) {
        const auto reason = m_reasons.constFind(index.row() + 1);
        return reason == m_reasons.constEnd() ? QVariant() : QVariant(*reason);
    }
    if (role == Qt::ForegroundRole && index.column() == 4 && problem(index.row() + 1))
        return QBrush(QColor(192, 0, 0));
    // A size that counts only what could be read must not pass for the folder's whole size; the
    // colour leaves the text, and so the columns' widths, as the command line shows them.
    if (index.column() == SizeColumn && unreadable(index.row() + 1)) {
        if (role == Qt::ToolTipRole)
            return QStringLiteral("unreadable: part of this folder could not be read, so its size "
                                  "counts only what was read");
        if (role == Qt::ForegroundRole)
            return QBrush(QColor(192, 0, 0));
    }
    if (role != Qt::DisplayRole)
        return {};
    return displayText(index.column(), index.row() + 1);
}

void AllocationTableModel::addResultColumn()
{
    const int cols = m_table.colCount();
    if (cols >= 5)
        return;
    // Once the column count grows, a width left over from an earlier fifth column would count
    // again, so it is dropped first.
    forgetCutColumns();
    // The range runs from the first missing column to 4: a table of 4 columns announces 4 to 4,
    // one of 3 announces 3 to 4. Qt requires this call before the table grows.
    beginInsertColumns({}, cols, 4);
    m_table.setColCount(5);
    endInsertColumns();
    emit tableChanged();
}

void AllocationTableModel::setResult(
    int row, const std::string& text, const QString& reason, bool problem)
{
    m_table.setCell(4, row, text);
    // A row may get several results in turn; an empty reason must remove the tooltip the previous
    // one left.
    if (reason.isEmpty())
        m_reasons.remove(row);
    else
        m_reasons.insert(row, reason);
    if (problem)
        m_problems.insert(row);
    else
        m_problems.remove(row);
    const QModelIndex cell = index(row - 1, 4);
    emit dataChanged(cell, cell, { Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole });
}

std::vector<int> AllocationTableModel::problemRows() const
{
    // QSet has no defined order, hence the sort.
    std::vector<int> rows(m_problems.begin(), m_problems.end());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool AllocationTableModel::hasResults() const
{
    if (m_table.colCount() < 5)
        return false;
    // Starts below the heading; only text counts here, not a reason or a problem mark.
    for (int row = 1; row < m_table.rowCount(); ++row)
        if (!m_table.cell(4, row).empty())
            return true;
    return false;
}

void AllocationTableModel::clearResults()
{
    if (m_table.colCount() < 5 || m_table.rowCount() < 2)
        return;
    // clearColumn stands first so that it runs in every case; behind the other two tests, a
    // remaining reason would skip it and leave the texts standing.
    const bool cleared = m_table.clearColumn(4) || !m_reasons.isEmpty() || !m_problems.isEmpty();
    m_reasons.clear();
    m_problems.clear();
    // The last model row is rowCount() - 2: 5 table rows are model rows 0 to 3. The early return
    // for fewer than 2 rows keeps this from going negative.
    if (cleared)
        emit dataChanged(index(0, 4), index(m_table.rowCount() - 2, 4),
            { Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole });
}

// Vertical headings count from 1 and so equal the table row. "Result" is supplied only when the
// first column has a heading, so a table with blank headings stays blank.
QVariant AllocationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    // The table keeps the result column's heading empty, as the command line's; the view names it.
    if (section == 4 && m_table.colCount() > 4 && m_table.rowCount() > 0
        && m_table.cell(4, 0).empty() && !m_table.cell(0, 0).empty())
        return QStringLiteral("Result");
    return displayText(section, 0);
}

void AllocationTableModel::forgetCutColumns()
{
    if (m_widths.size() > static_cast<std::size_t>(m_table.colCount()))
        m_widths.resize(static_cast<std::size_t>(m_table.colCount()));
}

int AllocationTableModel::columnWidth(int col) const
{
    if (col < 0 || col >= m_table.colCount())
        throw TableIndexError(col, 0);
    // m_widths may be shorter than the table; a column without an entry reads as -1, the default.
    return static_cast<std::size_t>(col) < m_widths.size() ? m_widths[col] : -1;
}

int AllocationTableModel::effectiveColumnWidth(int col) const
{
    const int width = columnWidth(col);
    return width < 0 ? DefaultColWidth : width;
}

void AllocationTableModel::setColumnWidth(int col, int width)
{
    if (col < 0 || col >= m_table.colCount())
        throw TableIndexError(col, 0);
    // The gap is filled with -1: setting column 3 when only column 0 is stored leaves columns 1
    // and 2 at the default.
    if (static_cast<std::size_t>(col) >= m_widths.size())
        m_widths.resize(static_cast<std::size_t>(col) + 1, -1);
    m_widths[col] = width;
}

void AllocationTableModel::fitColumns(const std::function<int(std::string_view)>& measure)
{
    // Replaces widths set by hand too, and emits nothing; widthsChanged tells the views.
    m_widths = FittedWidths(m_table, measure, m_widthBound);
}

// Works on its arguments alone, with no model state. The heading row is measured as well. boundOf
// must never return less than measure does for the same text, or the widest text could be passed
// over.
std::vector<int> AllocationTableModel::FittedWidths(const AllocationTable& table,
    const std::function<int(std::string_view)>& measure,
    const std::function<int(std::string_view)>& boundOf)
{
    // Rows of a plan are formatted once per column here, a million of them included.
    const int rows = table.rowCount();
    std::vector<int> widths(static_cast<std::size_t>(table.colCount()), -1);
    std::string buffer;
    std::vector<int> bounds;
    for (int c = 0; c < table.colCount(); ++c) {
        int widest = -1;
        if (!boundOf) {
            for (int r = 0; r < rows; ++r) {
                const std::string_view shown = table.text(c, r, buffer);
                if (!shown.empty())
                    widest = std::max(widest, measure(shown));
            }
        } else {
            // Measure the text of the largest bound first; afterwards only a text whose bound lies
            // above the widest so far can change the result. Each bound is taken once and kept
            // (4 bytes a row), so the second pass reads no text it will not measure.
            int seed = -1;
            int seedBound = -1;
            // Empty cells keep -1, which is never above widest, so the last pass skips them.
            bounds.assign(static_cast<std::size_t>(rows), -1);
            for (int r = 0; r < rows; ++r) {
                const std::string_view shown = table.text(c, r, buffer);
                if (shown.empty())
                    continue;
                const int bound = boundOf(shown);
                bounds[static_cast<std::size_t>(r)] = bound;
                if (bound > seedBound) {
                    seedBound = bound;
                    seed = r;
                }
            }
            if (seed >= 0)
                widest = measure(table.text(c, seed, buffer));
            // With bounds 90, 60 and 80, the first text is measured beforehand, say at 70; 60 is
            // then skipped and 80 measured. If that gives 75, the column becomes 83 wide.
            for (int r = 0; r < rows; ++r)
                if (r != seed && bounds[static_cast<std::size_t>(r)] > widest)
                    widest = std::max(widest, measure(table.text(c, r, buffer)));
        }
        // -1 means the column had no text at all; a text measuring 0 still gets the padding, 8.
        widths[static_cast<std::size_t>(c)] = widest < 0 ? DefaultColWidth : widest + FitPadding;
    }
    return widths;
}

Qt::ItemFlags AllocationTableModel::flags(const QModelIndex& index) const
{
    // Cells can be selected but not edited in a view, since the editable flag is left out.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace splitmere
