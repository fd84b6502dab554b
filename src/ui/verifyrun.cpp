#include "ui/verifyrun.h"

#include "core/pipeline/splitsession.h"
#include "core/survey/sizetext.h"
#include "ui/allocationtablemodel.h"

#include <QPushButton>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace splitmere {

namespace {

    QString FromBytes(const std::string& text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    /// One line per bad file, as many as a tooltip can show.
    QString FindingsText(const VolumeVerdict& volume)
    {
        constexpr std::size_t Shown = 20;
        QStringList lines;
        for (std::size_t i = 0; i < std::min(Shown, volume.findings.size()); ++i) {
            const FileFinding& finding = volume.findings[i];
            std::string line
                = volume.folder + "/" + finding.path + ": " + FileFaultText(finding.fault);
            if (!finding.detail.empty())
                line += " (" + finding.detail + ")";
            lines << FromBytes(line);
        }
        if (volume.findings.size() > Shown)
            lines << QStringLiteral("... and %1 more").arg(volume.findings.size() - Shown);
        return lines.join(QLatin1Char('\n'));
    }

} // namespace

void VerifyWorker::verify(const QByteArray& destination)
{
    auto report = std::make_shared<VerifyReport>();
    std::exception_ptr error;
    try {
        VerifyOptions options;
        options.cancel = m_cancel;
        options.live = m_live;
        *report = VerifyDestination(destination.toStdString(), {}, options);
    } catch (...) {
        error = std::current_exception();
    }
    emit verified(report, error);
}

std::vector<const VolumeVerdict*> ShowVolumeResults(AllocationTableModel& model,
    const std::vector<CopyRow>& rows, const VerifyReport& report, const std::set<int>& skip)
{
    std::map<std::int64_t, const VolumeVerdict*> verdicts;
    for (const VolumeVerdict& volume : report.volumes)
        verdicts[volume.volume] = &volume;
    std::set<std::int64_t> shown;
    const int rowCount = model.table().rowCount();
    for (const CopyRow& row : rows) {
        const auto verdict = verdicts.find(row.folder);
        if (verdict == verdicts.end() || skip.count(row.row) || row.row <= 0 || row.row >= rowCount)
            continue;
        model.setResult(row.row, verdict->second->resultText(), FindingsText(*verdict->second));
        shown.insert(row.folder);
    }
    std::vector<const VolumeVerdict*> unshown;
    for (const VolumeVerdict& volume : report.volumes)
        if (!shown.count(volume.volume))
            unshown.push_back(&volume);
    return unshown;
}

VerifyRun::VerifyRun(std::string decimalSeparator, QWidget* window)
    : QObject(window)
    , m_decimalSeparator(std::move(decimalSeparator))
    , m_window(window)
{
    qRegisterMetaType<std::shared_ptr<const VerifyReport>>();
    qRegisterMetaType<std::exception_ptr>();
    m_worker = new VerifyWorker(&m_cancel, &m_live);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &VerifyWorker::verified, this, &VerifyRun::workerFinished);
    m_thread.setObjectName(QStringLiteral("verify"));
    m_thread.start();
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &VerifyRun::showProgress);
}

VerifyRun::~VerifyRun() { stop(); }

void VerifyRun::start(const std::string& destination)
{
    for (auto* figure :
        { &m_live.bytesDone, &m_live.filesDone, &m_live.bytesTotal, &m_live.filesTotal })
        figure->store(0);
    {
        std::lock_guard lock(m_live.pathMutex);
        m_live.currentPath.clear();
    }
    m_cancel = false;
    m_running = true;
    if (!m_progress) {
        m_progress = new CopyProgressDialog(m_window);
        m_progress->setObjectName(QStringLiteral("VerifyProgress"));
        m_progress->setWindowTitle(QStringLiteral("Verifying — Splitmere"));
        connect(m_progress, &CopyProgressDialog::canceled, this, &VerifyRun::cancel);
    }
    m_progress->cancelButton()->setEnabled(true);
    m_progress->show();
    m_clock.start();
    showProgress();
    m_timer.start();
    QMetaObject::invokeMethod(m_worker, "verify", Qt::QueuedConnection,
        Q_ARG(QByteArray, QByteArray::fromStdString(destination)));
}

void VerifyRun::cancel()
{
    m_cancel = true;
    if (m_progress && m_running)
        m_progress->showCancelling();
}

void VerifyRun::stop()
{
    // Verifying only reads: stopping leaves nothing behind.
    m_stopped = true;
    m_timer.stop();
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
    if (m_progress)
        m_progress->hide();
}

void VerifyRun::showProgress()
{
    if (!m_progress || m_cancel)
        return;
    const std::int64_t done = m_live.bytesDone.load(std::memory_order_relaxed);
    const std::int64_t total = m_live.bytesTotal.load(std::memory_order_relaxed);
    std::string path;
    {
        std::lock_guard lock(m_live.pathMutex);
        path = m_live.currentPath;
    }
    QString left = QStringLiteral("estimating");
    if (const std::optional<double> secondsLeft
        = CopySecondsLeft(static_cast<double>(m_clock.elapsed()) / 1000.0, done, total)) {
        const auto seconds = static_cast<qint64>(*secondsLeft);
        left = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    m_progress->showProgress(QStringLiteral("Read %1 of %2")
                                 .arg(FromBytes(FormatSize(done, m_decimalSeparator)),
                                     FromBytes(FormatSize(total, m_decimalSeparator))),
        m_live.filesDone.load(std::memory_order_relaxed), FromBytes(path), left,
        static_cast<int>(
            std::min<std::int64_t>(1000, done * 1000 / std::max<std::int64_t>(total, 1))));
}

void VerifyRun::workerFinished(std::shared_ptr<const VerifyReport> report, std::exception_ptr error)
{
    m_timer.stop();
    m_running = false;
    if (m_progress)
        m_progress->hide();
    if (!m_stopped)
        emit finished(std::move(report), error);
}

} // namespace splitmere
