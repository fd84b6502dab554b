// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"
#include "core/table/allocationtable.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace splitmere {

/// Shows an AllocationTable: row 0 of the table is the horizontal header, rows 1.. the body.
/// Texts are decoded only to be drawn. Holds the column widths the views take.
class AllocationTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int DefaultColWidth = 64;
    static constexpr int FitPadding = 8;

    explicit AllocationTableModel(QObject* parent = nullptr);

    AllocationTable& table() { return m_table; }
    const AllocationTable& table() const { return m_table; }
    /// The plan whose rows the table shows (an empty one before the first). Each planning run
    /// puts its own in place; whoever holds the one before keeps it whole.
    const Plan& plan() const { return *m_plan; }
    const std::shared_ptr<const Plan>& sharedPlan() const { return m_plan; }
    void setPlan(std::shared_ptr<const Plan> plan) { m_plan = std::move(plan); }

    /// Holds the views off while the table is changed directly; they reload at the end, also when
    /// the change ends with an error.
    class Change
    {
    public:
        explicit Change(AllocationTableModel& model);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        AllocationTableModel& m_model;
    };

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// The table's cell as a view shows it.
    QString displayText(int col, int row) const;
    /// Whether a table row (from 1) holds a folder the survey could not read: its size cell is
    /// marked, with "unreadable" in its tooltip.
    bool unreadable(int row) const;
    static constexpr int SizeColumn = 1;

    /// Adds the result column when it is missing, keeping the views' selection and scroll.
    void addResultColumn();
    /// Writes a row's result cell (table row from 1) in place; a non-empty reason becomes the
    /// cell's tooltip. A problem (a failed, cancelled or not verified row) is drawn in red.
    void setResult(int row, const std::string& text, const QString& reason, bool problem);
    /// Whether the row's result is a problem.
    bool problem(int row) const { return m_problems.contains(row); }
    /// The rows whose result is a problem, in row order.
    std::vector<int> problemRows() const;
    /// Whether any row shows a result.
    bool hasResults() const;
    /// Empties every result cell and its reason in place.
    void clearResults();
    /// -1 means the default width. A column cut off the table comes back at the default width.
    int columnWidth(int col) const;
    int effectiveColumnWidth(int col) const;
    void setColumnWidth(int col, int width);
    void setColumnToDefaultWidth(int col) { setColumnWidth(col, -1); }
    /// Every column becomes as wide as its widest text (measured by the caller's font) plus
    /// FitPadding; a column of empty cells gets the default width.
    void fitColumns(const std::function<int(std::string_view)>& measure);
    /// The widths fitColumns gives table's columns, for a table measured on another thread.
    static std::vector<int> FittedWidths(const AllocationTable& table,
        const std::function<int(std::string_view)>& measure,
        const std::function<int(std::string_view)>& boundOf);
    /// Takes widths FittedWidths gave for this table's columns.
    void setFittedWidths(std::vector<int> widths)
    {
        if (widths.size() == static_cast<std::size_t>(m_table.colCount()))
            m_widths = std::move(widths);
    }
    /// A cheap upper bound of measure(text) for fitColumns: texts whose bound cannot beat the
    /// widest measured so far are not measured, so a million rows fit quickly. Empty: measure all.
    void setWidthBound(std::function<int(std::string_view)> bound)
    {
        m_widthBound = std::move(bound);
    }
    /// The column widths changed, the cells not.
    void widthsChanged() { emit tableChanged(); }

signals:
    /// After every Change, when views should take the column widths.
    void tableChanged();

private:
    AllocationTable m_table;
    std::shared_ptr<const Plan> m_plan = std::make_shared<const Plan>();
    /// Why a row's copy failed, by table row; emptied with every reload of the table.
    QHash<int, QString> m_reasons;
    QSet<int> m_problems;
    int m_changeDepth = 0;
    /// By column; columns past its end have the default width.
    std::vector<int> m_widths;
    std::function<int(std::string_view)> m_widthBound;

    void forgetCutColumns();
};

} // namespace splitmere
