// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/sizes.h"

#include <QDialog>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace splitmere {

/// Plan → Sizes of the volumes: a list of sizes in turn ("2GB,25GB"), the last repeating; empty
/// gives every volume the split size. OK takes only a list that reads and goes with the target
/// medium chosen; what is wrong is said below the line as it is typed.
class VolumeSizesDialog : public QDialog
{
    Q_OBJECT
public:
    VolumeSizesDialog(
        const std::vector<VolumeSize>& current, MediumKind medium, QWidget* parent = nullptr);

    /// The list as typed, when it reads.
    std::vector<VolumeSize> sizes() const;
    QLineEdit* sizesEdit() const { return m_edit; }
    QLabel* problemLabel() const { return m_problem; }
    QPushButton* okButton() const { return m_ok; }

private:
    void textChanged();

    MediumKind m_medium;
    QLineEdit* m_edit;
    QLabel* m_problem;
    QPushButton* m_ok = nullptr;
};

} // namespace splitmere
