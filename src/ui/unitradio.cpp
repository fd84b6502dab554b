// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/unitradio.h"

#include "ui/application.h"

#include <QFocusEvent>

namespace splitmere {

UnitRadio::UnitRadio(const QString& text, QWidget* parent)
    : QRadioButton(text, parent)
{
    // Qt's exclusive buttons refuse to uncheck the checked one and change state silently in
    // between; the group rules live here instead.
    setAutoExclusive(false);
}

void UnitRadio::setChecked(bool checked)
{
    if (checked == isChecked())
        return;
    QAbstractButton::setChecked(checked);
    if (checked && parentWidget()) {
        const auto siblings = parentWidget()->findChildren<UnitRadio*>(Qt::FindDirectChildrenOnly);
        for (UnitRadio* sibling : siblings) {
            if (sibling != this && sibling->isChecked())
                RunGuarded([sibling] { sibling->setChecked(false); });
        }
    }
    if (m_onChange)
        m_onChange();
}

void UnitRadio::checkByUser()
{
    if (!isChecked())
        RunGuarded([this] { setChecked(true); });
}

void UnitRadio::nextCheckState()
{
    // A click checks; it never unchecks.
    checkByUser();
}

void UnitRadio::focusInEvent(QFocusEvent* event)
{
    QRadioButton::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::MouseFocusReason:
    case Qt::ShortcutFocusReason:
        checkByUser();
        break;
    default:
        break;
    }
}

} // namespace splitmere
