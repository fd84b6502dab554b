// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"
#include "core/fs/process.h"
#include "ui/application.h"
#include "ui/copyprogressdialog.h"
#include "ui/floatspinedit.h"
#include "ui/tform1.h"
#include "ui/unitradio.h"
#include "windowfixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace splitmere;

namespace {

using testing::ReadFile;
using testing::WriteFile;

/// Holds the window's disk work on its thread until released, noting the thread it runs on.
struct HeldDiskWork
{
    QSemaphore entered;
    QSemaphore released;
    std::atomic<Qt::HANDLE> thread { nullptr };

    explicit HeldDiskWork(TForm1& form)
    {
        form.setDiskWorkHook([this] {
            thread = QThread::currentThreadId();
            entered.release();
            released.acquire();
        });
    }
    /// Waits, the event loop running, until the work is held.
    bool waitHeld()
    {
        return QTest::qWaitFor([this] { return entered.tryAcquire(); }, 30000);
    }
};

/// Whether the window's thread runs queued work now.
bool WindowAnswers(QObject* window)
{
    bool answered = false;
    QTimer::singleShot(0, window, [&] { answered = true; });
    return QTest::qWaitFor([&] { return answered; }, 30000);
}

/// A window that has surveyed a small source tree.
struct Surveyed
{
    QTemporaryDir source;
    QTemporaryDir destination;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages } };

    explicit Surveyed(int filesPerFolder = 1)
    {
        for (int f = 0; f < filesPerFolder; ++f) {
            WriteFile(source.filePath(QStringLiteral("top%1.txt").arg(f)), "top");
            WriteFile(
                source.filePath(QStringLiteral("photos/%1.jpg").arg(f)), QByteArray(3000, 'p'));
            WriteFile(source.filePath(QStringLiteral("photos/2019/%1.jpg").arg(f)),
                QByteArray(2000, 'q'));
            WriteFile(
                source.filePath(QStringLiteral("music/%1.ogg").arg(f)), QByteArray(1000, 'm'));
        }
        form.show();
        QVERIFY(testing::Survey(form, chooser, source.path()));
    }
    bool copyTo(const QString& folder) { return testing::CopyTo(form, chooser, folder); }
};

} // namespace

class TestCopy : public QObject
{
    Q_OBJECT
private slots:
    void refusals();
    void copyWritesEachRowsResult();
    void copyKeepsTheSelectionAndShowsWhyARowFailed();
    void cancelStopsTheCopy();
    void cancelInTheSourceChooserWithAnEmptyBoxSurveysNothing();
    void closeDuringACopyEndsIt();
    void progressTexts_data();
    void progressTexts();
    void namesTheTargetCannotStoreStopTheCopy();
    void aSourceReplacedAfterTheSurveyIsNotCopied();
    void checksBeforeTheCopyRunOffTheWindowsThread();
    void splitPlansAreMadeOffTheWindowsThread();
    void aCopyKeepsThePlanItStartedWith();
};

void TestCopy::refusals()
{
    Surveyed w;
    QCOMPARE(w.form.table().rowCount(), 4); // headings, the root marker, music/, photos/

    // Cancel in the chooser does nothing, though it still remembers the source chosen last.
    w.chooser.next.clear();
    w.form.BitBtn2Click();
    QCOMPARE(w.form.Edit2->text(), QString());
    QVERIFY(w.messages.texts.isEmpty());
    QCOMPARE(w.form.table().colCount(), 4);

    w.chooser.next = w.source.path();
    w.form.BitBtn2Click();
    QCOMPARE(w.form.Edit2->text(), w.source.path());
    QCOMPARE(w.messages.texts, QStringList { "Cannot copy to the same directory" });

    const QString inside = w.source.filePath(QStringLiteral("photos/../music"));
    w.chooser.next = inside;
    w.form.BitBtn2Click();
    QCOMPARE(w.form.Edit2->text(), inside);
    QCOMPARE(w.messages.texts.value(1),
        QStringLiteral("Cannot have destination as a sub-directory of the Source!"));
    QCOMPARE(w.form.table().colCount(), 4);
    QVERIFY(!w.form.copying());
}

