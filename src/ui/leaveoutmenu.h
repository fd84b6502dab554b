// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QMenu;
class QPoint;
class QTableView;

namespace splitmere {

/// The pattern that leaves out the folder of groupPath (relative to the source, ending in '/'):
/// anchored at the source folder, folders only, its glob characters taken as they are.
std::string FolderPattern(std::string_view groupPath);

/// "Leave out" on a row whose group is a folder: asks for its FolderPattern through
/// leaveOutRequested. The window's row menu holds it.
class LeaveOutMenu : public QObject
{
    Q_OBJECT
public:
    /// plan gives the plan the table shows, allowed whether the window may survey now.
    LeaveOutMenu(
        QTableView* table, std::function<const Plan&()> plan, std::function<bool()> allowed);

    /// A menu of the entry alone for the row at pos in the table's viewport; null where no
    /// group's folder is.
    std::unique_ptr<QMenu> menuAt(const QPoint& pos);
    /// Adds the entry for plan row (from 0) to menu; false, adding nothing, where no group's
    /// folder is.
    bool addTo(QMenu* menu, int row);

signals:
    void leaveOutRequested(const QByteArray& pattern);

private:
    QTableView* m_table;
    std::function<const Plan&()> m_plan;
    std::function<bool()> m_allowed;
};

} // namespace splitmere
