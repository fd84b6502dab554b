// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/aboutdialog.h"
#include "ui/application.h"
#include "ui/startoptions.h"
#include "ui/tform1.h"
#include "version.h"
#include "windowfixture.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;

using splitmere::testing::Window;

// Checks how a start is decided and carried out. ParseStartOptions turns the arguments into an
// action, a text to print and perhaps a folder; StartForm then shows the window and surveys that
// folder as if it had been chosen. The first tests look at the parsed options alone, and the
// folder test follows them into a window whose chooser and messages are fakes. The About dialog is
// tested separately, on a window without a survey.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void relativeFolderBecomesAbsolute();
    void folderArgumentSurveysIt();
    void aboutShowsNameVersionCreditAndLicence();
};

void TestStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    // A part that the printed text must contain. An empty string is contained in any text, so the
    // rows with Run check just the action.
    QTest::addColumn<QString>("text");
    const QString version = QStringLiteral("splitmere %1\n").arg(QLatin1StringView(Version));
    using A = StartOptions::Action;
    QTest::newRow("nothing") << QStringList {} << int(A::Run) << QString();
    QTest::newRow("--version") << QStringList { "--version" } << int(A::PrintVersion) << version;
    QTest::newRow("-v") << QStringList { "-v" } << int(A::PrintVersion) << version;
    // A missing folder and an unknown option would each be refused, yet asking for the version
    // takes precedence over both, even as the last argument.
    QTest::newRow("version wins") << QStringList { "/no/such", "--bogus", "-v" }
                                  << int(A::PrintVersion) << version;
    QTest::newRow("--help") << QStringList { "--help" } << int(A::PrintHelp)
                            << "Usage: splitmere [options] [folder]\n";
    QTest::newRow("unknown option")
        << QStringList { "--bogus" } << int(A::Refuse) << "splitmere: Unknown option 'bogus'.";
    // The count decides, not the names: the same existing folder given twice is refused as well.
    QTest::newRow("two folders") << QStringList { "/", "/" } << int(A::Refuse)
                                 << "splitmere: give one folder only.";
    QTest::newRow("missing folder") << QStringList { "/no/such/folder" } << int(A::Refuse)
                                    << "splitmere: \"/no/such/folder\" is not a folder";
    // The test program serves as a path that exists and is not a folder, which differs from the
    // missing folder above.
    QTest::newRow("a file") << QStringList { QCoreApplication::applicationFilePath() }
                            << int(A::Refuse) << "is not a folder: give a folder to survey";
    // The root is the one folder whose path ends in a separator, so stripping separators must not
    // leave it empty.
    QTest::newRow("root") << QStringList { "/" } << int(A::Run) << QString();
}

void TestStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, text);
    // The program's name is put in front, because the parser expects the list as argv has it.
    const StartOptions options = ParseStartOptions(QStringList { "splitmere" } + arguments);
    QCOMPARE(int(options.action), action);
    QVERIFY2(options.text.contains(text), qPrintable(options.text));
    // The data row compares with the Version constant; this checks the form as well, two or three
    // numbers and a newline, such as "splitmere 1.2" or "splitmere 1.2.3".
    if (options.action == StartOptions::Action::PrintVersion)
        QVERIFY(QRegularExpression(QStringLiteral("^splitmere \\d+\\.\\d+(\\.\\d+)?\n$"))
                    .match(options.text)
                    .hasMatch());
    if (options.action == StartOptions::Action::Refuse)
        QVERIFY(options.text.endsWith(QLatin1Char('\n')));
}

