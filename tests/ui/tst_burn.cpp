// SPDX-License-Identifier: GPL-3.0-or-later
// File ▸ Burn discs: the dialog burns onto libburn's stdio: pseudo-drives, with fakes for the
// drive scan and the question between discs.
#include "core/disc/burnvolumes.h"
#include "support/burnsource.h"
#include "ui/burndialog.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace splitmere;

namespace {

// Works the burn dialog as a user would and compares the files written as discs with the images
// they came from. Each test waits for the drive scan before it reads or fills the drive box,
// starts a burn, waits for burnsFinished, and then reads the results and the status line. The
// burns run while the event loop does, so the tests wait on signals or poll the widgets. Three
// tests build the dialog themselves over a made-up plan; the last one opens it from the main form
// on a plan of real folders.
class FakeDrives : public DriveFinder
{
public:
    DriveScan scan() override { return found; }
    DriveScan found;
};

/// Answers the question between discs, "taking the disc out" by moving the file written aside.
class DiscChanger : public Confirmation
{
public:
    bool confirm(const QString& text) override
    {
        texts << text;
        const QByteArray path = QFile::encodeName(disc);
        // The text was added first, so the first question moves "disc" to "disc.1". That frees the
        // path, and the next burn makes a new file instead of writing over the earlier disc.
        std::rename(path.constData(), (path + "." + QByteArray::number(texts.size())).constData());
        return true;
    }
    QString disc;
    QStringList texts;
};

class FakeImages : public ImageChooser
{
public:
    QString chooseImage() override { return next; }
    QString next;
};

/// A plan of three volumes; only the numbered folders matter to a burn.
std::shared_ptr<const Plan> ThreeVolumes()
{
    auto plan = std::make_shared<Plan>();
    // Two rows share folder 3: four rows, yet three volumes, so the dialog has to list folders and
    // not rows.
    for (const std::int64_t folder : { 1, 2, 3, 3 }) {
        PlanRow row;
        row.folder = folder;
        plan->rows.push_back(row);
    }
    return plan;
}

} // namespace

class TestBurn : public QObject
{
    Q_OBJECT

private slots:
    void burnsTheCheckedVolumesAskingForEachNextDisc();
    void cancelStopsTheBurnAndSaysSo();
    void anImageIsBurnedAsItIsAndTheDiscCheckedAgainstIt();
    void theFileMenuOpensTheDialogOnThePlanShown();
};

