// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/shell.h"
#include "ui/floatspinedit.h"
#include "ui/folderdrop.h"
#include "ui/formstatus.h"
#include "ui/targetmediumdialog.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>

using namespace splitmere;
using splitmere::testing::Window;

namespace {

/// Writes a picture of widget for the README when SPLITMERE_SHOTS names a folder
/// (scripts/screenshot.sh sets it).
void Shoot(QWidget* widget, const char* name)
{
    // An unset variable and an empty one read the same here, so an ordinary test run writes no
    // pictures.
    const QString folder = qEnvironmentVariable("SPLITMERE_SHOTS");
    if (folder.isEmpty())
        return;
    // Pending layout and paint events are handled first, so that the picture shows the widget as
    // it stands after the latest changes.
    QCoreApplication::processEvents();
    // QVERIFY leaves only the function it stands in: a picture that cannot be saved marks the test
    // as failed, but the calling test goes on.
    QVERIFY(widget->grab().save(folder + QLatin1Char('/') + QLatin1StringView(name)));
}

} // namespace

// Drives the main window through its actions, buttons and events, and reads the outcome from its
// labels, table and fakes. Qt Test runs each private slot as a test of its own; each makes its own
// window and temporary folders, so none depends on another or on their order. Surveys and copies
// end with a signal, so a test sets its spy first, starts the work, then waits up to 30 seconds
// before it looks at results.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void saysWhatThePlanUses();
    void noHeadingIsCutAtStartUp();
    void aDroppedFolderIsSurveyed();
    void theEndOfACopyIsSummed();
    void fileCommands();
    void stopKeepsWhatWasCountedAsPartial();
    void aRowsMenuActsOnItsVolume();
};

void TestWindow::saysWhatThePlanUses()
{
    // First-fit takes two 1 MB folders, the listing order three.
    QTemporaryDir source;
    // With 1,048,576 bytes to a volume, first-fit gives a+c and b+d, 900,000 bytes each. In
    // listing order b does not fit beside a, c joins b, and d would bring that volume to
    // 1,200,000, so it opens a third.
    testing::WriteFourGroups(source);
    Window w;
    TForm1& form = w.form;
    FormStatusBar* status = form.statusBar();
    // Nothing to say before a survey.
    for (QWidget* part : { static_cast<QWidget*>(status->foldersLabel()),
             static_cast<QWidget*>(status->mediumLabel()),
             static_cast<QWidget*>(status->optionsLabel()),
             static_cast<QWidget*>(status->unreadableButton()) })
        QVERIFY(part->isHidden());

    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    // Planning is called for directly, so the labels read next belong to the 1 MB size and not to
    // the plan made by the survey.
    form.RecalculateAllocation();
    QCOMPARE(status->foldersLabel()->text(), QStringLiteral("2 folders"));
    QCOMPARE(status->mediumLabel()->text(), QStringLiteral("Plain size, 1024.0 KB"));
    QVERIFY(status->optionsLabel()->isHidden());
    QVERIFY(status->unreadableButton()->isHidden());

    // Nothing calls RecalculateAllocation after these two: checking the actions must itself renew
    // the plan and the status bar, taking the count from 2 to 3.
    form.keepOrderAction()->setChecked(true);
    form.manifestAction()->setChecked(true);
    QCOMPARE(status->foldersLabel()->text(), QStringLiteral("3 folders"));
    Shoot(&form, "status-bar.png");
    QVERIFY(!status->optionsLabel()->isHidden());
    QCOMPARE(status->optionsLabel()->text(), QStringLiteral("Manifest, listing order"));

    // The medium is named with the capacity the plan gives its volumes: a disc's, held to the
    // total by the box.
    form.setMediumChoice({ MediumKind::DvdR, 0 });
    // The four folders hold 1,800,000 bytes, and 1,800,000 / 1,048,576 is 1.717, shown as 1.72 MB.
    QCOMPARE(status->mediumLabel()->text(), QStringLiteral("DVD\u00b1R, 1.72 MB"));

    // The medium dialog says what a disc holds.
    TargetMediumDialog dialog(MediumChoice { MediumKind::BdR25, 0 }, &form);
    // The note gives the whole disc, not the capacity held to the surveyed total as in the status
    // bar. It is read without showing the dialog, so it must be filled in on construction.
    QCOMPARE(dialog.note()->text(),
        QStringLiteral("The disc holds 23.31 GB: the split size becomes that."));
}

