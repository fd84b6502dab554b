// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/leaveoutdialog.h"

#include "core/fs/exclusion.h"
#include "ui/bytestext.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace splitmere {

// Lets the user edit a list of patterns as plain text and hands the edited list back. The
// constructor keeps the given byte strings and shows each as a line of the editor. Reading back
// goes line by line, puts the kept bytes in place of text that still matches, and leaves the final
// parsing to PatternLines(). The kept list is not touched by editing, so patterns() can be called
// repeatedly and follows the editor's current text.
LeaveOutDialog::LeaveOutDialog(std::vector<std::string> patterns, QWidget* parent)
    : QDialog(parent)
    , m_given(std::move(patterns))
    , m_editor(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("LeaveOutDialog"));
    setWindowTitle(QStringLiteral("Leave out"));
    auto* note = new QLabel(QStringLiteral("One pattern a line. *.tmp leaves out a name at any "
                                           "depth, /photos/raw a path from the source folder; ** "
                                           "crosses folders, and a trailing / takes folders only."),
        this);
    note->setWordWrap(true);
    QStringList lines;
    for (const std::string& pattern : m_given)
        lines << FromBytes(pattern);
    m_editor->setPlainText(lines.join(QLatin1Char('\n')));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel only closes the dialog and does not restore the text, so the caller has to check how
    // the dialog ended before using patterns().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(m_editor);
    layout->addWidget(buttons);
    resize(420, 300);
}

std::vector<std::string> LeaveOutDialog::patterns() const
{
    std::string text;
    for (const QString& line : m_editor->toPlainText().split(QLatin1Char('\n'))) {
        // A name that is not UTF-8 shows with replacement characters; unchanged, it keeps its
        // bytes.
        std::string bytes = line.toStdString();
        // Matching goes by the shown text and not by position, so a line that was moved still gets
        // its bytes back.
        for (const std::string& given : m_given)
            if (FromBytes(given) == line)
                bytes = given;
        text.append(bytes).push_back('\n');
    }
    return PatternLines(text);
}

} // namespace splitmere
