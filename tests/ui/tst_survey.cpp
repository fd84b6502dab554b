// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/figuretext.h"
#include "support/child.h"
#include "ui/application.h"
#include "ui/floatspinedit.h"
#include "ui/tform1.h"
#include "ui/unitradio.h"
#include "windowfixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace splitmere;

namespace {

using splitmere::testing::Window;

/// Reads as user nobody while alive (every thread: glibc sets the ids of them all), so that a
/// folder closed to others is closed to the walk too; root reads every folder.
class ReadingAsNobody
{
public:
    // Only the effective id changes; the real and saved ids stay root's, which is what lets the
    // destructor switch back. If the process is not root, there is no user nobody, or the switch
    // fails, m_active stays false and there is nothing to undo.
    ReadingAsNobody()
    {
        const passwd* user = ::getpwnam("nobody");
        m_active = ::geteuid() == 0 && user && ::setresuid(-1, user->pw_uid, -1) == 0;
    }
    // Staying nobody would spoil whatever the process does afterwards, so a failed return ends it
    // at once.
    ~ReadingAsNobody()
    {
        if (m_active && ::setresuid(-1, 0, -1) != 0)
            qFatal("cannot become root again");
    }
    // Also true for a process that was not root to begin with, since a folder of mode 0 is closed
    // to it already. False means that the walk would still read as root.
    bool active() const { return m_active || ::geteuid() != 0; }

private:
    bool m_active = false;
};

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for its namesake.
class TestSurvey : public QObject
{
    Q_OBJECT
private slots:
    void surveySetsFiguresUnitsAndPlan();
    void unitsFollowTheTotal_data();
    void unitsFollowTheTotal();
    void closeDuringASurveyEndsPromptly();
    void unreadableFolderIsMarked();
    void splitBoxShowsTheDefaultAfterAResurvey_data();
    void splitBoxShowsTheDefaultAfterAResurvey();
    // Last: it leaves the test in a mount namespace of its own.
    void stayingOnOneFileSystemSurveysAgain();
};

// Follows one survey from the click to the plan: the state while the walk runs, then the figures,
// the units and the table rows.
void TestSurvey::surveySetsFiguresUnitsAndPlan()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("top.bin"), 100);
    testing::WriteSparseFile(source.filePath("a/one.bin"), 1000);
    testing::WriteSparseFile(source.filePath("a/b/two.bin"), 2000);
    testing::WriteSparseFile(source.filePath("c/three.bin"), 500);

    Window w;
    // GB is checked beforehand so that the survey's return to MB shows, both in the buttons and in
    // the logged runs.
    w.form.RadioButton2->setChecked(true);
    QCOMPARE(w.form.Label8->text(), QStringLiteral("Est No. Dirs:0"));
    // Drops what was logged so far, so that the three runs compared below are the survey's alone.
    w.runs.clear();
    w.chooser.next = source.path();
    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);

    QCOMPARE(w.form.Edit1->text(), source.path());
    QVERIFY(w.form.surveying());
    // These checks hold only while the walk is under way, so they come before the wait. The
    // survey's end is handled in the event loop, which the wait below runs.
    for (QWidget* control : w.guarded())
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(w.form.BitBtn3->isEnabled());
    // The walk empties the table and the estimate but keeps the headings.
    QCOMPARE(w.form.table().cell(0, 0), std::string("Directory"));
    QCOMPARE(w.form.table().cell(3, 0), std::string("Size (bytes)"));
    QCOMPARE(w.form.Label8->text(), QStringLiteral("Est No. Dirs:"));

    QVERIFY(finished.wait(30000));
    QVERIFY(!w.form.surveying());
    const QList<QWidget*> enabledAfter { w.form.Edit1, w.form.BitBtn1, w.form.BitBtn2,
        w.form.FloatSpinEdit1, w.form.RadioButton1 };
    for (QWidget* control : enabledAfter)
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    // The folders are a, a/b and c, the source itself not counted; the bytes are 100 + 1000 + 2000
    // + 500 = 3600.
    QCOMPARE(w.form.Label4->text(), QStringLiteral("3"));
    QCOMPARE(w.form.Label5->text(), QStringLiteral("4"));
    QCOMPARE(w.form.Label6->text(), QString::fromStdString(FormatSize(3600)));
    QCOMPARE(w.form.totals().TotalSize, 3600);
    QCOMPARE(w.form.surveyedRoot(), QFile::encodeName(source.path()).toStdString() + "/");
    QCOMPARE(w.form.listing().count(), std::size_t(4));
    QVERIFY(w.form.listing().sorted());

    // A total under 1 MiB leaves the bounds open, so 650 stands.
    QCOMPARE(w.form.FloatSpinEdit1->maxValue(), 1.0);
    QCOMPARE(w.form.FloatSpinEdit1->value(), 650.0);
    QVERIFY(w.form.RadioButton1->isChecked());
    QVERIFY(!w.form.RadioButton2->isChecked());
    QVERIFY(!w.form.RadioButton2->isEnabled());
    QVERIFY(!w.form.RadioButton3->isEnabled());
    // Checking MB unchecks GB: both change events run the planner, then the survey's own run.
    QCOMPARE(w.runs, (QStringList { "MB", "MB", "MB" }));

    const AllocationTable& table = w.form.table();
    QCOMPARE(table.colCount(), 4);
    QCOMPARE(table.cell(0, 0), std::string("Directory"));
    // The root's own file, then each top folder with all below it, all in the first folder.
    const std::vector<std::vector<std::string>> expected = {
        { "%SEARCHROOTDIR%", "100 Bytes", "Directory 1", "100" },
        { "a/", "2.9 KB", "Directory 1", "3000" },
        { "c/", "500 Bytes", "Directory 1", "500" },
    };
    // Row 0 holds the headings, hence one row more than expected and the r - 1 below. A wrong
    // count returns here, before the loop could index past the end of expected. The row of a/ adds
    // 1000 + 2000 = 3000 bytes, and 3000 / 1024 = 2.93 shows as 2.9 KB.
    QCOMPARE(table.rowCount(), static_cast<int>(expected.size()) + 1);
    for (int r = 1; r < table.rowCount(); ++r)
        for (int c = 0; c < table.colCount(); ++c)
            QCOMPARE(table.cell(c, r), expected[r - 1][c]);
    QVERIFY(w.form.Label8->text().startsWith(QStringLiteral("Est No. Dirs:")));
}

