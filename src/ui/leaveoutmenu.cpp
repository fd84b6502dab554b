// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/leaveoutmenu.h"

#include <QMenu>
#include <QTableView>

namespace splitmere {

std::string FolderPattern(std::string_view groupPath)
{
    std::string pattern = "/";
    for (const char c : groupPath) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

LeaveOutMenu::LeaveOutMenu(
    QTableView* table, std::function<const Plan&()> plan, std::function<bool()> allowed)
    : QObject(table)
    , m_table(table)
    , m_plan(std::move(plan))
    , m_allowed(std::move(allowed))
{
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (std::unique_ptr<QMenu> menu = menuAt(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu.release()->popup(m_table->viewport()->mapToGlobal(pos));
        }
    });
}

std::unique_ptr<QMenu> LeaveOutMenu::menuAt(const QPoint& pos)
{
    const int row = m_table->indexAt(pos).row();
    const Plan& plan = m_plan();
    if (row < 0 || static_cast<std::size_t>(row) >= plan.rows.size())
        return nullptr;
    // The source folder's own files are no folder to leave out.
    const std::string_view group = plan.path(plan.rows[static_cast<std::size_t>(row)]);
    if (group.empty())
        return nullptr;
    auto menu = std::make_unique<QMenu>(m_table);
    QAction* leaveOut = menu->addAction(QStringLiteral("Leave out"));
    leaveOut->setEnabled(m_allowed());
    const std::string pattern = FolderPattern(group);
    connect(leaveOut, &QAction::triggered, this, [this, pattern] {
        emit leaveOutRequested(QByteArray(pattern.data(), static_cast<qsizetype>(pattern.size())));
    });
    return menu;
}

} // namespace splitmere
