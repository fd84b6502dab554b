// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace splitmere {

/// Plan ▸ Leave out...: the patterns of what the survey passes over, one a line.
class LeaveOutDialog : public QDialog
{
    Q_OBJECT
public:
    LeaveOutDialog(std::vector<std::string> patterns, QWidget* parent = nullptr);

    /// The lines as edited, blank and '#' lines skipped; a line left as it was keeps its bytes,
    /// which need not be UTF-8.
    std::vector<std::string> patterns() const;
    QPlainTextEdit* editor() const { return m_editor; }

private:
    std::vector<std::string> m_given;
    QPlainTextEdit* m_editor;
};

} // namespace splitmere
