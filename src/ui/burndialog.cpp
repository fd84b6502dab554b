// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/burndialog.h"

#include "core/model/folders.h"
#include "ui/bytestext.h"
#include "ui/dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

namespace splitmere {

namespace {

    // Burns a plan's volumes or one image file, or checks the disc in a drive, with the slow work
    // kept off the window's thread. One thread scans for drives and another runs either a burn or
    // a check; each start method refuses while either pointer is set, so the two never overlap.
    // The burn thread publishes live figures that a timer polls, and leaves its outcome in plain
    // members that the window reads once finished() has arrived. Cancelling sets one atomic flag,
    // which also ends the thread's wait for the user's answer about the next disc.
    QString VolumeOfText(int volume, int volumeCount)
    {
        return FromBytes(FolderLabel(volume)) + QStringLiteral(" of ")
            + QString::number(volumeCount);
    }

    class QtImageChooser : public ImageChooser
    {
    public:
        explicit QtImageChooser(QWidget* parent)
            : m_parent(parent)
        {
        }
        // A cancelled file dialog gives a null string, which counts as empty, so the burn dialog
        // then leaves its image path as it was.
        QString chooseImage() override
        {
            return QFileDialog::getOpenFileName(m_parent, QStringLiteral("Choose a disc image"),
                QString(), QStringLiteral("Disc images (*.iso);;All files (*)"));
        }