void TestCopy::copyWritesEachRowsResult()
{
    Surveyed w;
    QVERIFY(w.copyTo(w.destination.path()));
    QVERIFY(!w.form.copying());
    QVERIFY(!w.form.copyProgress()->isVisible());

    const AllocationTable& table = w.form.table();
    QCOMPARE(table.colCount(), 5);
    const std::string source = QFile::encodeName(w.source.path()).toStdString();
    const std::string destination = QFile::encodeName(w.destination.path()).toStdString();
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "%SEARCHROOTDIR%", "Directory Copied " + source + " to " + destination + "/Directory 1" },
        { "music/",
            "Directory Copied " + source + "/music to " + destination + "/Directory 1/music" },
        { "photos/",
            "Directory Copied " + source + "/photos to " + destination + "/Directory 1/photos" },
    };
    QCOMPARE(table.rowCount(), static_cast<int>(expected.size()) + 1);
    for (int r = 1; r < table.rowCount(); ++r) {
        QCOMPARE(table.cell(0, r), expected[r - 1].first);
        QCOMPARE(table.cell(4, r), expected[r - 1].second);
    }
    QCOMPARE(ReadFile(w.destination.filePath(QStringLiteral("Directory 1/top0.txt"))),
        QByteArray("top"));
    QCOMPARE(ReadFile(w.destination.filePath(QStringLiteral("Directory 1/photos/2019/0.jpg"))),
        QByteArray(2000, 'q'));
    QCOMPARE(ReadFile(w.destination.filePath(QStringLiteral("Directory 1/music/0.ogg"))),
        QByteArray(1000, 'm'));
    // The result column is fitted to its texts.
    QVERIFY(w.form.tableModel().columnWidth(4) > 64);
}

void TestCopy::copyKeepsTheSelectionAndShowsWhyARowFailed()
{
    Surveyed w;
    AllocationTableModel& model = w.form.tableModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    w.form.StringGrid1->selectRow(1);
    QVERIFY(w.form.StringGrid1->selectionModel()->isRowSelected(1, {}));
    // A file where the first numbered folder must go fails every row planned into it.
    WriteFile(w.destination.filePath(QStringLiteral("Directory 1")), "file");
    // A column the user sized keeps its width through the copy; the others are fitted.
    QHeaderView* header = w.form.StringGrid1->horizontalHeader();
    const int fittedBytes = header->sectionSize(1);
    header->resizeSection(0, 177);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(w.copyTo(w.destination.path()));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changed.count(), model.rowCount());
    // The columns the user had selected stay selected.
    QVERIFY(w.form.StringGrid1->selectionModel()->isSelected(model.index(1, 0)));
    QVERIFY(w.form.StringGrid1->selectionModel()->isSelected(model.index(1, 3)));
    QCOMPARE(header->sectionSize(0), 177);
    QCOMPARE(header->sectionSize(1), fittedBytes);
    QVERIFY(header->sectionSize(4) > 64);

    const QString destination = w.destination.path();
    const QModelIndex music = model.index(1, 4);
    QCOMPARE(music.data().toString(),
        QStringLiteral("Error:Could Not Copy directory %1/music to %2/Directory 1/music")
            .arg(w.source.path(), destination));
    const QString tip = music.data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(destination + QStringLiteral("/Directory 1: ")), qPrintable(tip));
    QVERIFY(tip.size() > destination.size() + 15);
}

