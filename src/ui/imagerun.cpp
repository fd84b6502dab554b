// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/imagerun.h"

#include "core/text/copytext.h"
#include "ui/allocationtablemodel.h"
#include "ui/bytestext.h"
#include "ui/copyworker.h"

namespace splitmere {

// Writes disc images on a worker thread and brings the outcome back to the window. A run starts by
// clearing the shared counters and showing the dialog, then queues the write on the worker. From
// there the worker reports through signals, which reach the window's thread as queued calls, while
// the dialog reads the shared atomics on a timer. Row results go into the table model, and the end
// result is stored before the finish is announced. A text function turns that result into lines
// for the window.
void ImageWorker::write(std::shared_ptr<const ImageJob> job)
{
    std::exception_ptr error;
    std::shared_ptr<ImageRunResult> result;
    try {
        result = std::make_shared<ImageRunResult>(WriteImages(
            *job, [this](int row, const CopyOutcome& outcome) { emit rowWritten(row, outcome); },
            m_live, m_total, m_cancel));
    } catch (...) {
        // An exception must not escape into the worker thread's event loop, so it is carried to
        // the window's thread as a pointer; result then stays null.
        error = std::current_exception();
    }
    emit finished(error, result);
}

ImageRun::ImageRun(AllocationTableModel& model, std::string decimalSeparator, QWidget* window)
    : ProgressRun(std::move(decimalSeparator), QStringLiteral("Writing disc images — Splitmere"),
        QStringLiteral("ImageProgress"), window)
    , m_model(model)
{
    qRegisterMetaType<std::shared_ptr<const ImageJob>>();
    qRegisterMetaType<std::shared_ptr<const ImageRunResult>>();
    qRegisterMetaType<std::exception_ptr>();
    // The worker writes through pointers to members of this object. It gets no parent, because Qt
    // does not move an object that has one to another thread.
    m_worker = new ImageWorker(&m_cancel, &m_live, &m_totalBytes);
    adopt(m_worker);
    connect(m_worker, &ImageWorker::rowWritten, this, &ImageRun::rowDone);
    connect(m_worker, &ImageWorker::finished, this, &ImageRun::workerFinished);
}

// Waiting for ProgressRun's own destructor would be too late: m_live and m_totalBytes are
// destroyed before it runs.
ImageRun::~ImageRun() { stop(); }

void ImageRun::start(std::shared_ptr<const ImageJob> job)
{
    // The figures are cleared before begin(), which shows them at once and would otherwise display
    // those of the previous run.
    m_result.reset();
    m_live.bytesDone = 0;
    m_live.filesDone = 0;
    m_totalBytes = 0;
    begin();
    // With the worker as context the call runs in its thread; the lambda's shared pointer keeps
    // the job alive until write() returns.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, job = std::move(job)] { worker->write(job); },
        Qt::QueuedConnection);
}

void ImageRun::showProgress()
{
    showFigures(QStringLiteral("Written"), m_live.bytesDone.load(std::memory_order_relaxed),
        m_totalBytes.load(std::memory_order_relaxed),
        m_live.filesDone.load(std::memory_order_relaxed), {});
}

void ImageRun::rowDone(int row, const CopyOutcome& outcome)
{
    const AllocationTable& table = m_model.table();
    // A queued result can arrive after stop() or when the table no longer has that row. Row 0 and
    // tables of fewer than five columns are passed over too.
    if (stopped() || row <= 0 || row >= table.rowCount() || table.colCount() < 5)
        return;
    m_model.setResult(row, ResultText(outcome), FromBytes(outcome.reason), !outcome.copied());
}

void ImageRun::workerFinished(
    std::exception_ptr error, std::shared_ptr<const ImageRunResult> result)
{
    if (!end())
        return;
    // Stored before the signal goes out, so that a slot connected to finished() can already read
    // result().
    m_result = std::move(result);
    emit finished(error);
}

QString ImageEndText(const ImageRunResult& result)
{
    QStringList lines;
    if (!result.problem.empty())
        lines << FromBytes(result.problem);
    if (result.moved > 0)
        lines << QStringLiteral("%1 moved to a later image than planned, so that every image fits "
                                "the disc.")
                     .arg(result.moved == 1 ? QStringLiteral("1 group")
                                            : QStringLiteral("%1 groups").arg(result.moved));
    if (!result.indexProblem.empty())
        lines << FromBytes(result.indexProblem);
    // A stop takes precedence over failed rows: when both happened, only the stop is told.
    if (result.cancelled)
        lines << QStringLiteral("The images were stopped; write them again to finish them.");
    else if (result.anyFailed)
        lines << QStringLiteral("Some rows are on no image: their result cells say why.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace splitmere
