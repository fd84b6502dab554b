// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/volume/verify.h"
#include "ui/progressrun.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace splitmere {

class AllocationTableModel;

/// Reads a destination's volumes back on the thread it lives in; one queued verified() at the end.
class VerifyWorker : public QObject
{
    Q_OBJECT
public:
    VerifyWorker(const std::atomic<bool>* cancel, VerifyLive* live)
        : m_cancel(cancel)
        , m_live(live)
    {
    }

public slots:
    /// Every volume, or only those given.
    void verify(const QByteArray& destination, const std::vector<int>& volumes);

signals:
    void verified(std::shared_ptr<const splitmere::VerifyReport> report, std::exception_ptr error);

private:
    const std::atomic<bool>* m_cancel;
    VerifyLive* m_live;
};

/// Writes each volume's verdict into the result cell of the rows planned into it, with the bad
/// files in the cell's tooltip; rows in skip keep their cell. Returns the volumes no row shows.
std::vector<const VolumeVerdict*> ShowVolumeResults(AllocationTableModel& model,
    const std::vector<CopyRow>& rows, const VerifyReport& report, const std::set<int>& skip = {});

/// The window's verify, one at a time on a thread of its own, with a progress dialog and Cancel.
class VerifyRun : public ProgressRun
{
    Q_OBJECT
public:
    VerifyRun(std::string decimalSeparator, QWidget* window);
    ~VerifyRun() override;

    void start(const std::string& destination, const std::vector<int>& volumes = {});

signals:
    /// The volumes were read back, or the verify was cancelled or stopped at error.
    void finished(std::shared_ptr<const splitmere::VerifyReport> report, std::exception_ptr error);

private:
    void showProgress() override;
    void workerFinished(std::shared_ptr<const VerifyReport> report, std::exception_ptr error);

    VerifyWorker* m_worker = nullptr;
    VerifyLive m_live;
};

} // namespace splitmere

Q_DECLARE_METATYPE(std::shared_ptr<const splitmere::VerifyReport>)