void TestCopy::cancelStopsTheCopy()
{
    Surveyed w(300);
    // A whole copy elsewhere first: none of its results may stand after the cancelled one.
    QTemporaryDir earlier;
    QVERIFY(w.copyTo(earlier.path()));
    w.chooser.next = w.destination.path();
    QSignalSpy finished(&w.form, &TForm1::copyFinished);
    // Cancelled as soon as the copy itself starts, once the checks before it have passed: it
    // empties the earlier results first.
    bool cancelling = false;
    const QMetaObject::Connection started
        = QObject::connect(&w.form.tableModel(), &QAbstractItemModel::dataChanged, &w.form, [&] {
              if (!std::exchange(cancelling, true))
                  QTimer::singleShot(0, &w.form, [&] { w.form.cancelCopy(); });
          });
    w.form.BitBtn2Click();
    QVERIFY(w.form.copying());
    QVERIFY(w.form.copyProgress()->isVisible());
    QVERIFY(finished.wait(30000));
    QObject::disconnect(started);
    QVERIFY(cancelling);
    const AllocationTable& table = w.form.table();
    int copied = 0;
    const std::string destination = QFile::encodeName(w.destination.path()).toStdString();
    for (int r = 1; r < table.rowCount(); ++r) {
        const CopyRowPaths paths = RowPathsOf(
            CopyRowsOf(w.form.tableModel().plan())[r - 1], w.form.surveyedRoot(), destination);
        if (table.cell(4, r).starts_with("Directory Copied ")) {
            ++copied;
            QVERIFY2(table.cell(4, r).ends_with(paths.destination), table.cell(4, r).c_str());
            continue;
        }
        // A row the cancel stopped or never reached reads as stopped, not as a failure; its
        // tooltip names the folder.
        QCOMPARE(table.cell(4, r), std::string("Not copied: cancelled"));
        QCOMPARE(w.form.tableModel().index(r - 1, 4).data(Qt::ToolTipRole).toString(),
            QString::fromStdString(paths.source + ": cancelled"));
    }
    QVERIFY(copied < table.rowCount() - 1);
    // The half-filled folders have their own modes, not the private one used while filling.
    QDirIterator it(
        w.destination.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY2(
            QFileInfo(it.next()).permissions() & QFileDevice::ReadGroup, qPrintable(it.filePath()));
}

void TestCopy::cancelInTheSourceChooserWithAnEmptyBoxSurveysNothing()
{
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages } };
    form.show();
    form.BitBtn1Click();
    QVERIFY(!form.surveying());
    QCOMPARE(form.Edit1->text(), QString());
}

