// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/process.h"
#include "support/shell.h"
#include "ui/application.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;

namespace {

using testing::WriteFile;

/// A window that has surveyed a tree a 1 MB split puts on three volumes: the root files and a/ on
/// Directory 1, b/ on Directory 2, c/ on Directory 3.
struct TwoVolumes
{
    QTemporaryDir source;
    QTemporaryDir destination;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages, &confirmation } };

    TwoVolumes()
    {
        WriteFile(source.filePath(QStringLiteral("top.txt")), "top");
        WriteFile(source.filePath(QStringLiteral("a/one.bin")), QByteArray(600 << 10, 'a'));
        WriteFile(source.filePath(QStringLiteral("b/two.bin")), QByteArray(500 << 10, 'b'));
        WriteFile(source.filePath(QStringLiteral("b/deep/three")), "three");
        WriteFile(source.filePath(QStringLiteral("c/four.bin")), QByteArray(900 << 10, 'c'));
        form.show();
        QVERIFY(testing::Survey(form, chooser, source.path()));
        form.FloatSpinEdit1->setValue(1);
        form.RecalculateAllocation();
    }
    bool copyTo(const QString& folder) { return testing::CopyTo(form, chooser, folder); }
    bool verify()
    {
        QSignalSpy finished(&form, &TForm1::verifyFinished);
        form.verifyAction()->trigger();
        return finished.wait(30000);
    }
    /// The table row (from 1) of a group.
    int rowOf(const std::string& group) const
    {
        for (int r = 1; r < const_cast<TForm1&>(form).table().rowCount(); ++r)
            if (const_cast<TForm1&>(form).table().cell(0, r) == group)
                return r;
        return -1;
    }
    QString result(int row) const
    {
        return const_cast<TForm1&>(form).tableModel().index(row - 1, 4).data().toString();
    }
    QString why(int row) const
    {
        return const_cast<TForm1&>(form)
            .tableModel()
            .index(row - 1, 4)
            .data(Qt::ToolTipRole)
            .toString();
    }
};

} // namespace

// Each slot builds its own window and temporary directories, so no state passes from one test to
// the next.
class TestVolumes : public QObject
{
    Q_OBJECT
private slots:
    void manifestsCheckVerifyFindsAFlippedBitAndCopyAgainRepairsIt();
    void anotherPlanInTheDestinationAsksFirst();
    void manifestRoomIsPlannedAsTheCommandLineDoes();
    void cancelAndCloseDuringAVerify();
    void splitFolderCopiedAgainAndAFolderWithoutManifest();
};

namespace {

/// Runs the command line on these arguments and folders; its exit code, -1 when it did not end.
int RunCli(const std::string& arguments, const QString& folder, std::string* out = nullptr)
{
    const test::ShellOutcome outcome
        = test::RunCli(arguments + " " + test::Quoted(QFile::encodeName(folder).toStdString()));
    if (out)
        *out = outcome.out;
    return outcome.exitCode;
}

} // namespace

