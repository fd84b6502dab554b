// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class QMessageBox;
class QWidget;

namespace splitmere {

/// The one folder chooser both buttons share: it keeps the folder last chosen with either.
class FolderChooser
{
public:
    virtual ~FolderChooser() = default;
    /// Modal; returns whether a folder was chosen. fileName() keeps its value on cancel.
    virtual bool execute() = 0;
    virtual QString fileName() const = 0;
    /// Takes a folder as though the user had just chosen it (a folder given on the command line).
    virtual void setFileName(const QString& folder) = 0;
};

/// A modal note with one "&OK" button.
class MessageWindow
{
public:
    virtual ~MessageWindow() = default;
    virtual void show(const QString& text) = 0;
};

/// A modal question with "&Yes" and "&No"; No is the default.
class Confirmation
{
public:
    virtual ~Confirmation() = default;
    virtual bool confirm(const QString& text) = 0;
};

/// Where to save a file: the path chosen and the filter it was chosen with; empty when cancelled.
class SaveFileChooser
{
public:
    virtual ~SaveFileChooser() = default;
    virtual QString choose(const QString& caption, const QStringList& filters, QString* filter) = 0;
};

/// A modal question answered with a line of text; nullopt when cancelled.
class TextQuestion
{
public:
    virtual ~TextQuestion() = default;
    virtual std::optional<QString> ask(const QString& question, const QString& initial) = 0;
};

/// Opens a folder in the desktop's file manager, through the desktop's own handler.
class FolderOpener
{
public:
    virtual ~FolderOpener() = default;
    virtual bool open(const QString& folder) = 0;
};

/// The report of an error that escaped a handler; the answer decides whether the program goes on.
class ErrorReport
{
public:
    enum class Answer { Ok, Cancel };
    virtual ~ErrorReport() = default;
    virtual Answer show(const QString& text) = 0;
};

/// The report's text: the message (with a full stop added when missing), an empty line and the
/// two instructions.
QString ErrorReportText(const QString& message);

/// A chosen folder's path as the chooser hands it on: no '/' at the end except for "/" itself.
QString ChosenFolderPath(const QString& path);

class QtFolderChooser : public QObject, public FolderChooser
{
    Q_OBJECT
public:
    explicit QtFolderChooser(QWidget* window);
    bool execute() override;
    QString fileName() const override { return m_fileName; }
    void setFileName(const QString& folder) override { m_fileName = folder; }

private:
    QWidget* m_window;
    QString m_fileName;
};

class QtMessageWindow : public MessageWindow
{
public:
    explicit QtMessageWindow(QWidget* window)
        : m_window(window)
    {
    }
    void show(const QString& text) override;
    /// The configured box, not yet shown.
    static QMessageBox* makeBox(const QString& text, QWidget* parent);

private:
    QWidget* m_window;
};

class QtConfirmation : public Confirmation
{
public:
    explicit QtConfirmation(QWidget* window)
        : m_window(window)
    {
    }
    bool confirm(const QString& text) override;

private:
    QWidget* m_window;
};

class QtSaveFileChooser : public SaveFileChooser
{
public:
    explicit QtSaveFileChooser(QWidget* window)
        : m_window(window)
    {
    }
    QString choose(const QString& caption, const QStringList& filters, QString* filter) override;

private:
    QWidget* m_window;
};

class QtTextQuestion : public TextQuestion
{
public:
    explicit QtTextQuestion(QWidget* window)
        : m_window(window)
    {
    }
    std::optional<QString> ask(const QString& question, const QString& initial) override;

private:
    QWidget* m_window;
};

class QtFolderOpener : public FolderOpener
{
public:
    bool open(const QString& folder) override;
};

class QtErrorReport : public ErrorReport
{
public:
    Answer show(const QString& text) override;
    /// The configured box, not yet shown.
    static QMessageBox* makeBox(const QString& text, QWidget* parent);
};

} // namespace splitmere