void TestStartup::relativeFolderBecomesAbsolute()
{
    QTemporaryDir parent;
    QVERIFY(QDir(parent.path()).mkpath(QStringLiteral("photos")));
    const QString before = QDir::currentPath();
    // A relative path is resolved against the current folder, so that is changed just for the
    // parse. It is put back before the comparisons, which leave the function when they fail and
    // would otherwise strand later tests in a removed folder.
    QVERIFY(QDir::setCurrent(parent.path()));
    const StartOptions options = ParseStartOptions({ "splitmere", "./photos/" });
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(int(options.action), int(StartOptions::Action::Run));
    // As the chooser gives it: absolute, clean, no separator at the end.
    QCOMPARE(options.folder, QDir(parent.path()).absoluteFilePath(QStringLiteral("photos")));
}

void TestStartup::folderArgumentSurveysIt()
{
    QTemporaryDir source;
    // 100 bytes in the source folder and 1000 in "a" give the total of 1100 below. The folder
    // count is 1 because the source folder itself is not counted.
    testing::WriteSparseFile(source.filePath("top.bin"), 100);
    testing::WriteSparseFile(source.filePath("a/one.bin"), 1000);
    const StartOptions options = ParseStartOptions({ "splitmere", source.path() });
    QCOMPARE(int(options.action), int(StartOptions::Action::Run));

    splitmere::testing::FakeChooser chooser;
    splitmere::testing::FakeMessages messages;
    // The form is built by hand and not shown, so that its being visible below is the work of
    // StartForm.
    TForm1 form(LocaleSettings {}, FormServices { &chooser, &messages });
    QSignalSpy finished(&form, &TForm1::surveyFinished);
    StartForm(form, options);
    QVERIFY(form.isVisible());
    // StartForm returns while the walk is still running; the wait below lets the event loop bring
    // it to its end.
    QVERIFY(form.surveying());
    QVERIFY(finished.wait(30000));
    // The folder came from the arguments, so the chooser must not have been opened.
    QCOMPARE(chooser.shown, 0);
    QCOMPARE(form.Edit1->text(), source.path());
    QCOMPARE(form.totals().TotalSize, 1100);
    QCOMPARE(form.totals().FolderCount, 1);
    // The headings count as a row, so two rows mean at least one group.
    QVERIFY(form.table().rowCount() >= 2);
    QVERIFY(form.RadioButton1->isChecked());

    // As if chosen: the chooser holds the folder, so a cancelled chooser surveys it again.
    QCOMPARE(chooser.fileName(), source.path());
    // A different text in the field shows that the next survey takes its folder from the chooser,
    // which then overwrites the field.
    form.Edit1->setText(QStringLiteral("/elsewhere"));
    form.BitBtn1Click();
    QCOMPARE(chooser.shown, 1);
    QCOMPARE(form.Edit1->text(), source.path());
    // The same spy serves twice: wait looks for a new signal and is not satisfied by the first
    // one.
    QVERIFY(finished.wait(30000));
    QCOMPARE(form.totals().TotalSize, 1100);
}

void TestStartup::aboutShowsNameVersionCreditAndLicence()
{
    Window w;
    // The dialog takes the text of the window's Label9, and the window as its parent.
    AboutDialog about(w.form.Label9->text(), &w.form);
    QCOMPARE(about.windowTitle(), QStringLiteral("About Splitmere"));
    QCOMPARE(about.nameLabel()->text(), QStringLiteral("Splitmere"));
    QCOMPARE(
        about.versionLabel()->text(), QStringLiteral("Version %1").arg(QLatin1StringView(Version)));
    QCOMPARE(about.creditLabel()->text(), QStringLiteral("By quillstone"));
    QCOMPARE(about.licenceLabel()->text(),
        QStringLiteral("Licensed under the GNU General Public License, version 3 or later.\n"
                       "It comes with no warranty."));
    about.show();
    QVERIFY(about.isVisible());
    // A click on the button tests its connection too: the dialog must close and report Accepted,
    // which calling accept directly would not show.
    QTest::mouseClick(
        about.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QVERIFY(!about.isVisible());
    QCOMPARE(about.result(), int(QDialog::Accepted));
}

int main(int argc, char** argv)
{
    // The project's own Application is built here, where QTEST_MAIN would make a plain Qt one.
    Application app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