void TestCopy::closeDuringACopyEndsIt()
{
    Surveyed w(300);
    auto listing = [&](QDir::Filters filter) {
        QStringList entries;
        QDirIterator it(w.destination.path(),
            filter | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            entries << entry.filePath() + QLatin1Char(' ') + QString::number(entry.size());
        }
        entries.sort();
        return entries;
    };
    w.chooser.next = w.destination.path();
    w.form.BitBtn2Click();
    QVERIFY(w.form.copying());
    // Nothing that would replan or start another job under the copy; Close stays live.
    for (QWidget* control : { static_cast<QWidget*>(w.form.BitBtn1),
             static_cast<QWidget*>(w.form.BitBtn2), static_cast<QWidget*>(w.form.FloatSpinEdit1),
             static_cast<QWidget*>(w.form.RadioButton1) })
        QVERIFY(!control->isEnabled());
    QVERIFY(w.form.BitBtn3->isEnabled());
    // A modal window in front would swallow the main window's Close and its close box.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // Close once files are being written, past the checks before the copy: as a row's result
    // arrives, which the window always takes before the copy's end. Polling instead would run the
    // event loop, in which a quick copy can end between two looks.
    QSignalSpy finished(&w.form, &TForm1::copyFinished);
    bool closed = false, copyingAtClose = false;
    QObject::connect(&w.form.tableModel(), &QAbstractItemModel::dataChanged, &w.form, [&] {
        if (closed || listing(QDir::Files).isEmpty())
            return;
        closed = true;
        copyingAtClose = w.form.copying();
        QTest::mouseClick(w.form.BitBtn3, Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
    QVERIFY2(copyingAtClose, "the copy ended before Close");
    QVERIFY(!w.form.isVisible());
    QVERIFY(!w.form.copyProgress()->isVisible());
    // The copy has ended when Close returns: nothing more lands in the destination, however long
    // the window's thread goes on, and the stopped copy reports nothing.
    const QStringList atClose = listing(QDir::AllEntries);
    QTest::qWait(500);
    QCOMPARE(listing(QDir::AllEntries), atClose);
    QCOMPARE(finished.count(), 0);
    for (const QString& entry : atClose)
        QVERIFY2(!entry.contains(QStringLiteral(".splitmere-")), qPrintable(entry));
}

void TestCopy::progressTexts_data()
{
    QTest::addColumn<qint64>("files");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "Copied 0 of 1, 0 files";
    QTest::newRow("one") << qint64(1) << "Copied 0 of 1, 1 file";
    QTest::newRow("two") << qint64(2) << "Copied 0 of 1, 2 files";
}

void TestCopy::progressTexts()
{
    QFETCH(qint64, files);
    QFETCH(QString, text);
    CopyProgressDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Copying — Splitmere"));
    dialog.showProgress(QStringLiteral("Copied 0 of 1"), files, QStringLiteral("/a"),
        QStringLiteral("estimating"), 0);
    QStringList shown;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        shown << label->text();
    QVERIFY2(shown.contains(text), qPrintable(shown.join(QLatin1Char('|'))));
}

void TestCopy::namesTheTargetCannotStoreStopTheCopy()
{
    Surveyed w;
    WriteFile(w.source.filePath(QStringLiteral("music/what?.ogg")), "m");
    WriteFile(w.source.filePath(QStringLiteral("music/trailing.")), "m");
    w.form.setMediumChoice({ MediumKind::UsbFat32, 0 });

    // One note lists every name; nothing is made and no copy starts.
    QVERIFY(w.copyTo(w.destination.path()));
    QCOMPARE(w.messages.texts.size(), 1);
    const QString& note = w.messages.texts.front();
    QVERIFY2(note.contains(QStringLiteral("2 of the names")), qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("music/what?.ogg: ")), qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("music/trailing.: ")), qPrintable(note));
    QVERIFY(!w.form.copying());
    QVERIFY(QDir(w.destination.path()).isEmpty());

    // Plain size checks no names: the same tree copies as before.
    w.form.setMediumChoice({});
    QVERIFY(w.copyTo(w.destination.path()));
    QCOMPARE(w.messages.texts.size(), 1);
    QCOMPARE(ReadFile(w.destination.filePath(QStringLiteral("Directory 1/music/what?.ogg"))),
        QByteArray("m"));
}

void TestCopy::aSourceReplacedAfterTheSurveyIsNotCopied()
{
    Surveyed w;
    QTemporaryDir other;
    WriteFile(other.filePath(QStringLiteral("top0.txt")), "private");
    WriteFile(other.filePath(QStringLiteral("music/key")), "private");
    // Between the survey and the copy, a link to another folder takes the source's place.
    const QString source = w.source.path();
    const QString moved = source + QStringLiteral(".old");
    QVERIFY(QFile::rename(source, moved));
    QVERIFY(QFile::link(other.path(), source));

    const bool finished = w.copyTo(w.destination.path());
    QFile::remove(source);
    QFile::rename(moved, source);
    QVERIFY(finished);
    const AllocationTableModel& model = w.form.tableModel();
    for (int r = 1; r < model.rowCount(); ++r) {
        const QModelIndex result = model.index(r, 4);
        QVERIFY2(result.data().toString().startsWith(QStringLiteral("Error:")),
            qPrintable(result.data().toString()));
        QCOMPARE(result.data(Qt::ToolTipRole).toString(),
            source
                + QStringLiteral(": the source folder was replaced since the survey; survey it "
                                 "again"));
    }
    QVERIFY(QDir(w.destination.path()).isEmpty());
}

void TestCopy::checksBeforeTheCopyRunOffTheWindowsThread()
{
    Surveyed w;
    // A target with name rules: the whole source is read for its names before the copy.
    w.form.setMediumChoice({ MediumKind::UsbFat32, 0 });
    HeldDiskWork held(w.form);
    w.chooser.next = w.destination.path();
    QSignalSpy finished(&w.form, &TForm1::copyFinished);
    w.form.BitBtn2Click();
    QVERIFY(w.form.copying());
    QVERIFY(w.form.copyProgress()->isVisible());
    QVERIFY(held.waitHeld());
    QVERIFY(held.thread.load() != QThread::currentThreadId());
    QVERIFY(WindowAnswers(&w.form));

    // Cancel while the disk is read: nothing is copied, no refusal is told, the controls
    // return.
    w.form.copyProgress()->cancelButton()->click();
    held.released.release();
    QVERIFY(finished.wait(30000));
    QVERIFY(!w.form.copying());
    QVERIFY(!w.form.copyProgress()->isVisible());
    QVERIFY(w.messages.texts.isEmpty());
    QVERIFY(QDir(w.destination.path()).isEmpty());
    QVERIFY(w.form.BitBtn2->isEnabled());

    // Let through, the same checks lead to the copy.
    held.released.release();
    QVERIFY(w.copyTo(w.destination.path()));
    QCOMPARE(ReadFile(w.destination.filePath(QStringLiteral("Directory 1/music/0.ogg"))),
        QByteArray(1000, 'm'));
}

void TestCopy::splitPlansAreMadeOffTheWindowsThread()
{
    QTemporaryDir source;
    // 2.9 MiB in one folder: too big for a numbered folder of 1 or 2 MB.
    for (int f = 0; f < 5; ++f)
        WriteFile(source.filePath(QStringLiteral("big/%1.bin").arg(f)), QByteArray(600 << 10, 'b'));
    testing::FakeChooser chooser;
    TForm1 form { LocaleSettings {}, FormServices { &chooser } };
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    // The rows' labels, in name order: the folders each plan holds, whatever numbered folders.
    const auto labels = [&] {
        QStringList cells;
        for (int r = 1; r < form.table().rowCount(); ++r)
            cells << QString::fromStdString(form.table().cell(0, r));
        cells.sort();
        return cells;
    };
    const QStringList whole = labels();
    QVERIFY(whole.contains(QStringLiteral("big/")));

    // Splitting reads the big folder from disk: the window answers meanwhile and keeps the
    // plan it shows until the new one is made.
    HeldDiskWork held(form);
    QSignalSpy shown(&form, &TForm1::allocationShown);
    form.splitLargeAction()->setChecked(true);
    QVERIFY(held.waitHeld());
    QVERIFY(held.thread.load() != QThread::currentThreadId());
    QVERIFY(form.planning());
    QVERIFY(WindowAnswers(&form));
    QCOMPARE(labels(), whole);
    held.released.release();
    QVERIFY(shown.wait(30000));
    QVERIFY(!form.planning());
    QVERIFY2(labels().size() > whole.size(), qPrintable(labels().join(QLatin1Char('|'))));

    // A plan asked for meanwhile replaces the one in work, which is dropped when it arrives.
    form.FloatSpinEdit1->setValue(2);
    form.RecalculateAllocation();
    QVERIFY(held.waitHeld());
    form.splitLargeAction()->setChecked(false);
    QCOMPARE(labels(), whole);
    QCOMPARE(form.plannedSplitSize(), 2.0);
    held.released.release();
    QTRY_VERIFY(!form.planning());
    QCOMPARE(labels(), whole);
    QCOMPARE(form.plannedSplitSize(), 2.0);
}

void TestCopy::aCopyKeepsThePlanItStartedWith()
{
    // Four folders of 600 KiB: one numbered folder each at 1 MB, three in one at 2 MB.
    QTemporaryDir source;
    QTemporaryDir destination;
    for (const char* folder : { "a", "b", "c", "d" })
        WriteFile(source.filePath(QStringLiteral("%1/0.bin").arg(QLatin1String(folder))),
            QByteArray(600 << 10, 'x'));
    testing::FakeChooser chooser;
    TForm1 form { LocaleSettings {}, FormServices { &chooser } };
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.manifestAction()->setChecked(true);
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();
    HeldDiskWork held(form);
    chooser.next = destination.path();
    QSignalSpy finished(&form, &TForm1::copyFinished);
    form.BitBtn2Click();
    QVERIFY(held.waitHeld());

    // A new plan while the checks read the disk (going round the locked box): the checks and the
    // copy keep the plan they were started with, the table shows the new one.
    form.FloatSpinEdit1->setValue(2);
    form.RecalculateAllocation();
    const double shown = form.plannedSplitSize();
    held.released.release();
    QVERIFY(finished.wait(30000));
    QCOMPARE(shown, 2.0);
    const QByteArray index = ReadFile(destination.filePath(QStringLiteral("SPLITMERE-INDEX.txt")));
    QVERIFY2(index.contains("\nsplit-size 1 MB\n"), index.constData());
    QCOMPARE(
        ReadFile(destination.filePath(QStringLiteral("Directory 4/d/0.bin"))).size(), 600 << 10);
    QCOMPARE(form.plannedSplitSize(), 2.0);
}

int main(int argc, char** argv)
{
    PrepareProcess();
    Application app(argc, argv);
    TestCopy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_copy.moc"
