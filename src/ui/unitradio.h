// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRadioButton>
#include <functional>

namespace splitmere {

/// A radio button with the unit radios' own rules: at most one checked among its sibling
/// UnitRadios, onChange on every change of checked state and only then, synchronously (the
/// unchecked sibling's first), unchecking the checked one leaves none checked, and taking the
/// focus by Tab or click checks it. Use setChecked of this class, not QAbstractButton's.
class UnitRadio : public QRadioButton
{
    Q_OBJECT
public:
    explicit UnitRadio(const QString& text, QWidget* parent = nullptr);

    /// A change made here runs this button's onChange unguarded, so its errors reach the caller;
    /// a sibling unchecked on the way runs its own onChange guarded.
    void setChecked(bool checked);
    void setOnChange(std::function<void()> handler) { m_onChange = std::move(handler); }

protected:
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void checkByUser();

    std::function<void()> m_onChange;
};

} // namespace splitmere
