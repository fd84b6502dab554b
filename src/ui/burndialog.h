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
class QLineEdit;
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

/// Picks a disc image file to burn or to check a disc against.
class ImageChooser
{
public:
    virtual ~ImageChooser() = default;
    /// Empty when none was chosen.
    virtual QString chooseImage() = 0;
};

/// What the burn dialog talks through; null members are replaced by libburn's drives, a Qt
/// question and a Qt file chooser, an empty sourceFor by the plan's own volumes.
struct BurnServices
{
    DriveFinder* drives = nullptr;
    Confirmation* confirmation = nullptr;
    std::function<VolumeSource(int volume)> sourceFor;
    ImageChooser* images = nullptr;
};

/// File ▸ Burn discs: a drive, the plan's volumes (or an image) to burn, then one disc each,
/// written and read back on a thread of its own with its progress, Cancel and the question for
/// the next disc; or a check of the disc in the drive.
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
    /// An image file to burn as it is in place of the volumes, or to check the disc against.
    QLineEdit* imageEdit() const { return m_image; }
    QPushButton* imageButton() const { return m_chooseImage; }
    QPushButton* checkButton() const { return m_check; }
    QPushButton* burnButton() const { return m_burn; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* statusLabel() const { return m_status; }
    QPlainTextEdit* results() const { return m_results; }
    bool scanning() const { return m_scanThread != nullptr; }
    bool burning() const { return m_burnThread != nullptr; }

    /// Burns the image, or else the checked volumes, onto the drive the box names.
    void startBurn();
    /// Reads the disc in the drive back and checks it against the image when one is given.
    void startCheck();

signals:
    /// The drive list is filled.
    void drivesFound();
    /// The burns, or a check of a disc, have ended, told in results().
    void burnsFinished();

public slots:
    /// While burning, cancels the burn and stays open to tell how it ended.
    void reject() override;

private:
    bool insertBlankDisc(int volume, int volumeCount) override;
    void scanDrives();
    void drivesScanned();
    void burnsDone();
    void checkDone();
    void chooseImage();
    /// Locks the choices while a burn or a check runs.
    void lockChoices(bool locked);
    void showProgress();
    void showMedium();

    std::shared_ptr<const Plan> m_plan;
    DriveFinder* m_finder;
    std::unique_ptr<DriveFinder> m_ownFinder;
    Confirmation* m_confirmation;
    std::unique_ptr<Confirmation> m_ownConfirmation;
    ImageChooser* m_images;
    std::unique_ptr<ImageChooser> m_ownImages;
    std::function<VolumeSource(int volume)> m_sourceFor;
    std::string m_separator;
    int m_volumeCount = 0;

    QComboBox* m_drives = nullptr;
    QPushButton* m_rescan = nullptr;
    QLabel* m_medium = nullptr;
    QListWidget* m_volumes = nullptr;
    QLineEdit* m_image = nullptr;
    QPushButton* m_chooseImage = nullptr;
    QPushButton* m_check = nullptr;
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
    std::string m_burnedImage; // empty: the volumes were burned
    DiscCheck m_checked;
    bool m_checking = false;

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
