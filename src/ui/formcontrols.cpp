// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/formcontrols.h"

#include "ui/allocationtablemodel.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>

namespace splitmere {

QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* MakeLabel(const QString& name, const QString& caption, QWidget* parent, Qt::Alignment align)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setAlignment(align | Qt::AlignVCenter);
    // A caption ends a little before the figure beside it, as the design font's spacing gives.
    if (align & Qt::AlignRight)
        label->setContentsMargins(0, 0, 3, 0);
    return label;
}

QFont DesignFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

void SetUpGrid(QTableView* grid, const QFont& font)
{
    grid->setFont(font);
    grid->horizontalHeader()->setFont(font);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setDefaultSectionSize(AllocationTableModel::DefaultColWidth);
    grid->horizontalHeader()->setMinimumSectionSize(1);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->setShowGrid(true);
    grid->setWordWrap(false);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setCornerButtonEnabled(false);
    // Tab leaves the grid rather than walking its cells.
    grid->setTabKeyNavigation(false);
}

void SetCreditLook(QLabel* label)
{
    label->setFont(DesignFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
}

void SetFocusOrder(
    std::initializer_list<QWidget*> unfocused, std::initializer_list<QWidget*> tabOrder)
{
    for (QWidget* widget : unfocused)
        widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget* control : tabOrder)
        control->setFocusPolicy(Qt::StrongFocus);
    for (const auto* control = tabOrder.begin(); control + 1 < tabOrder.end(); ++control)
        QWidget::setTabOrder(control[0], control[1]);
}

std::vector<QAction*> AddExclusiveOptions(QMenu* menu, std::initializer_list<QString> texts)
{
    // Not a QActionGroup: the style draws an exclusive entry's mark only while it is checked, so an
    // unchecked one would not read as a choice at all. These keep their check boxes.
    std::vector<QAction*> actions;
    for (const QString& text : texts) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        actions.push_back(action);
    }
    // The other entry is unchecked quietly: the one just checked tells the change, once.
    for (QAction* action : actions)
        QObject::connect(action, &QAction::toggled, menu, [action, actions](bool checked) {
            if (checked)
                for (QAction* other : actions)
                    if (other != action) {
                        const QSignalBlocker quiet(other);
                        other->setChecked(false);
                    }
        });
    return actions;
}

} // namespace splitmere
