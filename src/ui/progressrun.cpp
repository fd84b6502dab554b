// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/progressrun.h"

#include "core/jobs/splitsession.h"
#include "core/text/figuretext.h"
#include "ui/bytestext.h"

#include <QPushButton>
#include <algorithm>
#include <optional>

namespace splitmere {

// Provides the frame for long jobs: a thread started with the object, a reusable dialog and a
// polling timer. A subclass hands over its worker with adopt(), calls begin() before queuing a job
// and end() when the worker reports back. Cancelling raises an atomic flag and leaves the thread
// ready for another job, whereas stop() also ends the thread, which nothing here starts again.
ProgressRun::ProgressRun(
    std::string decimalSeparator, QString title, QString dialogName, QWidget* window)
    : QObject(window)
    , m_decimalSeparator(std::move(decimalSeparator))
    , m_title(std::move(title))
    , m_dialogName(std::move(dialogName))
    , m_window(window)
{
    m_thread.setObjectName(m_dialogName);
    m_thread.start();
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // After a cancel the polls leave the dialog alone, so the cancelling notice is not
        // overwritten with figures.
        if (m_progress && !m_cancel)
            showProgress();
    });
}

ProgressRun::~ProgressRun() { stop(); }

void ProgressRun::adopt(QObject* worker)
{
    worker->moveToThread(&m_thread);
    // The worker is deleted through its own thread: Qt still carries out deferred deletions once
    // finished() has been emitted.
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
}

void ProgressRun::begin()
{
    // A flag left up by an earlier cancel would stop the new job too, so begin() has to come
    // before the job is queued.
    m_cancel = false;
    m_running = true;
    if (!m_progress) {
        m_progress = new CopyProgressDialog(m_window);
        m_progress->setObjectName(m_dialogName);
        m_progress->setWindowTitle(m_title);
        connect(m_progress, &CopyProgressDialog::canceled, this, &ProgressRun::cancel);
    }
    m_progress->cancelButton()->setEnabled(true);
    m_progress->show();
    // The clock must run before the first showProgress(), because showFigures() computes the time
    // left from it.
    m_clock.start();
    showProgress();
    m_timer.start();
}

bool ProgressRun::end()
{
    m_timer.stop();
    m_running = false;
    if (m_progress)
        m_progress->hide();
    return !m_stopped;
}

void ProgressRun::cancel()
{
    m_cancel = true;
    if (m_progress && m_running)
        m_progress->showCancelling();
}

void ProgressRun::stop()
{
    // Nothing is half-written by stopping: the copy renames a file into place only when it is
    // whole, and a verify only reads.
    m_stopped = true;
    m_timer.stop();
    // Raised before the wait: quit() takes effect only when the worker's current call returns, and
    // wait() blocks until then. A second stop(), as from the base destructor, finds the thread
    // already ended.
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
    if (m_progress)
        m_progress->hide();
}

void ProgressRun::showFigures(const QString& verb, std::int64_t done, std::int64_t total,
    std::int64_t files, const std::string& path)
{
    QString left = QStringLiteral("estimating");
    if (const std::optional<double> secondsLeft
        = CopySecondsLeft(static_cast<double>(m_clock.elapsed()) / 1000.0, done, total)) {
        left = FromBytes(MinutesText(*secondsLeft));
    }
    // The bar counts in thousandths: 300 of 1200 bytes gives 300 * 1000 / 1200 = 250. A total of 0
    // is taken as 1 to avoid dividing by zero, and the value is capped at 1000.
    m_progress->showProgress(QStringLiteral("%1 %2 of %3")
                                 .arg(verb, FromBytes(FormatSize(done, m_decimalSeparator)),
                                     FromBytes(FormatSize(total, m_decimalSeparator))),
        files, FromBytes(path), left,
        static_cast<int>(
            std::min<std::int64_t>(1000, done * 1000 / std::max<std::int64_t>(total, 1))));
}

} // namespace splitmere
