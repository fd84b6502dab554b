// SPDX-License-Identifier: GPL-3.0-or-later
// What a right click on a table row offers for its volume.
#include "ui/tform1.h"

#include "core/model/folders.h"
#include "ui/application.h"
#include "ui/leaveoutmenu.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

namespace splitmere {

// Gives the table a context menu for the row under the pointer, built afresh at each right click
// from the plan as it then stands. The view counts rows from 0 while rowMenu counts from 1, so a
// view row gains one on the way in and loses it again for selectRow and addTo. The actions capture
// paths, row and folder number by value, so they hold no reference into the plan.
void TForm1::buildRowMenu()
{
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = StringGrid1->indexAt(at);
        if (!index.isValid())
            return;
        // The window is the menu's parent too, so without this owner one menu would stay behind
        // for every click.
        std::unique_ptr<QMenu> menu(rowMenu(index.row() + 1));
        menu->exec(StringGrid1->viewport()->mapToGlobal(at));
    });
}

// Never returns null: a row outside the plan, or no surveyed folder, gives an empty menu.
QMenu* TForm1::rowMenu(int row)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RowMenu"));
    const Plan& plan = m_tableModel->plan();
    if (row < 1 || static_cast<std::size_t>(row) > plan.rows.size() || m_surveyedRoot.empty())
        return menu;
    const PlanRow& planRow = plan.rows[static_cast<std::size_t>(row - 1)];
    const QString destination = m_lastDestination.isEmpty() ? Edit2->text() : m_lastDestination;
    // Stays empty for a row without a folder or with no destination, which keeps Open folder
    // disabled.
    const QString volume = planRow.hasFolder() && !destination.isEmpty()
        ? destination + QLatin1Char('/') + QString::fromStdString(FolderLabel(planRow.folder))
        : QString();
    const QString source = ChosenFolderPath(QFile::decodeName(
        QByteArray::fromStdString(m_surveyedRoot + std::string(plan.path(planRow)))));

    QAction* open = menu->addAction(QStringLiteral("&Open folder"));
    open->setEnabled(!volume.isEmpty() && QFileInfo(volume).isDir());
    connect(open, &QAction::triggered, this, [this, volume] { showInFileManager(volume); });
    QAction* openSource = menu->addAction(QStringLiteral("Open &source folder"));
    connect(openSource, &QAction::triggered, this, [this, source] { showInFileManager(source); });
    menu->addSeparator();
    const bool onVolume = planRow.hasFolder() && !busy();
    QAction* again = menu->addAction(QStringLiteral("Copy &again"));
    again->setEnabled(onVolume && !m_lastDestination.isEmpty());
    connect(again, &QAction::triggered, this, [this, row] {
        RunGuarded([&] {
            // copyAgain takes no row, so the selection has to name this one first.
            StringGrid1->selectRow(row - 1);
            copyAgain();
        });
    });
    QAction* verify = menu->addAction(QStringLiteral("&Verify"));
    verify->setEnabled(onVolume);
    connect(verify, &QAction::triggered, this, [this, folder = static_cast<int>(planRow.folder)] {
        RunGuarded([&] { verifyVolumes({ folder }); });
    });
    menu->addSeparator();
    // With no entry added, the last action is the separator just made, which would end the menu.
    if (!m_leaveOutMenu->addTo(menu, row - 1))
        menu->removeAction(menu->actions().last());
    return menu;
}

} // namespace splitmere