void TestVolumes::manifestsCheckVerifyFindsAFlippedBitAndCopyAgainRepairsIt()
{
    TwoVolumes w;
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    if (sha256sum.isEmpty())
        QSKIP("sha256sum is not installed");
    const int rowA = w.rowOf("a/"), rowB = w.rowOf("b/");
    QVERIFY(rowA > 0 && rowB > 0);
    QCOMPARE(QString::fromStdString(w.form.table().cell(2, rowB)), QStringLiteral("Directory 2"));

    // Off by default: the copy writes neither manifests nor the index.
    QVERIFY(!w.form.manifestAction()->isChecked());
    QTemporaryDir plain;
    QVERIFY(w.copyTo(plain.path()));
    QVERIFY(!QFile::exists(plain.filePath(QStringLiteral("Directory 1/SPLITMERE.SHA256"))));
    QVERIFY(!QFile::exists(plain.filePath(QStringLiteral("SPLITMERE-INDEX.txt"))));

    w.form.manifestAction()->setChecked(true);
    QVERIFY(w.copyTo(w.destination.path()));
    QVERIFY(QFile::exists(w.destination.filePath(QStringLiteral("SPLITMERE-INDEX.txt"))));
    for (const char* volume : { "Directory 1", "Directory 2", "Directory 3" }) {
        QProcess check;
        check.setWorkingDirectory(w.destination.filePath(QLatin1String(volume)));
        check.start(sha256sum,
            { QStringLiteral("--strict"), QStringLiteral("-c"),
                QStringLiteral("SPLITMERE.SHA256") });
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }

    // One bit flipped and one stray file on Directory 2; Directory 1 stays whole.
    const QString two = w.destination.filePath(QStringLiteral("Directory 2/b/two.bin"));
    {
        QFile file(two);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(1000);
        file.write("c");
    }
    WriteFile(w.destination.filePath(QStringLiteral("Directory 2/stray")), "x");
    QVERIFY(w.verify());
    QVERIFY(!w.form.verifyProgress()->isVisible());
    QCOMPARE(w.result(rowA), QStringLiteral("Verified"));
    QCOMPARE(w.result(rowB), QStringLiteral("Not verified: 1 changed, 1 extra"));
    QVERIFY2(w.why(rowB).contains(QStringLiteral("Directory 2/b/two.bin: changed")),
        qPrintable(w.why(rowB)));
    QVERIFY2(
        w.why(rowB).contains(QStringLiteral("Directory 2/stray: extra")), qPrintable(w.why(rowB)));

    // Copy again wants a selected row; it repairs only that row's volume, then reads it back.
    QVERIFY(!w.form.copyAgainAction()->isEnabled());
    w.form.StringGrid1->selectRow(rowB - 1);
    QVERIFY(w.form.copyAgainAction()->isEnabled());
    QSignalSpy copied(&w.form, &TForm1::copyFinished);
    w.form.copyAgainAction()->trigger();
    QVERIFY(copied.wait(30000));
    QCOMPARE(w.result(rowB), QStringLiteral("Verified"));
    QCOMPARE(w.result(rowA), QString());
    QFile repaired(two);
    QVERIFY(repaired.open(QIODevice::ReadOnly));
    QCOMPARE(repaired.readAll(), QByteArray(500 << 10, 'b'));
    QVERIFY(!QFile::exists(w.destination.filePath(QStringLiteral("Directory 2/stray"))));

    QVERIFY(w.verify());
    QCOMPARE(w.result(rowA), QStringLiteral("Verified"));
    QCOMPARE(w.result(rowB), QStringLiteral("Verified"));
    QVERIFY(w.messages.texts.isEmpty());

    // The command line takes the window's volumes and index as its own.
    QCOMPARE(RunCli("verify", w.destination.path()), 0);
    QCOMPARE(RunCli("copy --size 1 --manifest "
                     + test::Quoted(QFile::encodeName(w.source.path()).toStdString()),
                 w.destination.path()),
        0);
}

// The index left in a destination records its plan; a copy under a different plan must ask before
// it replaces anything.
void TestVolumes::anotherPlanInTheDestinationAsksFirst()
{
    TwoVolumes w;
    w.form.manifestAction()->setChecked(true);
    QVERIFY(w.copyTo(w.destination.path()));
    QVERIFY(w.confirmation.texts.isEmpty());

    // Another split size: the user is asked, and No copies nothing.
    w.form.FloatSpinEdit1->setValue(1.5);
    w.form.RecalculateAllocation();
    QVERIFY(w.copyTo(w.destination.path()));
    QCOMPARE(w.confirmation.texts.size(), 1);
    QVERIFY2(w.confirmation.texts.front().contains(QStringLiteral("split size 1.5 MB here, 1 MB")),
        qPrintable(w.confirmation.texts.front()));
    // The refused copy still raised copyFinished, and by then the window no longer counts as
    // copying.
    QVERIFY(!w.form.copying());

    // Yes puts the new plan there, and its index replaces the old one.
    w.confirmation.answer = true;
    QVERIFY(w.copyTo(w.destination.path()));
    QFile index(w.destination.filePath(QStringLiteral("SPLITMERE-INDEX.txt")));
    QVERIFY(index.open(QIODevice::ReadOnly));
    // The trailing newline pins the whole value, so a longer number or unit would not match.
    QVERIFY(index.readAll().contains("split-size 1.5 MB\n"));
}

void TestVolumes::manifestRoomIsPlannedAsTheCommandLineDoes()
{
    // Two folders together exactly 1 MiB: one numbered folder without manifests, two with them.
    QTemporaryDir source;
    WriteFile(source.filePath(QStringLiteral("a/half")), QByteArray(512 << 10, 'a'));
    WriteFile(source.filePath(QStringLiteral("b/half")), QByteArray(512 << 10, 'b'));
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages } };
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();
    const auto labels = [&] {
        QStringList cells;
        for (int r = 1; r < form.table().rowCount(); ++r)
            cells << QString::fromStdString(form.table().cell(2, r));
        return cells;
    };
    QCOMPARE(labels(), (QStringList { "Directory 1", "Directory 1", "Directory 1" }));

    form.manifestAction()->setChecked(true);
    QCOMPARE(labels(), (QStringList { "Directory 1", "Directory 1", "Directory 2" }));
    std::string planned;
    QCOMPARE(RunCli("plan --size 1 --manifest --tsv", source.path(), &planned), 0);
    QStringList lines = QString::fromStdString(planned).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), form.Label8->text());
    for (int r = 1; r < form.table().rowCount(); ++r)
        QCOMPARE(lines.value(r + 1).section(QLatin1Char('\t'), 2, 2), labels().value(r - 1));
}

