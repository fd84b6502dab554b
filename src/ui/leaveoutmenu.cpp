// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/leaveoutmenu.h"

#include <QMenu>
#include <QTableView>

namespace splitmere {

// Offers a table row's folder as something to leave out. A row is looked up in the current plan,
// its group path is escaped into an anchored pattern, and the menu entry emits that pattern when
// triggered. The plan and the permission come from callbacks asked each time an entry is built, so
// neither is stored here.
std::string FolderPattern(std::string_view groupPath)
{
    std::string pattern = "/";
    for (const char c : groupPath) {
        // A backslash makes the next character literal: "raw[1]/" becomes "/raw\[1]/".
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
}

std::unique_ptr<QMenu> LeaveOutMenu::menuAt(const QPoint& pos)
{
    auto menu = std::make_unique<QMenu>(m_table);
    // Where no row is, indexAt() gives an invalid index with row -1, which addTo() refuses.
    if (!addTo(menu.get(), m_table->indexAt(pos).row()))
        return nullptr;
    return menu;
}

bool LeaveOutMenu::addTo(QMenu* menu, int row)
{
    const Plan& plan = m_plan();
    if (row < 0 || static_cast<std::size_t>(row) >= plan.rows.size())
        return false;
    // The source folder's own files are no folder to leave out.
    const std::string_view group = plan.path(plan.rows[static_cast<std::size_t>(row)]);
    if (group.empty())
        return false;
    QAction* leaveOut = menu->addAction(QStringLiteral("Leave out"));
    leaveOut->setEnabled(m_allowed());
    // The entry keeps its own string, since group is only a view and the plan may change before
    // the click.
    const std::string pattern = FolderPattern(group);
    connect(leaveOut, &QAction::triggered, this, [this, pattern] {
        emit leaveOutRequested(QByteArray(pattern.data(), static_cast<qsizetype>(pattern.size())));
    });
    return true;
}

} // namespace splitmere
