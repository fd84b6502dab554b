// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/medium/medium.h"

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLabel;

namespace splitmere {

/// What the user picked for the plan's target: a medium and, for the file systems that have
/// one to choose, the allocation unit (0: the medium's usual unit).
struct MediumChoice
{
    MediumKind kind = MediumKind::PlainSize;
    std::int64_t clusterBytes = 0;

    bool operator==(const MediumChoice&) const = default;
};

/// Plan → Target medium: the choices by title and the allocation unit where the user can pick it.
class TargetMediumDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TargetMediumDialog(MediumChoice current, QWidget* parent = nullptr);

    MediumChoice choice() const;
    QComboBox* mediumBox() const { return m_medium; }
    QComboBox* unitBox() const { return m_unit; }
    QLabel* note() const { return m_note; }

    /// True for the choices whose allocation unit the user may set.
    static bool unitChoosable(MediumKind kind);

private:
    void mediumChanged();

    QComboBox* m_medium;
    QComboBox* m_unit;
    QLabel* m_note;
};

} // namespace splitmere