void TestVolumes::cancelAndCloseDuringAVerify()
{
    TwoVolumes w;
    w.form.manifestAction()->setChecked(true);
    QVERIFY(w.copyTo(w.destination.path()));

    // Cancel ends the verify with every row's result said, and gives the controls back.
    QSignalSpy finished(&w.form, &TForm1::verifyFinished);
    w.form.verifyAction()->trigger();
    // No event loop has run since the trigger, so the verifying state and the disabled button must
    // be set before trigger() returns.
    QVERIFY(w.form.verifying());
    QVERIFY(!w.form.BitBtn2->isEnabled());
    w.form.cancelVerify();
    QVERIFY(finished.wait(30000));
    QVERIFY(!w.form.verifyProgress()->isVisible());
    QVERIFY(w.form.BitBtn2->isEnabled());
    for (const char* group : { "a/", "b/", "c/" }) {
        const QString result = w.result(w.rowOf(group));
        // A volume may be finished before the cancel takes effect, so either outcome is accepted
        // for each row, but never an empty result.
        QVERIFY2(
            result == QStringLiteral("Verified") || result.contains(QStringLiteral("cancelled")),
            qPrintable(result));
    }

    // Closing the window in the middle of one stops it.
    w.form.verifyAction()->trigger();
    QVERIFY(w.form.verifying());
    w.form.BitBtn3Click();
    // Checked straight after the click with no waiting, so closing must hide the window and its
    // progress at once, even with a verify under way.
    QVERIFY(!w.form.isVisible());
    QVERIFY(!w.form.verifyProgress()->isVisible());
}

// Widgets need the application object, so it exists before qExec() runs the slots in their
// declared order. The exit code is the number of failed tests.
int main(int argc, char** argv)
{
    PrepareProcess();
    Application app(argc, argv);
    TestVolumes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_volumes.moc"

void TestVolumes::splitFolderCopiedAgainAndAFolderWithoutManifest()
{
    // Runs of one folder's files fill two folders; the source's own SPLITMERE.SHA256 fails the
    // root row, so Directory 1 gets no manifest.
    QTemporaryDir source, destination;
    for (const char* name : { "a", "b", "c", "d" })
        WriteFile(source.filePath(QStringLiteral("Big/%1").arg(QLatin1String(name))),
            QByteArray(450 << 10, *name));
    WriteFile(source.filePath(QStringLiteral("SPLITMERE.SHA256")), "mine");
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages, &confirmation } };
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.manifestAction()->setChecked(true);
    form.splitLargeAction()->setChecked(true);
    form.RecalculateAllocation();
    // A split plan is made off the window's thread.
    QTRY_VERIFY(!form.planning());

    QSignalSpy finished(&form, &TForm1::copyFinished);
    chooser.next = destination.path();
    form.BitBtn2Click();
    QVERIFY(finished.wait(30000));
    QStringList tips;
    int lastRowOfTwo = 0;
    for (int r = 1; r < form.table().rowCount(); ++r) {
        tips << form.tableModel().index(r - 1, 4).data(Qt::ToolTipRole).toString();
        if (form.table().cell(2, r) == "Directory 2")
            lastRowOfTwo = r;
    }
    QVERIFY2(tips.join(QLatin1Char('\n'))
                 .contains(QStringLiteral("Directory 1: no manifest: 1 row failed")),
        qPrintable(tips.join(QLatin1Char('\n'))));
    QVERIFY(lastRowOfTwo > 0);

    // The same plan copied again: no word of an old plan.
    messages.texts.clear();
    form.StringGrid1->selectRow(lastRowOfTwo - 1);
    form.copyAgainAction()->trigger();
    QVERIFY(finished.wait(30000));
    QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(QLatin1Char('\n'))));
    QCOMPARE(
        form.tableModel().index(lastRowOfTwo - 1, 4).data().toString(), QStringLiteral("Verified"));
    QVERIFY(confirmation.texts.isEmpty());

    // Splitting switched off is another plan: the user is asked, naming it.
    form.splitLargeAction()->setChecked(false);
    chooser.next = destination.path();
    form.BitBtn2Click();
    // The destination's index is read on the copy's thread before the question.
    QTRY_COMPARE(confirmation.texts.size(), 1);
    QVERIFY2(confirmation.texts.front().contains(QStringLiteral("split-large in the index")),
        qPrintable(confirmation.texts.front()));
}
