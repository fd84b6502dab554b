// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/verifyrun.h"

#include "core/jobs/runs.h"
#include "core/text/verifytext.h"
#include "ui/allocationtablemodel.h"
#include "ui/bytestext.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace splitmere {

namespace {

    /// One line per bad file, as many as a tooltip can show.
    QString FindingsText(const VolumeVerdict& volume)
    {
        constexpr std::size_t Shown = 20;
        QStringList lines;
        for (std::size_t i = 0; i < std::min(Shown, volume.findings.size()); ++i) {
            lines << FromBytes(FindingText(volume, volume.findings[i]));
        }
        // 23 findings give 20 lines and "... and 3 more"; exactly 20 give no such line.
        if (volume.findings.size() > Shown)
            lines << QStringLiteral("... and %1 more").arg(volume.findings.size() - Shown);
        return lines.join(QLatin1Char('\n'));
    }

} // namespace

// Emits verified on success and on failure alike. An exception is carried in the signal, as it
// must not escape into Qt's event loop; the report is then empty but not null.
void VerifyWorker::verify(const QByteArray& destination, const std::vector<int>& volumes)
{
    auto report = std::make_shared<VerifyReport>();
    std::exception_ptr error;
    try {
        *report = RunVerify(destination.toStdString(), volumes, m_live, m_cancel);
    } catch (...) {
        error = std::current_exception();
    }
    emit verified(report, error);
}

// Puts each volume's verdict on its rows and returns the volumes that no row could show. The
// returned pointers lead into report, which has to outlive them.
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
        // Row 0 and rows past the table's end take no result. A volume whose rows are all passed
        // over here is never marked as shown, so it is among those returned.
        if (verdict == verdicts.end() || skip.count(row.row) || row.row <= 0 || row.row >= rowCount)
            continue;
        model.setResult(row.row, VerdictText(*verdict->second), FindingsText(*verdict->second),
            !verdict->second->verified());
        shown.insert(row.folder);
    }
    std::vector<const VolumeVerdict*> unshown;
    for (const VolumeVerdict& volume : report.volumes)
        if (!shown.count(volume.volume))
            unshown.push_back(&volume);
    return unshown;
}

VerifyRun::VerifyRun(std::string decimalSeparator, QWidget* window)
    : ProgressRun(std::move(decimalSeparator), QStringLiteral("Verifying — Splitmere"),
        QStringLiteral("VerifyProgress"), window)
{
    // Qt has to know both types to carry them in a queued signal between threads.
    qRegisterMetaType<std::shared_ptr<const VerifyReport>>();
    qRegisterMetaType<std::exception_ptr>();
    m_worker = new VerifyWorker(&m_cancel, &m_live);
    adopt(m_worker);
    connect(m_worker, &VerifyWorker::verified, this, &VerifyRun::workerFinished);
}

// Stopped here, not left to the base class: the worker holds pointers to m_cancel and m_live, and
// a derived class's own members are gone before the base destructor runs.
VerifyRun::~VerifyRun() { stop(); }

void VerifyRun::start(const std::string& destination, const std::vector<int>& volumes)
{
    // Cleared before begin, so that the progress display does not open on the figures of the
    // previous run.
    for (auto* figure :
        { &m_live.bytesDone, &m_live.filesDone, &m_live.bytesTotal, &m_live.filesTotal })
        figure->store(0);
    {
        std::lock_guard lock(m_live.pathMutex);
        m_live.currentPath.clear();
    }
    begin();
    // Queued, so start returns without waiting for the check. The lambda owns copies of folder and
    // volumes because the caller's may be gone when it runs.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, folder = QByteArray::fromStdString(destination), volumes] {
            worker->verify(folder, volumes);
        },
        Qt::QueuedConnection);
}

void VerifyRun::showProgress()
{
    std::string path;
    {
        // Held only for the copy, so the worker does not wait on its path while the window is
        // drawn.
        std::lock_guard lock(m_live.pathMutex);
        path = m_live.currentPath;
    }
    // Each figure is read whole, but they may come from slightly different moments, which is
    // enough for a display.
    showFigures(QStringLiteral("Read"), m_live.bytesDone.load(std::memory_order_relaxed),
        m_live.bytesTotal.load(std::memory_order_relaxed),
        m_live.filesDone.load(std::memory_order_relaxed), path);
}

void VerifyRun::workerFinished(std::shared_ptr<const VerifyReport> report, std::exception_ptr error)
{
    // The result goes on only if end() agrees; otherwise report and error are dropped without a
    // signal.
    if (end())
        emit finished(std::move(report), error);
}

} // namespace splitmere
