// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace splitmere {

// Puts the program's questions to the user through Qt's stock dialogs and hands back plain
// answers. Each modal call blocks in exec() or a static Qt function until the user answers, so
// callers read the result straight from the return value. Only the folder chooser carries an
// answer over to the next call: the folder it stored decides where the next dialog opens. The two
// makeBox functions build a box without running it, and their caller must delete it.
QString ErrorReportText(const QString& message)
{
    QString first = message;
    // "Disk full" becomes "Disk full."; an empty message stays empty rather than turning into a
    // lone full stop.
    if (!first.isEmpty() && !first.endsWith(u'.'))
        first += u'.';
    return first
        + QStringLiteral(
            "\n\nPress Ok to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

QString ChosenFolderPath(const QString& path)
{
    QString folder = path;
    // The size test keeps the root: "/data//" becomes "/data", while "//" stops at "/".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QtFolderChooser::QtFolderChooser(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("SelectDirectoryDialog1"));
}

bool QtFolderChooser::execute()
{
    QFileDialog dialog(m_window, QStringLiteral("Select Directory"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_fileName.isEmpty()) {
        // Opens beside the last folder with that folder selected.
        const QFileInfo last(m_fileName);
        // For "/data/photos" this opens "/data" and selects "photos"; for "/" the file name is
        // empty and nothing is selected.
        dialog.setDirectory(last.absolutePath());
        if (!last.fileName().isEmpty())
            dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    m_fileName = ChosenFolderPath(chosen.first());
    return true;
}

QString QtSaveFileChooser::choose(
    const QString& caption, const QStringList& filters, QString* filter)
{
    // Qt expects the filters in one string separated by ";;". Cancelling returns an empty string.
    return QFileDialog::getSaveFileName(
        m_window, caption, QString(), filters.join(QStringLiteral(";;")), filter);
}

std::optional<QString> QtTextQuestion::ask(const QString& question, const QString& initial)
{
    bool ok = false;
    const QString text = QInputDialog::getText(
        m_window, QApplication::applicationName(), question, QLineEdit::Normal, initial, &ok);
    // The flag, not the text, tells cancelling from an empty line the user accepted.
    if (!ok)
        return std::nullopt;
    return text;
}

bool QtFolderOpener::open(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QMessageBox* QtMessageWindow::makeBox(const QString& text, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text,
        QMessageBox::NoButton, parent);
    box->setDefaultButton(box->addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole));
    return box;
}

void QtMessageWindow::show(const QString& text)
{
    QMessageBox* box = makeBox(text, m_window);
    box->exec();
    delete box;
}

bool QtConfirmation::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
        QMessageBox::NoButton, m_window);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    box.setDefaultButton(box.addButton(QStringLiteral("&No"), QMessageBox::NoRole));
    box.exec();
    // Comparing with the Yes button makes every other way of closing the box count as No.
    return box.clickedButton() == yes;
}

QMessageBox* QtErrorReport::makeBox(const QString& text, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), text,
        QMessageBox::NoButton, parent);
    QPushButton* ok = box->addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    // As the box's only reject button, Cancel is also what Escape presses, although Return presses
    // OK.
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    return box;
}

ErrorReport::Answer QtErrorReport::show(const QString& text)
{
    QMessageBox* box = makeBox(text, QApplication::activeWindow());
    box->exec();
    // The role is read before the box is deleted, since its buttons go with it.
    const bool ok = box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
    delete box;
    return ok ? Answer::Ok : Answer::Cancel;
}

} // namespace splitmere
