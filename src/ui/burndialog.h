// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/disc/burnvolumes.h"
#include "core/disc/drive.h"

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

namespace splitmere {

class Confirmation;

/// Where the drives come from: called on a thread of its own, since a scan takes seconds.
class DriveFinder
{
public:
    virtual ~DriveFinder() = default;
    virtual DriveScan scan() = 0;
};

/// The drives libburn finds.
class LibburnDriveFinder : public DriveFinder
{
public:
    DriveScan scan() override { return ScanDrives(); }
};

/// What the burn dialog talks through; null members are replaced by libburn's drives and a Qt
/// question, an empty sourceFor by the plan's own volumes.
struct BurnServices
{
    DriveFinder* drives = nullptr;
    Confirmation* confirmation = nullptr;
    std::function<VolumeSource(int volume)> sourceFor;
};

/// File ▸ Burn discs: a drive, the plan's volumes to burn, then one disc each, written and read
/// back on a thread of its own with its progress, Cancel and the question for the next disc.
class BurnDialog : public QDialog, private DiscSwap
{
    Q_OBJECT
public:
    BurnDialog(std::shared_ptr<const Plan> plan, BurnServices services,
        std::string decimalSeparator, QWidget* parent = nullptr);
    ~BurnDialog() override;

    QComboBox* driveBox() const { return m_drives; }
    QLabel* mediumLabel() const { return m_medium; }
    QListWidget* volumeList() const { return m_volumes; }
    QPushButton* burnButton() const { return m_burn; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* statusLabel() const { return m_status; }
    QPlainTextEdit* results() const { return m_results; }
    bool scanning() const { return m_scanThread != nullptr; }
    bool burning() const { return m_burnThread != nullptr; }

    /// Burns the checked volumes onto the drive the box names.
    void startBurn();

signals:
    /// The drive list is filled.
    void drivesFound();
    /// The burns have ended, each told in results().
    void burnsFinished();

public slots:
    /// While burning, cancels the burn and stays open to tell how it ended.
    void reject() override;

private:
    bool insertBlankDisc(int volume, int volumeCount) override;
    void scanDrives();
    void drivesScanned();
    void burnsDone();
    void showProgress();
    void showMedium();

    std::shared_ptr<const Plan> m_plan;
    DriveFinder* m_finder;
    std::unique_ptr<DriveFinder> m_ownFinder;
    Confirmation* m_confirmation;
    std::unique_ptr<Confirmation> m_ownConfirmation;
    std::function<VolumeSource(int volume)> m_sourceFor;
    std::string m_separator;
    int m_volumeCount = 0;

    QComboBox* m_drives = nullptr;
    QPushButton* m_rescan = nullptr;
    QLabel* m_medium = nullptr;
    QListWidget* m_volumes = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPlainTextEdit* m_results = nullptr;
    QPushButton* m_burn = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QTimer* m_poll = nullptr;

    // Written by the thread, read once its finished() has arrived.
    QThread* m_scanThread = nullptr;
    DriveScan m_scan;
    QThread* m_burnThread = nullptr;
    std::vector<VolumeBurn> m_burns;

    BurnLive m_live;
    std::atomic<bool> m_cancel { false };
    BurnPhase m_shownPhase = BurnPhase::Done;
    QElapsedTimer m_phaseClock;

    // The question for the next disc, asked on the window's thread while the burn's thread waits.
    std::mutex m_answerMutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;
};

} // namespace splitmere
