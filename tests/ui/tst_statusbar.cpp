// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/floatspinedit.h"
#include "ui/formstatus.h"
#include "ui/targetmediumdialog.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;
using splitmere::testing::Window;

class TestStatusBar : public QObject
{
    Q_OBJECT
private slots:
    void saysWhatThePlanUses();
};

void TestStatusBar::saysWhatThePlanUses()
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

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