// The two totals lie one byte apart, on either side of the point where GB becomes available.
void TestSurvey::unitsFollowTheTotal_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("gb");
    QTest::addColumn<double>("maxValue");
    QTest::newRow("exactly 1 GiB") << (qint64(1) << 30) << false << 1024.0;
    // The largest split size is the total in MB, not rounded: here 1024 plus 1/1048576. QCOMPARE's
    // tolerance for doubles is far finer than that difference, so a bound rounded to 1024 would
    // fail.
    QTest::newRow("1 GiB and a byte")
        << (qint64(1) << 30) + 1 << true << ((qint64(1) << 30) + 1) / 1048576.0;
}

void TestSurvey::unitsFollowTheTotal()
{
    QFETCH(qint64, total);
    QFETCH(bool, gb);
    QFETCH(double, maxValue);
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("sparse.bin"), total);

    Window w;
    QVERIFY(testing::Survey(w.form, w.chooser, source.path()));
    QCOMPARE(w.form.totals().TotalSize, total);
    QCOMPARE(w.form.RadioButton2->isEnabled(), gb);
    QVERIFY(!w.form.RadioButton3->isEnabled());
    QCOMPARE(w.form.FloatSpinEdit1->maxValue(), maxValue);
    QCOMPARE(w.form.FloatSpinEdit1->value(), 650.0);
}

