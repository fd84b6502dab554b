// SPDX-License-Identifier: GPL-3.0-or-later
// Leaving entries out: the patterns' dialog, the table's context menu, and the walk they ask for.
#include "ui/application.h"
#include "ui/leaveoutdialog.h"
#include "ui/leaveoutmenu.h"
#include "ui/tform1.h"

#include <QLineEdit>
#include <QTableView>

#include <algorithm>

namespace splitmere {

void TForm1::setLeftOutPatterns(std::vector<std::string> patterns)
{
    if (patterns == m_leftOutPatterns)
        return;
    m_leftOutPatterns = std::move(patterns);
    // The listing holds only what the walk kept: other patterns need another walk.
    if (!working() && !m_surveyedRoot.empty())
        surveyFolder(Edit1->text());
}

void TForm1::chooseLeftOut()
{
    LeaveOutDialog dialog(m_leftOutPatterns, this);
    if (dialog.exec() == QDialog::Accepted)
        setLeftOutPatterns(dialog.patterns());
}

void TForm1::addLeaveOutMenu()
{
    m_leaveOutMenu = new LeaveOutMenu(
        StringGrid1, [this]() -> const Plan& { return m_tableModel->plan(); },
        [this] { return !busy(); });
    connect(m_leaveOutMenu, &LeaveOutMenu::leaveOutRequested, this, [this](const QByteArray& p) {
        const std::string pattern = p.toStdString();
        if (busy()
            || std::find(m_leftOutPatterns.begin(), m_leftOutPatterns.end(), pattern)
                != m_leftOutPatterns.end())
            return;
        std::vector<std::string> patterns = m_leftOutPatterns;
        patterns.push_back(pattern);
        RunGuarded([&] { setLeftOutPatterns(std::move(patterns)); });
    });
}

} // namespace splitmere
