// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/copyprogressdialog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <string>

namespace splitmere {

/// A long job of the window, one at a time on a thread of its own: a progress dialog polled about
/// ten times a second, with Cancel. Subclasses own the worker and its live figures, and call stop()
/// in their destructor so the thread has ended before those figures go.
class ProgressRun : public QObject
{
    Q_OBJECT
public:
    ProgressRun(std::string decimalSeparator, QString title, QString dialogName, QWidget* window);
    ~ProgressRun() override;

    /// What the progress dialog's Cancel does: the job stops at once.
    void cancel();
    /// Ends the job and its thread for good; nothing more is shown or reported.
    void stop();
    bool running() const { return m_running; }
    CopyProgressDialog* progress() const { return m_progress; }

protected:
    /// Moves worker to the job's thread, which deletes it when it ends.
    void adopt(QObject* worker);
    /// Shows the dialog and starts polling; the job is then running.
    void begin();
    /// Stops polling and hides the dialog; false once stop() ran, when nothing is to be reported.
    bool end();
    /// Shows the job's figures on the dialog; called by each poll while running.
    virtual void showProgress() = 0;
    /// "<verb> X of Y", the files, the path, the time left at this pace and the bar.
    void showFigures(const QString& verb, std::int64_t done, std::int64_t total, std::int64_t files,
        const std::string& path);
    bool cancelled() const { return m_cancel.load(); }
    bool stopped() const { return m_stopped; }
    const std::string& decimalSeparator() const { return m_decimalSeparator; }

    std::atomic<bool> m_cancel { false };

private:
    std::string m_decimalSeparator;
    QString m_title;
    QString m_dialogName;
    QWidget* m_window;
    QThread m_thread;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<CopyProgressDialog> m_progress;
    bool m_running = false;
    bool m_stopped = false;
};

} // namespace splitmere
