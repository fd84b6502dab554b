// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;

namespace splitmere {

/// Help → About: the program's icon, name and version, the credit line's name and the licence.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    /// creditName is the window's credit line (Label9), so the two cannot drift apart.
    explicit AboutDialog(const QString& creditName, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* creditLabel() const { return m_credit; }
    QLabel* licenceLabel() const { return m_licence; }

private:
    QLabel* m_name;
    QLabel* m_version;
    QLabel* m_credit;
    QLabel* m_licence;
};

} // namespace splitmere