void TestWindow::noHeadingIsCutAtStartUp()
{
    testing::Window w;
    // The header's own font is measured, since it may differ from that of the cells.
    const QFontMetrics metrics(w.form.StringGrid1->horizontalHeader()->font());
    for (int c = 0; c < 3; ++c) {
        const QString heading
            = w.form.StringGrid1->model()->headerData(c, Qt::Horizontal).toString();
        // The comparison is strict: a heading exactly as wide as its column would leave no room
        // for the margins around the text.
        QVERIFY2(metrics.horizontalAdvance(heading) < w.form.StringGrid1->columnWidth(c),
            qPrintable(heading));
    }
}

void TestWindow::aDroppedFolderIsSurveyed()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("a/f"), 1000);
    // Builds what a file manager would drop, owned by the caller. Paths go in as they stand, so
    // the trailing slash in the first check reaches DroppedFolder, which must return the path
    // without it.
    const auto urls = [](const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> list;
        for (const QString& path : paths)
            list << QUrl::fromLocalFile(path);
        data->setUrls(list);
        return std::unique_ptr<QMimeData>(data);
    };
    // One local folder only: a file, two folders or text are not taken.
    QCOMPARE(DroppedFolder(urls({ source.path() + QStringLiteral("/") }).get()), source.path());
    QVERIFY(DroppedFolder(urls({ source.filePath("a/f") }).get()).isEmpty());
    QVERIFY(DroppedFolder(urls({ source.path(), source.filePath("a") }).get()).isEmpty());
    QMimeData text;
    // The text names a real folder, so it is refused for lacking a URL, not for a bad path.
    text.setText(source.path());
    QVERIFY(DroppedFolder(&text).isEmpty());

    testing::Window w;
    // Both targets are tried because a line edit handles drops itself: the event sent to Edit1
    // does not first pass through the form.
    for (QWidget* target :
        { static_cast<QWidget*>(&w.form), static_cast<QWidget*>(w.form.Edit1) }) {
        // The events keep only a pointer to the data, so it has to live until both have been
        // delivered.
        const std::unique_ptr<QMimeData> data = urls({ source.filePath("a") });
        QDragEnterEvent enter(
            QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        // Connected before the drop that starts the survey, so that the signal cannot be missed.
        QSignalSpy finished(&w.form, &TForm1::surveyFinished);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(finished.wait(30000));
        // The box shows the folder, not the drop taken as text.
        QCOMPARE(w.form.Edit1->text(), source.filePath("a"));
        QCOMPARE(w.form.totals().TotalSize, 1000);
        // Without this the second round would find the path of the first already in the box and
        // prove nothing.
        w.form.Edit1->clear();
    }
    // A drop names its folder, so the chooser must not have come up in either round.
    QCOMPARE(w.chooser.shown, 0);
}

