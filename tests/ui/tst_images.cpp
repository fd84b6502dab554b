// SPDX-License-Identifier: GPL-3.0-or-later
// File > Write disc images, and the window's verify reading the images back.
#include "support/shell.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;

// Drives the window through writing disc images and checks the files it leaves on disk. Both tests
// survey a small temporary tree, plan it with a split size of 1 and trigger the image action, with
// fakes standing in for the dialogs. The copy runs on after the trigger returns, so a spy is set
// up first and the checks wait for its signal. The results are then compared with what the command
// line writes and reads, or with the volume names that isoinfo reports.
class TestImages : public QObject
{
    Q_OBJECT
private slots:
    void imagesAreWrittenVerifiedAndMatchTheCommandLine();
    void theLabelNamesTheImagesAsTheCommandLinesDoes();
};

void TestImages::imagesAreWrittenVerifiedAndMatchTheCommandLine()
{
    QTemporaryDir source;
    QTemporaryDir destination;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages, &confirmation } };
    testing::WriteFile(source.filePath(QStringLiteral("top.txt")), "top");
    // With 1024 KB to a volume, 600 and 500 KB together are too much, and 900 KB fits with
    // neither. The plan therefore needs three volumes, and the three bytes of top.txt fit beside a
    // group.
    testing::WriteFile(source.filePath(QStringLiteral("a/one.bin")), QByteArray(600 << 10, 'a'));
    testing::WriteFile(source.filePath(QStringLiteral("b/two.bin")), QByteArray(500 << 10, 'b'));
    testing::WriteFile(source.filePath(QStringLiteral("c/four.bin")), QByteArray(900 << 10, 'c'));
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    // Setting the value alone is not relied on: the plan is made anew here, before the images are
    // written from it.
    form.RecalculateAllocation();

    // The entry is in the File menu; without the images the window's texts stay as they were.
    const QList<QAction*> file = form.menuBar()->actions().first()->menu()->actions();
    QVERIFY(file.contains(form.imagesAction()));
    QCOMPARE(form.imagesAction()->text(), QStringLiteral("Write disc &images..."));

    chooser.next = destination.path();
    // The spy must exist before the trigger, or an early end of the copy would be missed and the
    // wait would run into its timeout.
    QSignalSpy finished(&form, &TForm1::copyFinished);
    form.imagesAction()->trigger();
    QVERIFY(finished.wait(30000));
    // Messages would mean that something failed; their texts become the failure output.
    QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(QLatin1Char('\n'))));
    QVERIFY(!form.imageProgress()->isVisible());
    int images = 0;
    for (int row = 1; row < form.table().rowCount(); ++row) {
        // The table counts its headings as row 0 while the model starts at the first group, hence
        // row - 1. Column 4 holds the outcome of the copy.
        const QString result = form.tableModel().index(row - 1, 4).data().toString();
        QVERIFY2(result.startsWith(QStringLiteral("Directory Copied ")), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral(".iso")), qPrintable(result));
    }
    // Counts upwards from "Directory 1.iso" and stops at the first number without a file, so a
    // fourth image in sequence would be noticed too.
    while (QFile::exists(destination.filePath(QStringLiteral("Directory %1.iso").arg(images + 1))))
        ++images;
    QCOMPARE(images, 3);
    QVERIFY(!QFile::exists(destination.filePath(QStringLiteral("Directory 1"))));

    QSignalSpy verified(&form, &TForm1::verifyFinished);
    // Verify takes no folder here: it reads back the destination of the copy just made, and its
    // outcome replaces the copy's text in column 4.
    form.verifyAction()->trigger();
    QVERIFY(verified.wait(30000));
    for (int row = 1; row < form.table().rowCount(); ++row)
        QCOMPARE(form.tableModel().index(row - 1, 4).data().toString(), QStringLiteral("Verified"));

    // The command line writes the same plan and files: the same index.
    QTemporaryDir cli;
    // Paths go to a shell, so they are turned into the file system's bytes and quoted.
    const auto quoted
        = [](const QString& path) { return test::Quoted(QFile::encodeName(path).toStdString()); };
    const test::ShellOutcome written = test::RunCli(
        "copy --size 1 --images " + quoted(source.path()) + " " + quoted(cli.path()));
    QCOMPARE(written.exitCode, 0);
    // Equal index files show that both front ends put the same files on the same volumes. The
    // verify below then crosses over: the command line reads the images that the window wrote.
    QCOMPARE(testing::ReadFile(cli.filePath(QStringLiteral("SPLITMERE-INDEX.txt"))),
        testing::ReadFile(destination.filePath(QStringLiteral("SPLITMERE-INDEX.txt"))));
    QCOMPARE(test::RunCli("verify " + quoted(destination.path())).exitCode, 0);

    // The copy that follows copies folders, with the folders' plan.
    QTemporaryDir folders;
    // Writing images must not stick as a setting. An ordinary copy from the same window has to
    // yield folders again and clear the flag in the plan.
    QVERIFY(testing::CopyTo(form, chooser, folders.path()));
    QVERIFY(QFile::exists(folders.filePath(QStringLiteral("Directory 1/top.txt"))));
    QVERIFY(!QFile::exists(folders.filePath(QStringLiteral("Directory 1.iso"))));
    QVERIFY(!form.tableModel().plan().settings.images);
}

void TestImages::theLabelNamesTheImagesAsTheCommandLinesDoes()
{
    QTemporaryDir source;
    QTemporaryDir destination;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    testing::FakeAsker asker;
    FormServices services { &chooser, &messages, &confirmation };
    // The asker is set by name because the list above fills just the first three services.
    services.asker = &asker;
    TForm1 form { LocaleSettings {}, services };
    // Two groups of 600 KB exceed 1024 KB together, so there are two images whose labels can be
    // compared.
    testing::WriteFile(source.filePath(QStringLiteral("a/one.bin")), QByteArray(600 << 10, 'a'));
    testing::WriteFile(source.filePath(QStringLiteral("b/two.bin")), QByteArray(600 << 10, 'b'));
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();

    // Cancel keeps the label; an answer sets it.
    form.imageLabelAction()->trigger();
    QCOMPARE(form.imageLabel(), QString());
    // The blanks around the answer are trimmed before it becomes the label.
    asker.answer = QStringLiteral(" BACKUP ");
    form.imageLabelAction()->trigger();
    QCOMPARE(form.imageLabel(), QStringLiteral("BACKUP"));
    form.imageLabelAction()->trigger();
    // The dialog opens with the label in force, so the text it was last shown with is the earlier
    // answer.
    QCOMPARE(asker.shownWith.last(), QStringLiteral("BACKUP"));

    chooser.next = destination.path();
    QSignalSpy finished(&form, &TForm1::copyFinished);
    form.imagesAction()->trigger();
    QVERIFY(finished.wait(30000));
    // isoinfo prints the image's volume descriptor, and grep keeps the line with its name. Without
    // the tool the output is empty and the comparison fails.
    const auto volumeId = [&](int volume) {
        return test::RunShell("isoinfo -d -i "
            + test::Quoted(QFile::encodeName(
                destination.filePath(QStringLiteral("Directory %1.iso").arg(volume)))
                               .toStdString())
            + " | grep 'Volume id:'")
            .out;
    };
    // The label is shared by the set, and the volume number is added to tell the discs apart:
    // "BACKUP" becomes "BACKUP_1" and "BACKUP_2".
    QCOMPARE(volumeId(1), std::string("Volume id: BACKUP_1\n"));
    QCOMPARE(volumeId(2), std::string("Volume id: BACKUP_2\n"));
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