void TestBurn::burnsTheCheckedVolumesAskingForEachNextDisc()
{
    QTemporaryDir dir;
    const std::string base = QFile::encodeName(dir.path()).toStdString();
    // Volume 2 gets no image because it is unchecked below. Volume 1 takes 20 × 2048 = 40960 bytes
    // and volume 3 takes 122880, so discs burned in the wrong order would show.
    for (const int volume : { 1, 3 })
        testing::WriteFile(dir.filePath(QString::number(volume) + QStringLiteral(".iso")),
            QByteArray::fromStdString(test::PatternBytes(std::size_t(volume) * 20 * 2048, volume)));
    FakeDrives drives;
    drives.found.drives.push_back({ "stdio:" + base + "/disc", "YOYODYNE", "WARP DRIVE", "blank" });
    DiscChanger changer;
    changer.disc = dir.filePath(QStringLiteral("disc"));
    const auto sourceFor = [&](int volume) {
        const std::string path = base + "/" + std::to_string(volume) + ".iso";
        // The size given with the source must match the file written above, so both use the same
        // formula.
        return VolumeSource { burn::burn_file_source_new(path.c_str(), nullptr),
            std::int64_t(volume) * 20 * 2048, {} };
    };
    BurnDialog dialog(ThreeVolumes(), { &drives, &changer, sourceFor }, ".");
    dialog.show();
    QSignalSpy found(&dialog, &BurnDialog::drivesFound);
    // wait() sees only signals that come after it is called, so one the spy has already caught is
    // looked for first; otherwise a quick scan would end in a timeout.
    QVERIFY(found.count() == 1 || found.wait(10000));
    QCOMPARE(
        dialog.driveBox()->currentText(), QString::fromStdString(drives.found.drives[0].address));
    QCOMPARE(dialog.mediumLabel()->text(), QStringLiteral("YOYODYNE WARP DRIVE: blank"));
    QCOMPARE(dialog.volumeList()->count(), 3);
    // Items count from 0: this is volume 2.
    dialog.volumeList()->item(1)->setCheckState(Qt::Unchecked);

    QSignalSpy finished(&dialog, &BurnDialog::burnsFinished);
    QTest::mouseClick(dialog.burnButton(), Qt::LeftButton);
    // The burn counts as running as soon as the click returns, before the event loop has run
    // again.
    QVERIFY(dialog.burning());
    QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(finished.wait(30000));
    // One question for two burns: the first disc is taken as already in the drive. "3 of 3" counts
    // the volumes of the plan, not the checked ones.
    QCOMPARE(changer.texts,
        QStringList { QStringLiteral(
            "Insert a blank disc for Directory 3 of 3, then choose Yes to burn it.") });
    QCOMPARE(dialog.results()->toPlainText(),
        QStringLiteral("Directory 1: Burned and read back: the disc holds what was written\n"
                       "Directory 3: Burned and read back: the disc holds what was written"));
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Done."));
    QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Close"));
    // The first disc was moved aside by the question; the last one still has its own name.
    QVERIFY(testing::ReadFile(dir.filePath(QStringLiteral("disc.1")))
        == testing::ReadFile(dir.filePath(QStringLiteral("1.iso"))));
    QVERIFY(testing::ReadFile(dir.filePath(QStringLiteral("disc")))
        == testing::ReadFile(dir.filePath(QStringLiteral("3.iso"))));
}

void TestBurn::cancelStopsTheBurnAndSaysSo()
{
    QTemporaryDir dir;
    FakeDrives drives;
    testing::FakeConfirmation confirmation;
    const auto slow = [](int) {
        // 20 MiB from a slow source, so that the burn is still going when Cancel is clicked.
        return VolumeSource { test::SlowBurnSource(20 << 20), 20 << 20, {} };
    };
    BurnDialog dialog(ThreeVolumes(), { &drives, &confirmation, slow }, ".");
    dialog.show();
    QSignalSpy found(&dialog, &BurnDialog::drivesFound);
    QVERIFY(found.count() == 1 || found.wait(10000));
    // The fake scan finds no drive, so the address is typed in.
    dialog.driveBox()->setEditText(QStringLiteral("stdio:") + dir.filePath(QStringLiteral("disc")));
    QSignalSpy finished(&dialog, &BurnDialog::burnsFinished);
    dialog.startBurn();
    // Cancelling only once the status tells of writing makes sure that a disc has been begun; the
    // result expected below, a disc that cannot be used, depends on it.
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog.statusLabel()->text().startsWith(QStringLiteral("Writing Directory 1 of 3: ")),
        10000);
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    // The dialog stays to tell how the burn ended.
    QVERIFY(dialog.isVisible());
    QVERIFY(finished.wait(30000));
    QCOMPARE(dialog.results()->toPlainText(),
        QStringLiteral("Directory 1: Cancelled: the disc cannot be used as it is\n"
                       "Burn Directory 1 again on a blank disc."));
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Stopped."));
    // Volumes 2 and 3 were still checked, but a cancel ends the whole run, so no next disc is
    // asked for.
    QVERIFY(confirmation.texts.isEmpty());
}