// Closing in the middle of a walk hides the window, and surveyFinished must not follow.
void TestSurvey::closeDuringASurveyEndsPromptly()
{
    QTemporaryDir source;
    // Two hundred branches of two folders each give the walk enough work to be still running when
    // the window closes.
    for (int i = 0; i < 200; ++i)
        testing::WriteSparseFile(source.filePath(QStringLiteral("d%1/e/f.bin").arg(i)), 1);
    Window w;
    w.chooser.next = source.path();
    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    w.form.BitBtn1Click();
    QVERIFY(w.form.surveying());
    QVERIFY(w.form.close());
    QVERIFY(!w.form.isVisible());
    // Gives a completion that is already queued the chance to arrive; without this the count of 0
    // would prove little.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
}

void TestSurvey::unreadableFolderIsMarked()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("open/a.bin"), 100);
    testing::WriteSparseFile(source.filePath("closed/b.bin"), 200);
    // QTemporaryDir makes its folder for the owner alone, so without wider rights nobody would be
    // shut out of the whole tree and not just of closed/.
    for (const char* folder : { "", "open" })
        QVERIFY(::chmod(QFile::encodeName(source.filePath(folder)).constData(), 0755) == 0);
    // Closed only now, after b.bin has been written into it.
    QVERIFY(::chmod(QFile::encodeName(source.filePath("closed")).constData(), 0) == 0);

    Window w;
    w.chooser.next = source.path();
    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    {
        // The wait belongs inside this scope, because the walk reads while it runs. The scope ends
        // before the folder's mode is restored, which nobody, not owning it, could not do.
        ReadingAsNobody nobody;
        if (!nobody.active())
            QSKIP("cannot survey as a user who cannot read a folder");
        w.form.BitBtn1Click();
        QVERIFY(finished.wait(30000));
    }
    ::chmod(QFile::encodeName(source.filePath("closed")).constData(), 0700);

    // The figures' note counts it as before; its row's size is marked, the others' are not.
    QVERIFY2(w.form.Label6->toolTip().contains(QStringLiteral("Unreadable: 1")),
        qPrintable(w.form.Label6->toolTip()));
    // The status bar says so too, and lists it on a click.
    QPushButton* unreadable = w.form.statusBar()->unreadableButton();
    QVERIFY(!unreadable->isHidden());
    QCOMPARE(unreadable->text(), QStringLiteral("1 folder unreadable"));
    unreadable->click();
    QCOMPARE(w.messages.texts.size(), 1);
    QVERIFY2(
        w.messages.texts[0].contains(QStringLiteral("closed/")), qPrintable(w.messages.texts[0]));
    const AllocationTableModel& model = w.form.tableModel();
    // Without this count the loop would also pass if the table had no row for closed/ at all.
    int marked = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QString label = model.index(r, 0).data().toString();
        const QModelIndex size = model.index(r, AllocationTableModel::SizeColumn);
        const bool closed = label == QStringLiteral("closed/");
        // Compared with closed rather than just verified, so a mark on a readable row fails as
        // well as a missing one on closed/.
        QCOMPARE(
            size.data(Qt::ToolTipRole).toString().contains(QStringLiteral("unreadable")), closed);
        QCOMPARE(size.data(Qt::ForegroundRole).isValid(), closed);
        QVERIFY(!model.index(r, 0).data(Qt::ToolTipRole).isValid());
        marked += closed;
        // The 200 bytes of b.bin were never seen, so they are missing from the size.
        if (closed)
            QCOMPARE(size.data().toString(), QStringLiteral("0 Bytes"));
    }
    QCOMPARE(marked, 1);
}

void TestSurvey::splitBoxShowsTheDefaultAfterAResurvey_data()
{
    QTest::addColumn<bool>("chooseAgain");
    QTest::newRow("the folder chosen again") << true;
    QTest::newRow("the chooser cancelled") << false;
}

