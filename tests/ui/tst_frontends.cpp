// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/process.h"
#include "core/plan/volumesizes.h"
#include "ui/application.h"
#include "windowfixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;

namespace {

/// The table the window shows, one tab-separated line per row, headings first.
QStringList windowTable(const AllocationTable& table)
{
    QStringList lines;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList cells;
        // The cell call takes the column first and the row second. Columns 0 to 3 hold the path,
        // the size, the directory and one more; later columns are left out because the command
        // line's table is compared line by line with this one.
        for (int c = 0; c < 4; ++c)
            cells << QString::fromStdString(table.cell(c, r));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines;
}

} // namespace

/// The window and the command line plan the same tree into the same table.
class TestFrontEnds : public QObject
{
    Q_OBJECT
private slots:
    void sameTableInEveryLocale_data();
    void sameTableInEveryLocale();
};

void TestFrontEnds::sameTableInEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("volumeSizes"); // empty: the split size for every volume
    // The source folder comes first even though it has no files of its own here. Plain byte order
    // puts "ch/" before "d/", while Czech sorts "ch" as one letter between h and i, which gives
    // "d/", "ch/", "i/".
    const QStringList rootOrder { "%SEARCHROOTDIR%", "ch/", "d/", "i/" };
    QTest::newRow("C") << "C" << rootOrder << "1.50 MB"
                       << "";
    QTest::newRow("installed UTF-8") << "C.UTF-8" << rootOrder << "1.50 MB"
                                     << "";
    // Not installed here: the window always took it from ICU, the command line now does too.
    QTest::newRow("named, not installed")
        << "cs_CZ.UTF-8" << QStringList { "%SEARCHROOTDIR%", "d/", "ch/", "i/" } << "1,50 MB"
        << "";
    // No group fits the first volume: each takes one of the repeating size.
    QTest::newRow("sizes of the volumes") << "C" << rootOrder << "1.50 MB"
                                          << "1MB,2MB";
}

void TestFrontEnds::sameTableInEveryLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, order);
    QFETCH(QString, size);
    QFETCH(QString, volumeSizes);
    QTemporaryDir source;
    // The folders are made in neither of the expected orders, so a pass depends on sorting.
    // 1572864 bytes are 1.5 * 1048576, hence "1.50 MB", or "1,50 MB" with the Czech decimal comma.
    for (const char* folder : { "i", "d", "ch" })
        testing::WriteFile(source.filePath(QStringLiteral("%1/f").arg(QLatin1String(folder))),
            QByteArray(1572864, 'x'));

    const QByteArray oldLcAll = qgetenv("LC_ALL");
    qputenv("LC_ALL", locale.toLatin1());
    // LC_ALL holds the tested locale just while the settings are read from it. The window takes
    // them as a value, so the test process itself goes on in its own environment.
    const LocaleSettings settings = WindowLocaleSettings();
    qputenv("LC_ALL", oldLcAll);

    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    TForm1 form { settings, FormServices { &chooser, &messages } };
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    QStringList arguments { "plan", source.path(), "--tsv" };
    if (!volumeSizes.isEmpty()) {
        // The sizes go in after the survey, since they plan the surveyed groups anew. The same
        // text is parsed here and handed to the command line.
        form.setVolumeSizes(ReadVolumeSizes(volumeSizes.toStdString()).sizes);
        arguments << "--sizes" << volumeSizes;
        // The empty source folder goes to volume 1 of 1 MB. The three 1.5 MB groups are too large
        // for it, and two of them need 3 MB, so they take volumes 2, 3 and 4 of 2 MB.
        QCOMPARE(QString::fromStdString(form.table().cell(2, 1)), QStringLiteral("Directory 1"));
        QCOMPARE(QString::fromStdString(form.table().cell(2, 4)), QStringLiteral("Directory 4"));
    }
    const QStringList window = windowTable(form.table());

    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(SPLITMERE_CLI), arguments);
    // This is false on a timeout and also when the program could not be started.
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The first output line is the summary that the window shows in Label8. It has to be removed
    // before the rest can match the table, as does the empty entry that split makes after the last
    // newline.
    QCOMPARE(lines.value(0), form.Label8->text());
    lines.removeFirst();
    if (lines.value(lines.size() - 1).isEmpty())
        lines.removeLast();
    QCOMPARE(lines, window);

    QStringList paths;
    // Row 0 holds the headings, so the paths start at row 1.
    for (int r = 1; r < form.table().rowCount(); ++r)
        paths << QString::fromStdString(form.table().cell(0, r));
    QCOMPARE(paths, order);
    QCOMPARE(QString::fromStdString(form.table().cell(1, 2)), size);
}

int main(int argc, char** argv)
{
    // This main is written out because PrepareProcess has to run before the Application is built,
    // which QTEST_MAIN leaves no room for.
    PrepareProcess();
    Application app(argc, argv);
    TestFrontEnds test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frontends.moc"
