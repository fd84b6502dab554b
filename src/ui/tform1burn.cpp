// SPDX-License-Identifier: GPL-3.0-or-later
// File ▸ Burn discs, opened on the plan the window shows.
#include "ui/allocationtablemodel.h"
#include "ui/burndialog.h"
#include "ui/tform1.h"

namespace splitmere {

void TForm1::burnDiscs()
{
    if (busy())
        return;
    BurnServices services;
    services.confirmation = m_confirmation;
    auto* dialog = new BurnDialog(
        m_tableModel->sharedPlan(), services, m_session->settings().decimalSeparator, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace splitmere