void TestBurn::anImageIsBurnedAsItIsAndTheDiscCheckedAgainstIt()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("volume.iso"));
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QByteArray bytes = QByteArray::fromStdString(test::PatternBytes(50 * 2048, 9));
    testing::WriteFile(image, bytes);
    FakeDrives drives;
    testing::FakeConfirmation confirmation;
    FakeImages images;
    images.next = image;
    // The volume source stays empty, as no volume of the plan is burned here.
    BurnDialog dialog(ThreeVolumes(), { &drives, &confirmation, {}, &images }, ".");
    dialog.show();
    QSignalSpy found(&dialog, &BurnDialog::drivesFound);
    QVERIFY(found.count() == 1 || found.wait(10000));
    dialog.driveBox()->setEditText(QStringLiteral("stdio:") + disc);
    QTest::mouseClick(dialog.imageButton(), Qt::LeftButton);
    QCOMPARE(dialog.imageEdit()->text(), image);
    // A chosen image takes the place of the plan's volumes, so they can no longer be picked.
    QVERIFY(!dialog.volumeList()->isEnabled());

    QSignalSpy finished(&dialog, &BurnDialog::burnsFinished);
    QTest::mouseClick(dialog.burnButton(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QVERIFY(testing::ReadFile(disc) == bytes);
    QTest::mouseClick(dialog.checkButton(), Qt::LeftButton);
    // A check ends with burnsFinished too, so one spy serves the burn and both checks.
    QVERIFY(finished.wait(30000));
    // Flips one bit at byte 70000 of 102400, well inside the image, so the second check has to
    // compare contents to notice; the size is unchanged.
    bytes[70000] = static_cast<char>(bytes[70000] ^ 1);
    testing::WriteFile(disc, bytes);
    dialog.startCheck();
    QVERIFY(finished.wait(30000));
    const QString drive = QStringLiteral("stdio:") + disc;
    // The results add up over the three runs, one line each, in the order they ran.
    QCOMPARE(dialog.results()->toPlainText(),
        image + QStringLiteral(": Burned and read back: the disc holds what was written\n") + drive
            + QStringLiteral(": Verified against ") + image + QStringLiteral("\n") + drive
            + QStringLiteral(": differs from ") + image);
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Stopped."));
    QVERIFY(confirmation.texts.isEmpty());
}

void TestBurn::theFileMenuOpensTheDialogOnThePlanShown()
{
    QTemporaryDir source;
    QTemporaryDir disc;
    // 614400 bytes in each folder: the two together make 1228800, more than the 1048576 of one
    // volume at 1 MB, so the plan needs two.
    testing::WriteFile(source.filePath(QStringLiteral("a/one.bin")), QByteArray(600 << 10, 'a'));
    testing::WriteFile(source.filePath(QStringLiteral("b/two.bin")), QByteArray(600 << 10, 'b'));
    testing::Window window;
    TForm1& form = window.form;
    QVERIFY(testing::Survey(form, window.chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();

    form.burnAction()->trigger();
    auto* dialog = form.findChild<BurnDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->volumeList()->count(), 2);
    QSignalSpy found(dialog, &BurnDialog::drivesFound);
    // The scan can be over before the spy exists, and then no signal would come; scanning() is
    // asked first for that reason.
    QVERIFY(!dialog->scanning() || found.wait(60000));
    // A volume of the plan goes onto the disc as its image, streamed from the source.
    dialog->driveBox()->setEditText(QStringLiteral("stdio:") + disc.filePath(QStringLiteral("d")));
    // Leaves only volume 2, so there is no next disc to ask about.
    dialog->volumeList()->item(0)->setCheckState(Qt::Unchecked);
    QSignalSpy finished(dialog, &BurnDialog::burnsFinished);
    dialog->startBurn();
    QVERIFY(finished.wait(30000));
    QVERIFY2(dialog->results()->toPlainText().startsWith(QStringLiteral("Directory 2: Burned")),
        qPrintable(dialog->results()->toPlainText()));
    QVERIFY(QFile::exists(disc.filePath(QStringLiteral("d"))));
    dialog->reject();
    // The form may hold the closed dialog a little longer, so its going is polled for while the
    // event loop runs.
    QTRY_VERIFY(!form.findChild<BurnDialog*>());
}

QTEST_MAIN(TestBurn)
#include "tst_burn.moc"
