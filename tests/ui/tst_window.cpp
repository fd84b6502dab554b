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
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace splitmere;
using splitmere::testing::Window;

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void saysWhatThePlanUses();
    void aDroppedFolderIsSurveyed();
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

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
