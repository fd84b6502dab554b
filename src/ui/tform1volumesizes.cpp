// SPDX-License-Identifier: GPL-3.0-or-later
// Plan > Sizes of the volumes: a size for each volume in turn in place of the split size.
#include "ui/tform1.h"

#include "ui/application.h"
#include "ui/volumesizesdialog.h"

#include <QAction>

namespace splitmere {

void TForm1::connectVolumeSizes()
{
    connect(m_volumeSizesAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { chooseVolumeSizes(); }); });
    // Spreading evenly is over volumes of one size: choosing it gives every volume the split size
    // again, before the plan it asks for is made.
    connect(m_balanceAction, &QAction::toggled, this, [this](bool checked) {
        if (checked)
            m_volumeSizes.clear();
    });
}

void TForm1::chooseVolumeSizes()
{
    VolumeSizesDialog dialog(m_volumeSizes, m_medium.kind, this);
    if (dialog.exec() == QDialog::Accepted)
        setVolumeSizes(dialog.sizes());
}

void TForm1::setVolumeSizes(std::vector<VolumeSize> sizes)
{
    m_volumeSizes = std::move(sizes);
    // The even spread goes with a list, and its own toggle plans again.
    if (!m_volumeSizes.empty() && m_balanceAction->isChecked())
        m_balanceAction->setChecked(false);
    else if (!working() && !m_surveyedRoot.empty())
        RecalculateAllocation();
}

} // namespace splitmere
