// SPDX-License-Identifier: GPL-3.0-or-later
// Plan > Keep hard links.
#include "ui/tform1.h"

#include "ui/application.h"

#include <QLineEdit>
#include <QMenu>

namespace splitmere {

void TForm1::addHardLinksOption(QMenu* plan)
{
    m_hardLinksAction = plan->addAction(QStringLiteral("Keep &hard links"));
    m_hardLinksAction->setCheckable(true);
    // A survey keeps the names of linked files only when asked: turning the option on after one
    // that was not asked walks the folder again.
    connect(m_hardLinksAction, &QAction::toggled, this, [this](bool on) {
        if (working() || m_surveyedRoot.empty())
            return;
        if (on && !m_surveyedHardLinks)
            surveyFolder(Edit1->text());
        else
            RunGuarded([this] { RecalculateAllocation(); });
    });
}

} // namespace splitmere
