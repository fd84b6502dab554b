// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/controls/floatspinrules.h"

#include <QAbstractSpinBox>
#include <functional>

namespace splitmere {

/// A spin box holding a double by FloatSpinRules: unlike QDoubleSpinBox it can hold a value above
/// its maximum while the bounds are open. It shows the value it holds, the one planned with.
/// onChange runs synchronously, guarded by the error report.
class FloatSpinEdit : public QAbstractSpinBox
{
    Q_OBJECT
public:
    explicit FloatSpinEdit(FloatSpinRules rules, QWidget* parent = nullptr);

    double value() const { return m_rules.value(); }
    double minValue() const { return m_rules.minValue(); }
    double maxValue() const { return m_rules.maxValue(); }
    void setValue(double value);
    void setMinValue(double value);
    void setMaxValue(double value);
    const FloatSpinRules& rules() const { return m_rules; }

    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showText();
    /// Shows what a change of the rules left and raises the change event when due.
    void changeRules(bool due);
    void raiseChange(bool due);

    FloatSpinRules m_rules;
    std::function<void()> m_onChange;
};

} // namespace splitmere