void TestWindow::theEndOfACopyIsSummed()
{
    QTemporaryDir source;
    // Two folders of 600,000 bytes cannot share 1,048,576, so a/ and b/ go to different volumes
    // and only one of them meets the blocked folder.
    testing::WriteSparseFile(source.filePath("a/f"), 600000);
    testing::WriteSparseFile(source.filePath("b/f"), 600000);
    QTemporaryDir destination;
    // A file where the first numbered folder must go fails every row planned into it.
    testing::WriteFile(destination.filePath("Directory 1"), "file");
    testing::Window w;
    TForm1& form = w.form;
    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();
    QVERIFY(testing::CopyTo(form, w.chooser, destination.path()));

    QPushButton* summary = form.statusBar()->summaryButton();
    QVERIFY(!summary->isHidden());
    QCOMPARE(summary->text(), QStringLiteral("Copied 1 of 2 folders: 2 rows failed"));
    QVERIFY2(
        summary->toolTip().startsWith(QStringLiteral("Copied 1 of 2 folders: 2 rows failed. ")),
        qPrintable(summary->toolTip()));
    // The rate differs from run to run, so only its unit is checked.
    QVERIFY(summary->toolTip().contains(QStringLiteral("/s.")));
    Shoot(&form, "copy-summary.png");
    QCOMPARE(form.StringGrid1->model()->headerData(4, Qt::Horizontal).toString(),
        QStringLiteral("Result"));

    // The failed rows are red, and a click on the summary selects them.
    const AllocationTableModel& model = form.tableModel();
    QList<int> failed;
    for (int r = 0; r < model.rowCount(); ++r) {
        // A row without a colour of its own answers with an invalid variant, which leaves the
        // choice to the view.
        const bool red = model.index(r, 4).data(Qt::ForegroundRole).isValid();
        // Checked both ways: every row planned into the blocked folder is coloured, and no other
        // row is.
        QCOMPARE(red, model.index(r, 2).data().toString() == QStringLiteral("Directory 1"));
        if (red)
            failed << r;
    }
    // The count must agree with the summary text. It also keeps the comparisons below from passing
    // on an empty list.
    QCOMPARE(failed.size(), 2);
    summary->click();
    QList<int> selected;
    for (const QModelIndex& row : form.StringGrid1->selectionModel()->selectedRows())
        selected << row.row();
    // The selection comes in no promised order, while failed was filled from the top down.
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, failed);
    QVERIFY(form.copyAgainAction()->isEnabled());

    // Only the problems, on asking; all rows again after.
    form.onlyProblemsAction()->setChecked(true);
    for (int r = 0; r < model.rowCount(); ++r)
        QCOMPARE(form.StringGrid1->isRowHidden(r), !failed.contains(r));
    form.onlyProblemsAction()->setChecked(false);
    for (int r = 0; r < model.rowCount(); ++r)
        QVERIFY(!form.StringGrid1->isRowHidden(r));

    // A new plan has no results: the summary goes, and no row is hidden.
    form.onlyProblemsAction()->setChecked(true);
    // At 1.5 MB, 1,572,864 bytes, both folders fit in one volume, so this is a different plan. The
    // filter is still on here, and without results to go by it must hide nothing.
    form.FloatSpinEdit1->setValue(1.5);
    form.RecalculateAllocation();
    QVERIFY(summary->isHidden());
    for (int r = 0; r < model.rowCount(); ++r)
        QVERIFY(!form.StringGrid1->isRowHidden(r));
}

