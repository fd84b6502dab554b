// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QString>
#include <initializer_list>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;

namespace splitmere {

/// A button of the design: named, and never the dialog default that Return presses.
QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent);

/// A caption or figure of the design, vertically centred on its row.
QLabel* MakeLabel(const QString& name, const QString& caption, QWidget* parent,
    Qt::Alignment align = Qt::AlignLeft);

/// The design's small font: Arial at 11 pixels.
QFont DesignFont();

/// The allocation grid as the design draws it in font: fixed rows, no row numbers, headings that
/// are not buttons, whole rows selected, nothing edited, Tab leaving the grid.
void SetUpGrid(QTableView* grid, const QFont& font);

/// The credit line's look: the design font in blue.
void SetCreditLook(QLabel* label);

/// Takes focus from unfocused, and gives it to tabOrder's controls in that order.
void SetFocusOrder(
    std::initializer_list<QWidget*> unfocused, std::initializer_list<QWidget*> tabOrder);

/// Checkable entries of menu, one per text, none checked: checking one unchecks the others.
std::vector<QAction*> AddExclusiveOptions(QMenu* menu, std::initializer_list<QString> texts);

} // namespace splitmere
