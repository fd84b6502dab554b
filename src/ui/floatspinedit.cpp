// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/floatspinedit.h"

#include "ui/application.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace splitmere {

FloatSpinEdit::FloatSpinEdit(FloatSpinRules rules, QWidget* parent)
    : QAbstractSpinBox(parent)
    , m_rules(std::move(rules))
{
    setButtonSymbols(UpDownArrows);
    setAccelerated(false);
    // The box reads typed text itself; Qt's own tracking has no value type to read it into.
    setKeyboardTracking(false);
    showText();
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        const bool due = m_rules.typeText(text.toStdString());
        // Bounds that changed the typed number show the value they leave, the one planned.
        if (QString::fromStdString(m_rules.text()) != text)
            showText();
        raiseChange(due);
        update();
    });
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        if (m_rules.finishTyping())
            showText();
    });
}

void FloatSpinEdit::showText()
{
    // setText does not count as typing: textEdited fires only for the user's edits.
    lineEdit()->setText(QString::fromStdString(m_rules.text()));
    update();
}

void FloatSpinEdit::raiseChange(bool due)
{
    if (due && m_onChange)
        RunGuarded(m_onChange);
}

void FloatSpinEdit::setValue(double value) { changeRules(m_rules.setValue(value)); }

void FloatSpinEdit::setMinValue(double value) { changeRules(m_rules.setMinValue(value)); }

void FloatSpinEdit::setMaxValue(double value) { changeRules(m_rules.setMaxValue(value)); }

void FloatSpinEdit::changeRules(bool due)
{
    // Compared with the box itself: typed text the rules have since rewritten must not stay.
    if (lineEdit()->text() != QString::fromStdString(m_rules.text()) || due)
        showText();
    raiseChange(due);
}

void FloatSpinEdit::stepBy(int steps)
{
    if (!m_rules.canStep(steps))
        return;
    const bool due = m_rules.step(steps);
    showText();
    lineEdit()->selectAll();
    raiseChange(due);
}

QAbstractSpinBox::StepEnabled FloatSpinEdit::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (m_rules.canStep(1))
        enabled |= StepUpEnabled;
    if (m_rules.canStep(-1))
        enabled |= StepDownEnabled;
    return enabled;
}

void FloatSpinEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusInEvent(event);
    // A click places the cursor after focus arrives, so select once the press is through.
    QTimer::singleShot(0, lineEdit(), &QLineEdit::selectAll);
    lineEdit()->selectAll();
}

void FloatSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // Only the arrows step; page keys would step ten at a time.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    // An arrow at a bound steps nowhere, but the box then shows the value it holds.
    if ((event->key() == Qt::Key_Up && !m_rules.canStep(1))
        || (event->key() == Qt::Key_Down && !m_rules.canStep(-1))) {
        if (m_rules.finishTyping())
            showText();
    }
    QAbstractSpinBox::keyPressEvent(event);
}

} // namespace splitmere