void TestWindow::fileCommands()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("a/f"), 600000);
    testing::WriteSparseFile(source.filePath("b/f"), 600000);
    testing::WriteSparseFile(source.filePath("top"), 10);
    QTemporaryDir place;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    testing::FakeSaver saver;
    testing::FakeOpener opener;
    // The form gets plain pointers to the fakes. They are declared before it, so they are
    // destroyed after it and stay valid for its whole life.
    TForm1 form(LocaleSettings {},
        FormServices { &chooser, &messages, &confirmation, nullptr, &saver, &opener });
    form.show();
    QCOMPARE(form.chooseSourceAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(form.copyToAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));

    // Nothing to copy or save before a survey.
    form.copyToAction()->trigger();
    form.savePlanAction()->trigger();
    // Each command answers with one message and stops there, before a folder is asked for.
    QCOMPARE(messages.texts.size(), 2);
    QCOMPARE(chooser.shown, 0);

    chooser.next = source.path();
    QSignalSpy surveyed(&form, &TForm1::surveyFinished);
    form.chooseSourceAction()->trigger();
    QVERIFY(surveyed.wait(30000));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();

    // Copy to asks first, saying what goes where; no is no copy.
    const QString destination = place.filePath("out");
    QVERIFY(QDir().mkdir(destination));
    chooser.next = destination;
    QSignalSpy copied(&form, &TForm1::copyFinished);
    form.copyToAction()->trigger();
    QCOMPARE(confirmation.texts.size(), 1);
    const QString question = confirmation.texts[0];
    // The sizes add up to 1,200,010 bytes, which is 1.14 MB. Free space changes from machine to
    // machine, so only the text before and after that figure is compared.
    QVERIFY2(question.startsWith(QStringLiteral("Copy 2 folders (1.14 MB) into %1?\n3 files.\nThe "
                                                "destination has ")
                                     .arg(destination)),
        qPrintable(question));
    QVERIFY(question.endsWith(QStringLiteral(" free.")));
    // The fake's answer has not been set yet, so the first round is the refusal: the folder chosen
    // must still be empty.
    QVERIFY(QDir(destination).isEmpty());
    confirmation.answer = true;
    form.copyToAction()->trigger();
    QVERIFY(copied.wait(30000));
    QVERIFY(QFileInfo::exists(destination + QStringLiteral("/Directory 2/b/f")));
    QCOMPARE(form.Edit2->text(), destination);

    form.openDestinationAction()->trigger();
    QCOMPARE(opener.opened, QStringList { destination });

    // The plan saved as tab-separated text is what the command line prints.
    saver.next = place.filePath("plan");
    // The name was given without an extension and no filter was picked, yet the file is read back
    // as plan.tsv: saving adds the extension.
    form.savePlanAction()->trigger();
    QCOMPARE(saver.offered.size(), 2);
    // The command line surveys the source afresh. The copy went to a separate temporary folder, so
    // it finds the same tree and the two outputs can be compared byte for byte.
    const test::ShellOutcome cli = test::RunCli(
        "plan " + test::Quoted(source.path().toStdString()) + " --size 1 --unit MB --tsv");
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(testing::ReadFile(place.filePath("plan.tsv")).toStdString(), cli.out);
    saver.next = place.filePath("plan.csv");
    // The check above that two filters were offered makes this index valid; the second one stands
    // for CSV.
    saver.nextFilter = saver.offered[1];
    form.savePlanAction()->trigger();
    QVERIFY(testing::ReadFile(place.filePath("plan.csv"))
                .startsWith("Directory,Total Size,Allocated Directory,Size (bytes)\r\n"));
    // A place that cannot be written is told, and nothing claims to be saved.
    const int told = messages.texts.size();
    saver.next = place.filePath("no/such/folder/plan.tsv");
    form.savePlanAction()->trigger();
    // Exactly one more message: a report of success beside the failure would make it two.
    QCOMPARE(messages.texts.size(), told + 1);
    QVERIFY(messages.texts.last().startsWith(QStringLiteral("Could not save the plan")));
}

void TestWindow::stopKeepsWhatWasCountedAsPartial()
{
    QTemporaryDir source;
    for (int i = 0; i < 200; ++i)
        testing::WriteSparseFile(source.filePath(QStringLiteral("d%1/e/f.bin").arg(i)), 1);
    testing::Window w;
    TForm1& form = w.form;
    // The shortcut of a disabled action does not fire, so Escape stops nothing while no survey
    // runs.
    QVERIFY(!form.stopSurveyAction()->isEnabled());
    QCOMPARE(form.stopSurveyAction()->shortcut(), QKeySequence(Qt::Key_Escape));
    w.chooser.next = source.path();
    QSignalSpy finished(&form, &TForm1::surveyFinished);
    form.BitBtn1Click();
    // The click returns with the survey still under way, which is what makes it possible to stop
    // it.
    QVERIFY(form.surveying());
    QVERIFY(form.stopSurveyAction()->isEnabled());
    form.stopSurveyAction()->trigger();
    // A stopped survey sends surveyFinished too, so the signal alone does not say that the figures
    // are whole; an empty surveyedRoot tells the difference.
    QVERIFY(finished.wait(30000));
    QVERIFY(!form.surveying());
    QVERIFY(!form.stopSurveyAction()->isEnabled());
    QVERIFY(form.Label6->toolTip().startsWith(QStringLiteral("Partial: the survey was stopped")));
    QCOMPARE(form.statusBar()->foldersLabel()->text(),
        QStringLiteral("Survey stopped: the figures are partial"));
    // No plan is made of half a tree, and nothing can be copied from it.
    QCOMPARE(form.table().rowCount(), 1);
    QVERIFY(form.surveyedRoot().empty());
    form.copyToAction()->trigger();
    QCOMPARE(w.messages.texts.size(), 1);

    // A whole survey afterwards plans as usual.
    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    // One file in each of the 200 trees: the partial count of the stopped survey must not be added
    // in.
    QCOMPARE(form.totals().FileCount, 200);
    QVERIFY(form.table().rowCount() > 1);
    QVERIFY(form.Label6->toolTip().isEmpty());
}