// A typed split size must not outlive the next survey, in the plan, the box's value or its text.
// Both rows expect the same end, so a cancelled chooser still leads to a survey of the folder
// already shown.
void TestSurvey::splitBoxShowsTheDefaultAfterAResurvey()
{
    QFETCH(bool, chooseAgain);
    QTemporaryDir source;
    // 180.25 MiB: below 650, so the survey's default is the total.
    testing::WriteSparseFile(source.filePath("big.bin"), qint64(180.25 * 1048576.0));
    Window w;
    w.chooser.next = source.path();
    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    w.form.BitBtn1Click();
    QVERIFY(finished.wait(30000));
    FloatSpinEdit* box = w.form.FloatSpinEdit1;
    QCOMPARE(box->text(), QStringLiteral("180.25"));

    box->setFocus(Qt::TabFocusReason);
    // Selecting everything first makes the typed 40 replace 180.25 instead of being added to it.
    // The plan follows the keys while the box still has the focus.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("40"));
    QCOMPARE(w.form.plannedSplitSize(), 40.0);
    QCOMPARE(box->text(), QStringLiteral("40"));

    // An empty next is how the fake chooser plays a cancelled dialog; otherwise it still holds the
    // source's path.
    if (!chooseAgain)
        w.chooser.next.clear();
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(w.form.plannedSplitSize(), 180.25);
    QCOMPARE(box->value(), 180.25);
    QCOMPARE(box->text(), QStringLiteral("180.25"));
}

// Puts a second file system inside the surveyed tree and switches the option on and off, checking
// that the walk leaves the mount out and then takes it in again.
void TestSurvey::stayingOnOneFileSystemSurveysAgain()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("a/f.bin"), 100);
    QVERIFY(QDir(source.path()).mkpath(QStringLiteral("a/mnt")));
    const QByteArray mountPoint = QFile::encodeName(source.filePath("a/mnt"));
    // Made before the window, whose walking threads then share the namespace.
    const std::string setup = test::PrivateMounts();
    if (!setup.empty())
        QSKIP(setup.c_str());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1M") != 0)
        QSKIP("cannot mount a tmpfs");
    // Written after the mount, so that it lands on the tmpfs and not in the folder beneath it.
    testing::WriteSparseFile(source.filePath("a/mnt/m.bin"), 5000);

    Window w;
    QVERIFY(w.form.oneFileSystemAction()->isCheckable());
    QVERIFY(!w.form.oneFileSystemAction()->isChecked());
    QVERIFY(testing::Survey(w.form, w.chooser, source.path()));
    // With the option off both a/f.bin and a/mnt/m.bin count, and the note has nothing to report.
    QCOMPARE(w.form.Label5->text(), QStringLiteral("2"));
    QVERIFY(w.form.Label6->toolTip().isEmpty());

    // Each toggle walks the folder again, and the plan records what that walk did.
    const struct
    {
        bool on;
        const char* files;
        QString tip;
    } steps[] = {
        { true, "1",
            QStringLiteral("Left out on other file systems: 1\n  ")
                + source.filePath(QStringLiteral("a/mnt/")) },
        { false, "2", QString() },
    };
    for (const auto& step : steps) {
        // A new spy for each step, in place before the toggle that starts the walk.
        QSignalSpy finished(&w.form, &TForm1::surveyFinished);
        w.form.oneFileSystemAction()->setChecked(step.on);
        QVERIFY(finished.wait(30000));
        QCOMPARE(w.form.Label5->text(), QString::fromLatin1(step.files));
        QCOMPARE(w.form.Label6->toolTip(), step.tip);
        QCOMPARE(w.form.tableModel().plan().settings.oneFileSystem, step.on);
    }
    // The mount has to go before QTemporaryDir removes the tree, as a mount point cannot be
    // deleted. MNT_DETACH takes it out of the tree at once, even if something still has it open.
    QCOMPARE(::umount2(mountPoint.constData(), MNT_DETACH), 0);
}

// Written out instead of QTEST_MAIN so that the tests run under the program's own Application,
// which must exist before the first Window is made. The exit code is qExec's, 0 when no test
// failed.
int main(int argc, char** argv)
{
    Application app(argc, argv);
    TestSurvey test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_survey.moc"
