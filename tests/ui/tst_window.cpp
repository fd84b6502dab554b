// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/floatspinedit.h"
#include "ui/folderdrop.h"
#include "ui/formstatus.h"
#include "ui/targetmediumdialog.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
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

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void saysWhatThePlanUses();
    void aDroppedFolderIsSurveyed();
    void theEndOfACopyIsSummed();
};

void TestWindow::saysWhatThePlanUses()
{
    // First-fit takes two 1 MB folders, the listing order three.
    QTemporaryDir source;
    for (const auto& [folder, bytes] :
        { std::pair { "a", 600000 }, { "b", 600000 }, { "c", 300000 }, { "d", 300000 } })
        testing::WriteSparseFile(
            source.filePath(QLatin1String(folder) + QStringLiteral("/f")), bytes);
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
    form.RecalculateAllocation();
    QCOMPARE(status->foldersLabel()->text(), QStringLiteral("2 folders"));
    QCOMPARE(status->mediumLabel()->text(), QStringLiteral("Plain size, 1024.0 KB"));
    QVERIFY(status->optionsLabel()->isHidden());
    QVERIFY(status->unreadableButton()->isHidden());

    form.keepOrderAction()->setChecked(true);
    form.manifestAction()->setChecked(true);
    QCOMPARE(status->foldersLabel()->text(), QStringLiteral("3 folders"));
    QVERIFY(!status->optionsLabel()->isHidden());
    QCOMPARE(status->optionsLabel()->text(), QStringLiteral("Manifest, listing order"));

    // The medium is named with the capacity the plan gives its volumes: a disc's, held to the
    // total by the box.
    form.setMediumChoice({ MediumKind::DvdR, 0 });
    QCOMPARE(status->mediumLabel()->text(), QStringLiteral("DVD\u00b1R, 1.72 MB"));

    // The medium dialog says what a disc holds.
    TargetMediumDialog dialog(MediumChoice { MediumKind::BdR25, 0 }, &form);
    QCOMPARE(dialog.note()->text(),
        QStringLiteral("The disc holds 23.31 GB: the split size becomes that."));
}

void TestWindow::aDroppedFolderIsSurveyed()
{
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath("a/f"), 1000);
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
    text.setText(source.path());
    QVERIFY(DroppedFolder(&text).isEmpty());

    testing::Window w;
    for (QWidget* target :
        { static_cast<QWidget*>(&w.form), static_cast<QWidget*>(w.form.Edit1) }) {
        const std::unique_ptr<QMimeData> data = urls({ source.filePath("a") });
        QDragEnterEvent enter(
            QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QSignalSpy finished(&w.form, &TForm1::surveyFinished);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(finished.wait(30000));
        // The box shows the folder, not the drop taken as text.
        QCOMPARE(w.form.Edit1->text(), source.filePath("a"));
        QCOMPARE(w.form.totals().TotalSize, 1000);
        w.form.Edit1->clear();
    }
    QCOMPARE(w.chooser.shown, 0);
}

void TestWindow::theEndOfACopyIsSummed()
{
    QTemporaryDir source;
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
    QVERIFY2(summary->text().startsWith(QStringLiteral("Copied 1 of 2 folders: 2 rows failed. ")),
        qPrintable(summary->text()));
    QVERIFY(summary->text().contains(QStringLiteral("/s.")));
    QCOMPARE(form.StringGrid1->model()->headerData(4, Qt::Horizontal).toString(),
        QStringLiteral("Result"));

    // The failed rows are red, and a click on the summary selects them.
    const AllocationTableModel& model = form.tableModel();
    QList<int> failed;
    for (int r = 0; r < model.rowCount(); ++r) {
        const bool red = model.index(r, 4).data(Qt::ForegroundRole).isValid();
        QCOMPARE(red, model.index(r, 2).data().toString() == QStringLiteral("Directory 1"));
        if (red)
            failed << r;
    }
    QCOMPARE(failed.size(), 2);
    summary->click();
    QList<int> selected;
    for (const QModelIndex& row : form.StringGrid1->selectionModel()->selectedRows())
        selected << row.row();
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
    form.FloatSpinEdit1->setValue(1.5);
    form.RecalculateAllocation();
    QVERIFY(summary->isHidden());
    for (int r = 0; r < model.rowCount(); ++r)
        QVERIFY(!form.StringGrid1->isRowHidden(r));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