void TestWindow::aRowsMenuActsOnItsVolume()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("a/f"), 600000);
    testing::WriteSparseFile(source.filePath("b/f"), 600000);
    QTemporaryDir destination;
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    testing::FakeConfirmation confirmation;
    testing::FakeOpener opener;
    TForm1 form(LocaleSettings {},
        FormServices { &chooser, &messages, &confirmation, nullptr, nullptr, &opener });
    form.show();
    QVERIFY(testing::Survey(form, chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.manifestAction()->setChecked(true);
    // Row 0 is not a row of the plan, so it stands for not found. Cells are addressed by column
    // first, then row; the check of column 2 below fails if b/ was never met.
    int rowOfB = 0;
    for (int r = 1; r < form.table().rowCount(); ++r)
        if (form.table().cell(0, r) == "b/")
            rowOfB = r;
    QCOMPARE(form.table().cell(2, rowOfB), std::string("Directory 2"));
    // Finds an entry by its text, including the & that marks its mnemonic, or gives null. Callers
    // use the result at once, so the texts must match the menu's exactly. The cast makes both
    // returns the same type.
    const auto action = [](QMenu* menu, const char* text) {
        for (QAction* entry : menu->actions())
            if (entry->text() == QLatin1StringView(text))
                return entry;
        return static_cast<QAction*>(nullptr);
    };

    // Before a copy there is no numbered folder to open, verify or copy again.
    std::unique_ptr<QMenu> before(form.rowMenu(rowOfB));
    QVERIFY(!action(before.get(), "&Open folder")->isEnabled());
    QVERIFY(!action(before.get(), "Copy &again")->isEnabled());
    action(before.get(), "Open &source folder")->trigger();
    QCOMPARE(opener.opened, QStringList { source.filePath("b") });

    // This goes through BitBtn2Click, and the fake's answer is left as it was, so the copy does
    // not hang on a yes as the Copy to action does.
    QVERIFY(testing::CopyTo(form, chooser, destination.path()));
    // The caller owns each menu. A new one is asked for after the copy because the entries enabled
    // depend on the state of the row.
    std::unique_ptr<QMenu> menu(form.rowMenu(rowOfB));
    menu->adjustSize();
    Shoot(menu.get(), "row-menu.png");
    action(menu.get(), "&Open folder")->trigger();
    QCOMPARE(opener.opened.last(), destination.filePath("Directory 2"));

    // Verify reads back that row's volume only.
    QSignalSpy verified(&form, &TForm1::verifyFinished);
    action(menu.get(), "&Verify")->trigger();
    QVERIFY(verified.wait(30000));
    const AllocationTableModel& model = form.tableModel();
    // Column 4 must hold a result for b/ and be empty for the other rows, which shows that the
    // verify did not reach their volumes.
    for (int r = 1; r < form.table().rowCount(); ++r)
        QCOMPARE(form.table().cell(4, r).empty(), r != rowOfB);
    QVERIFY(!model.problem(rowOfB));

    // Copy again repairs that volume.
    QVERIFY(QFile::remove(destination.filePath("Directory 2/b/f")));
    // The file is gone by now, so finding it again after this signal can only be the work of the
    // second copy.
    QSignalSpy copied(&form, &TForm1::copyFinished);
    std::unique_ptr<QMenu> again(form.rowMenu(rowOfB));
    action(again.get(), "Copy &again")->trigger();
    QVERIFY(copied.wait(30000));
    QVERIFY(QFileInfo::exists(destination.filePath("Directory 2/b/f")));
    QVERIFY(messages.texts.isEmpty());
}

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