    private:
        QWidget* m_parent;
    };

} // namespace

// Each service left null gets a default held in a unique_ptr, so the raw pointers used later are
// always set. A service passed in is not owned and has to outlive the dialog, whose scan thread
// may still be using the finder until the destructor has waited for it.
BurnDialog::BurnDialog(std::shared_ptr<const Plan> plan, BurnServices services,
    std::string decimalSeparator, QWidget* parent)
    : QDialog(parent)
    , m_plan(std::move(plan))
    , m_finder(services.drives)
    , m_confirmation(services.confirmation)
    , m_images(services.images)
    , m_sourceFor(std::move(services.sourceFor))
    , m_separator(std::move(decimalSeparator))
{
    setObjectName(QStringLiteral("BurnDialog"));
    setWindowTitle(QStringLiteral("Burn discs"));
    if (!m_finder) {
        m_ownFinder = std::make_unique<LibburnDriveFinder>();
        m_finder = m_ownFinder.get();
    }
    if (!m_confirmation) {
        m_ownConfirmation = std::make_unique<QtConfirmation>(this);
        m_confirmation = m_ownConfirmation.get();
    }
    if (!m_images) {
        m_ownImages = std::make_unique<QtImageChooser>(this);
        m_images = m_ownImages.get();
    }
    // The function holds its own share of the plan, so the plan lives as long as any copy of the
    // function does.
    if (!m_sourceFor)
        m_sourceFor = [plan = m_plan](int volume) { return BurnSourceForVolume(*plan, volume); };
    // Without a plan the count is 0: the list gets no rows, so no volume can be chosen and the
    // default source is never asked to read a null plan.
    m_volumeCount = m_plan ? static_cast<int>(m_plan->foldersUsed()) : 0;

    m_drives = new QComboBox(this);
    // A drive the scan cannot see, such as stdio:PATH, may be typed.
    m_drives->setEditable(true);
    m_drives->setMinimumContentsLength(28);
    m_rescan = new QPushButton(QStringLiteral("&Look again"), this);
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(m_drives, 1);
    driveRow->addWidget(m_rescan);
    m_medium = new QLabel(this);
    m_volumes = new QListWidget(this);
    // Row order matters: row 0 holds volume 1, and startBurn() turns a row back into a volume by
    // adding 1.
    for (int volume = 1; volume <= m_volumeCount; ++volume) {
        auto* item = new QListWidgetItem(FromBytes(FolderLabel(volume)), m_volumes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    m_image = new QLineEdit(this);
    m_image->setPlaceholderText(QStringLiteral("none: burn the volumes"));
    m_chooseImage = new QPushButton(QStringLiteral("&Image..."), this);
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(m_image, 1);
    imageRow->addWidget(m_chooseImage);
    m_progress = new QProgressBar(this);
    // Progress is in thousandths, since byte counts of a disc can be too large for the bar's int
    // range.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_results = new QPlainTextEdit(this);
    m_results->setReadOnly(true);
    // Past 1000 lines the oldest ones drop out, so a long session does not grow the text without
    // end.
    m_results->setMaximumBlockCount(1000);

    auto* form = new QFormLayout;
    auto* driveLabel = new QLabel(QStringLiteral("&Drive:"), this);
    driveLabel->setBuddy(m_drives);
    form->addRow(driveLabel, driveRow);
    form->addRow(QString(), m_medium);
    form->addRow(QStringLiteral("&Volumes:"), m_volumes);
    auto* imageLabel = new QLabel(QStringLiteral("Or an i&mage:"), this);
    imageLabel->setBuddy(m_image);
    form->addRow(imageLabel, imageRow);
    auto* buttons = new QDialogButtonBox(this);
    m_check = buttons->addButton(QStringLiteral("&Check disc"), QDialogButtonBox::ActionRole);
    m_burn = buttons->addButton(QStringLiteral("&Burn"), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_results);
    layout->addWidget(buttons);
    resize(520, 440);

    m_poll = new QTimer(this);
    // The burn's thread never touches a widget; ten times a second the window reads its figures
    // instead.
    m_poll->setInterval(100);
    connect(m_poll, &QTimer::timeout, this, &BurnDialog::showProgress);
    connect(m_burn, &QPushButton::clicked, this, &BurnDialog::startBurn);
    connect(m_cancelButton, &QPushButton::clicked, this, &BurnDialog::reject);
    connect(m_rescan, &QPushButton::clicked, this, &BurnDialog::scanDrives);
    connect(m_check, &QPushButton::clicked, this, &BurnDialog::startCheck);
    connect(m_chooseImage, &QPushButton::clicked, this, &BurnDialog::chooseImage);
    // An image is burned as it is, in place of the volumes.
    connect(m_image, &QLineEdit::textChanged, this, [this] {
        // An image path greys out the volumes and may make Burn available, so the locks are worked
        // out again on each edit. While a thread runs they must stay shut, and the thread's end
        // does this instead.
        if (!m_burnThread && !m_scanThread)
            lockChoices(false);
    });
    connect(m_drives, &QComboBox::currentIndexChanged, this, &BurnDialog::showMedium);
    connect(m_drives, &QComboBox::editTextChanged, this, &BurnDialog::showMedium);
    if (m_volumeCount == 0)
        m_status->setText(
            QStringLiteral("The plan puts nothing on a disc: survey a folder first."));
    // Comes last, because it locks and writes to widgets that have to exist by then.
    scanDrives();
}

// Both threads write to members of this object, so they must have ended before the members are
// destroyed. A finished() signal still queued is dropped with the dialog, so the thread is not
// deleted a second time by its slot.
BurnDialog::~BurnDialog()
{
    // A burn's thread waiting for an answer wakes to the cancel and ends.
    m_cancel = true;
    m_answered.notify_all();
    for (QThread* thread : { m_burnThread, m_scanThread })
        if (thread) {
            // Waits without a limit: a scan takes no cancel flag, so closing during one lasts
            // until the scan returns.
            thread->wait();
            delete thread;
        }
}

void BurnDialog::scanDrives()
{
    if (m_scanThread || m_burnThread)
        return;
    // The burn thread is null here, so the lower button keeps reading Close and the dialog can be
    // dismissed during a scan.
    lockChoices(true);
    m_medium->setText(QStringLiteral("Looking for drives..."));
    // The result is written on the scan's thread. Until drivesScanned() clears the pointer,
    // showMedium() returns early and no burn can start, so nothing reads it half written.
    m_scanThread = QThread::create([this] { m_scan = m_finder->scan(); });
    connect(m_scanThread, &QThread::finished, this, &BurnDialog::drivesScanned);
    m_scanThread->start();
}

void BurnDialog::drivesScanned()
{
    delete m_scanThread;
    // Must be null before the calls below: showMedium() and scanDrives() take a set pointer as a
    // scan still running and would return at once.
    m_scanThread = nullptr;
    // Clearing the box also empties its edit field. A typed address is put back only when the scan
    // found nothing; otherwise the first drive found becomes the current one.
    const QString typed = m_drives->currentText();
    m_drives->clear();
    for (const DriveInfo& drive : m_scan.drives)
        m_drives->addItem(FromBytes(drive.address));
    if (m_scan.drives.empty())
        m_drives->setEditText(typed);
    lockChoices(false);
    showMedium();
    // Comes after showMedium(), which would overwrite the error with its own text.
    if (!m_scan.error.empty())
        m_medium->setText(FromBytes(m_scan.error));
    emit drivesFound();
}

void BurnDialog::showMedium()
{
    if (m_scanThread)
        return;
    const std::string address = m_drives->currentText().toStdString();
    for (const DriveInfo& drive : m_scan.drives)
        if (drive.address == address) {
            m_medium->setText(FromBytes(drive.vendor + " " + drive.product + ": " + drive.medium));
            return;
        }
    // The hint needs both an empty scan and an empty field. A typed address the scan does not know
    // leaves the line blank.
    m_medium->setText(m_scan.drives.empty() && address.empty()
            ? QStringLiteral("No drive found that writes discs; stdio:PATH writes a file.")
            : QString());
}

void BurnDialog::startBurn()
{
    if (m_burnThread || m_scanThread)
        return;
    const std::string address = m_drives->currentText().trimmed().toStdString();
    // Holds the path as the bytes the file system uses; showProgress() decodes them again for
    // display.
    const std::string image = QFile::encodeName(m_image->text()).toStdString();
    std::vector<int> volumes;
    // With rows 0 and 2 checked the burn gets volumes 1 and 3.
    for (int row = 0; row < m_volumes->count(); ++row)
        if (m_volumes->item(row)->checkState() == Qt::Checked)
            volumes.push_back(row + 1);
    // An image alone is enough to burn, whatever is checked. When the drive is missing too, its
    // message comes first.
    if (address.empty() || (volumes.empty() && image.empty())) {
        m_status->setText(address.empty() ? QStringLiteral("Choose a drive first.")
                                          : QStringLiteral("Choose the volumes to burn first."));
        return;
    }
    // Reset before the thread exists; a flag left over from an earlier cancel would end the new
    // burn at once.
    m_cancel = false;
    m_burns.clear();
    m_burnedImage = image;
    m_checking = false;
    m_live.volume = 0;
    // Any working phase differs from Done, so the first one showProgress() sees restarts the phase
    // clock.
    m_shownPhase = BurnPhase::Done;
    m_progress->setValue(0);
    // Address, volumes and image are captured by value, since the locals are gone while the thread
    // runs. An image yields one entry with volume 0, which burnsDone() reads as "name the file".
    // The dialog passes itself as the DiscSwap, which brings requests for a disc to
    // insertBlankDisc().
    m_burnThread = QThread::create([this, address, volumes, image] {
        if (!image.empty())
            m_burns = { { 0, BurnImageFile(address, image, &m_live, &m_cancel) } };
        else
            m_burns = BurnVolumes(
                address, volumes, m_volumeCount, m_sourceFor, *this, &m_live, &m_cancel);
    });
    connect(m_burnThread, &QThread::finished, this, &BurnDialog::burnsDone);
    // Has to follow the assignment of the thread pointer, from which lockChoices() decides that
    // the button reads Cancel.
    lockChoices(true);
    m_burnThread->start();
    m_poll->start();
}

// Uses the same thread pointer, cancel flag and timer as a burn, so the two exclude each other and
// Cancel serves both. The image may be empty here, unlike the drive.
void BurnDialog::startCheck()
{
    if (m_burnThread || m_scanThread)
        return;
    const std::string address = m_drives->currentText().trimmed().toStdString();
    if (address.empty()) {
        m_status->setText(QStringLiteral("Choose a drive first."));
        return;
    }
    const std::string image = QFile::encodeName(m_image->text()).toStdString();
    m_cancel = false;
    m_checking = true;
    m_shownPhase = BurnPhase::Done;
    m_progress->setValue(0);
    m_burnThread = QThread::create(
        [this, address, image] { m_checked = CheckDisc(address, image, &m_live, &m_cancel); });
    connect(m_burnThread, &QThread::finished, this, &BurnDialog::checkDone);
    lockChoices(true);
    m_burnThread->start();
    m_poll->start();
}

void BurnDialog::chooseImage()
{
    if (const QString path = m_images->chooseImage(); !path.isEmpty())
        m_image->setText(path);
}

void BurnDialog::lockChoices(bool locked)
{
    const bool running = m_burnThread != nullptr;
    for (QWidget* choice : std::initializer_list<QWidget*> {
             m_drives, m_rescan, m_image, m_chooseImage, m_check, m_burn })
        choice->setEnabled(!locked);
    // An image replaces the volumes, so the list stays disabled while a path is given even when
    // nothing runs.
    m_volumes->setEnabled(!locked && m_image->text().isEmpty());
    // Overrides the loop above for this one button: with a plan of 0 volumes, Burn stays disabled
    // until an image is named.
    m_burn->setEnabled(!locked && (m_volumeCount > 0 || !m_image->text().isEmpty()));
    m_cancelButton->setText(running ? QStringLiteral("Cancel") : QStringLiteral("Close"));
}

bool BurnDialog::insertBlankDisc(int volume, int volumeCount)
{
    // On the burn's thread: the question goes to the window's thread, and the wait ends with its
    // answer or with a cancel.
    {
        const std::lock_guard lock(m_answerMutex);
        // Drops the answer to the previous disc before the new question is posted; otherwise an
        // old Yes would end the wait at once.
        m_answer.reset();
    }
    const QString text = FromBytes(InsertBlankDiscText(volume, volumeCount))
        + QStringLiteral(", then choose Yes to burn it.");
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // Asked without holding the mutex. The waiting thread needs it to wake and see a
            // cancel, which it could not do while the question stood open under the lock.
            const bool yes = m_confirmation->confirm(text);
            const std::lock_guard lock(m_answerMutex);
            m_answer = yes;
            m_answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_answerMutex);
    // The cancel flag is set without the mutex, so its notify can fall between the test and the
    // wait. The 100 ms limit makes the loop look again in that case.
    while (!m_answer && !m_cancel.load())
        m_answered.wait_for(lock, std::chrono::milliseconds(100));
    // A cancel outweighs a Yes that arrived at the same time.
    return m_answer.value_or(false) && !m_cancel.load();
}

void BurnDialog::showProgress()
{
    const BurnPhase phase = m_live.phase.load();
    // The clock restarts with each phase, so the figures for reading back are not timed from the
    // start of writing.
    if (phase != m_shownPhase) {
        m_shownPhase = phase;
        m_phaseClock.start();
    }
    // The check is tested first because the name of an image burned earlier is still stored during
    // a later check.
    const QString volume = m_checking ? QStringLiteral("the disc")
        : !m_burnedImage.empty()
        ? QFileInfo(QFile::decodeName(QByteArray::fromStdString(m_burnedImage))).fileName()
        : VolumeOfText(m_live.volume.load(), m_volumeCount);
    const std::int64_t done = m_live.bytesDone.load();
    const std::int64_t total = m_live.totalBytes.load();
    const QString figures = FromBytes(BurnProgressText(
        done, total, static_cast<double>(m_phaseClock.elapsed()) / 1000.0, m_separator));
    switch (phase) {
    case BurnPhase::Checking:
        m_status->setText(QStringLiteral("Checking the disc for ") + volume);
        break;
    case BurnPhase::Writing:
        m_status->setText(QStringLiteral("Writing ") + volume + QStringLiteral(": ") + figures);
        break;
    case BurnPhase::ReadingBack:
        m_status->setText(
            QStringLiteral("Reading back ") + volume + QStringLiteral(": ") + figures);
        break;
    case BurnPhase::Done:
        break;
    }
    // Multiplies before dividing, in 64 bits: 1,500,000,000 of 4,000,000,000 bytes gives 375. A
    // total of 0, not known yet, shows an empty bar.
    m_progress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

void BurnDialog::burnsDone()
{
    delete m_burnThread;
    m_burnThread = nullptr;
    m_poll->stop();
    for (const VolumeBurn& burn : m_burns) {
        // Volume 0 marks the entry of an image burn, which is named by its path.
        const std::string what = burn.volume > 0 ? FolderLabel(burn.volume) : m_burnedImage;
        m_results->appendPlainText(FromBytes(what + ": " + BurnOutcomeText(burn.outcome)));
        // A refused burn gets its outcome text only; any other burn that did not succeed also gets
        // the advice to repeat it.
        if (!burn.outcome.burned() && burn.outcome.status != BurnStatus::Refused)
            m_results->appendPlainText(QStringLiteral("Burn ") + FromBytes(what)
                + QStringLiteral(" again on a blank disc."));
    }
    // An empty list counts as stopped; otherwise the last entry alone decides.
    const bool allBurned = !m_burns.empty() && m_burns.back().outcome.burned();
    m_status->setText(allBurned ? QStringLiteral("Done.") : QStringLiteral("Stopped."));
    // The timer's last tick may have come before the end, so the bar is filled here.
    if (allBurned)
        m_progress->setValue(m_progress->maximum());
    // Runs after the thread pointer is null, so that the button goes back to Close.
    lockChoices(false);
    emit burnsFinished();
}

void BurnDialog::checkDone()
{
    delete m_burnThread;
    m_burnThread = nullptr;
    m_poll->stop();
    m_checking = false;
    m_results->appendPlainText(FromBytes(m_checked.text));
    // Two results count as good; any other leaves the bar where it stood and reads as stopped.
    const bool good = m_checked.status == DiscCheckStatus::Verified
        || m_checked.status == DiscCheckStatus::Read;
    m_status->setText(good ? QStringLiteral("Done.") : QStringLiteral("Stopped."));
    if (good)
        m_progress->setValue(m_progress->maximum());
    lockChoices(false);
    emit burnsFinished();
}

void BurnDialog::reject()
{
    // While burning, Cancel and Escape stop the burn; the dialog stays to tell how it ended.
    if (m_burnThread) {
        m_cancel = true;
        // Wakes insertBlankDisc() now rather than at its next 100 ms look. The thread pointer
        // stays set until the finished slot runs, so a second Cancel lands here again.
        m_answered.notify_all();
        m_status->setText(QStringLiteral("Cancelling..."));
        return;
    }
    // Also reached during a scan, which carries on behind the closed dialog.
    QDialog::reject();
}

} // namespace splitmere
