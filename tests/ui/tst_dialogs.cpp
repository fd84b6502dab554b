// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"
#include "ui/application.h"
#include "ui/dialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

using namespace splitmere;

namespace {

// Lets the exception leave event() itself, so it surfaces in whatever delivered the event. Types
// other than QEvent::User go on to QObject, so only the test's own event throws.
class ThrowingObject : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Event went wrong");
        return QObject::event(e);
    }
};

// Sorts the labels so that a comparison does not depend on the order in which buttons() returns
// them. The mnemonic mark counts: '&' sorts before 'C', so "&OK" comes ahead of "Cancel" in
// expected lists.
QStringList ButtonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void errorReportText_data();
    void errorReportText();
    void errorReportBox();
    void messageWindowBox();
    void chosenFolderPath_data();
    void chosenFolderPath();
    void folderChooserKeepsTheLastFolder();
    void errorsInEventsAreReportedWhereDelivered();
    void cancelEndsTheProcessAtOnce();
};

void TestDialogs::errorReportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    // The tail opens with a blank line of its own, so the rows only have to settle how the message
    // ends before it.
    const QString tail = QStringLiteral(
        "\n\nPress Ok to ignore and risk data corruption.\nPress Cancel to kill the program.");
    QTest::newRow("full stop added") << "Division by zero"
                                     << "Division by zero." + tail;
    QTest::newRow("full stop kept") << "Index Out of range."
                                    << "Index Out of range." + tail;
    // An empty message gets no full stop: the result is the tail alone, still starting with its
    // two line breaks.
    QTest::newRow("empty message") << "" << tail;
}

void TestDialogs::errorReportText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(ErrorReportText(message), text);
}

void TestDialogs::errorReportBox()
{
    // A null parent leaves the box without a Qt owner, so the unique_ptr deletes it. The box is
    // inspected without being shown, so nothing waits for a click.
    std::unique_ptr<QMessageBox> box(QtErrorReport::makeBox(QStringLiteral("text"), nullptr));
    QCOMPARE(box->windowTitle(), QStringLiteral("tst_dialogs"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(
        ButtonTexts(box.get()), (QStringList { QStringLiteral("&OK"), QStringLiteral("Cancel") }));
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("&OK"));
    QCOMPARE(box->text(), QStringLiteral("text"));
}

void TestDialogs::messageWindowBox()
{
    std::unique_ptr<QMessageBox> box(
        QtMessageWindow::makeBox(QStringLiteral("Cannot copy to the same directory"), nullptr));
    QCOMPARE(box->windowTitle(), QStringLiteral("tst_dialogs"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(ButtonTexts(box.get()), QStringList { QStringLiteral("&OK") });
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("&OK"));
}

void TestDialogs::chosenFolderPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/data/photos"
                           << "/data/photos";
    QTest::newRow("trailing slash") << "/data/photos/"
                                    << "/data/photos";
    // Cutting the last slash here would leave an empty path instead of the root, so "/" is the
    // exception to the row above.
    QTest::newRow("root keeps its slash") << "/"
                                          << "/";
}

void TestDialogs::chosenFolderPath()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(ChosenFolderPath(path), folder);
}

// Runs one chooser through cancel, pick and cancel, because the last step checks what it remembers
// from the second.
void TestDialogs::folderChooserKeepsTheLastFolder()
{
    QTemporaryDir tree;
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("chosen")));
    const QString chosen = tree.filePath(QStringLiteral("chosen"));
    QWidget window;
    QtFolderChooser chooser(&window);

    // Answers the next modal chooser: picks path, or cancels when it is empty.
    const auto answer = [](const QString& path) {
        // The timer fires only once an event loop runs, which is the one inside execute();
        // answer() must therefore be called before it. The path is captured by value since the
        // argument, often a temporary, is gone by then.
        QTimer::singleShot(0, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Directory"));
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // Moves to the parent first, then selects the child by name within it: for
                // "<tree>/chosen" the directory is "<tree>" and the selected name is "chosen".
                dialog->setDirectory(QFileInfo(path).absolutePath());
                dialog->selectFile(QFileInfo(path).fileName());
                // Called by name through the meta-object because accept() is protected in
                // QFileDialog.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
    };
    answer({});
    QVERIFY(!chooser.execute());
    QCOMPARE(chooser.fileName(), QString());
    answer(chosen);
    QVERIFY(chooser.execute());
    QCOMPARE(chooser.fileName(), chosen);
    // Cancelling after a pick returns false yet leaves the earlier folder in fileName().
    answer({});
    QVERIFY(!chooser.execute());
    QCOMPARE(chooser.fileName(), chosen);
}

// Covers both ways an exception gets reported: thrown while an event is delivered, and thrown
// inside a function passed to RunGuarded. Neither may escape into the test.
void TestDialogs::errorsInEventsAreReportedWhereDelivered()
{
    testing::FakeErrorReport report;
    SetErrorReport(&report);
    ThrowingObject target;
    QEvent event(QEvent::User);
    // sendEvent delivers synchronously, so the first report is already recorded when RunGuarded
    // adds the second; the indexes below rely on this order.
    QCoreApplication::sendEvent(&target, &event);
    RunGuarded([] { throw std::runtime_error("Handler failed."); });
    // Uninstalls the local report before the checks, since a failing QCOMPARE returns at once and
    // would leave the pointer aimed at a dead object.
    SetErrorReport(nullptr);
    QCOMPARE(report.texts.size(), 2);
    QVERIFY(report.texts[0].startsWith(QStringLiteral("Event went wrong.\n\n")));
    QVERIFY(report.texts[1].startsWith(QStringLiteral("Handler failed.\n\n")));
}

// Cancel ends the whole process, so it is tried in a second run of this same executable; the
// environment variable sends that run into the special branch of main().
void TestDialogs::cancelEndsTheProcessAtOnce()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_DIALOGS_CANCEL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput();
    // Without this check, a child that failed before reaching the report would also pass the
    // "survived" test.
    QVERIFY2(output.contains("reported"), output.constData());
    QVERIFY2(!output.contains("survived"), output.constData());
    // Normal exit with a non-zero code tells a deliberate end from a crash and from the child's
    // own return 0.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY(child.exitCode() != 0);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    // Tested before the test object is built, so the child does not run the suite and start
    // further children.
    if (qEnvironmentVariableIsSet("TST_DIALOGS_CANCEL_CHILD")) {
        struct CancelReport : ErrorReport
        {
            Answer show(const QString&) override
            {
                std::puts("reported");
                // Output to a pipe is buffered, and a process ended abruptly may not flush it, so
                // the line is pushed out before Cancel is returned.
                std::fflush(stdout);
                return Answer::Cancel;
            }
        } report;
        SetErrorReport(&report);
        RunGuarded([] { throw std::runtime_error("fatal"); });
        std::puts("survived");
        return 0;
    }
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
