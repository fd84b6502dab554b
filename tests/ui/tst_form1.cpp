// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"
#include "ui/application.h"
#include "ui/floatspinedit.h"
#include "ui/targetmediumdialog.h"
#include "ui/tform1.h"
#include "ui/unitradio.h"
#include "ui/volumesizesdialog.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <unistd.h>

using namespace splitmere;

using splitmere::testing::Window;

namespace {

/// Each group row's path and numbered folder, "a/ Directory 1|b/ Directory 2".
QString GroupFolders(TForm1& form)
{
    // Row 0 of table() holds the column headings, so the groups start at row 1. With no groups the
    // result is an empty string.
    QStringList cells;
    for (int r = 1; r < form.table().rowCount(); ++r)
        cells << QString::fromStdString(form.table().cell(0, r) + " " + form.table().cell(2, r));
    return cells.join(QLatin1Char('|'));
}

} // namespace

// The test slots share no members: a slot that needs a window builds its own, so no survey or
// setting carries over to the next. Qt Test calls a slot whose name ends in _data to supply the
// rows of its namesake, not as a test. Q_OBJECT in a .cpp file needs the moc include at the
// bottom, without which the slots would not link.
class TestForm1 : public QObject
{
    Q_OBJECT
private slots:
    void startUpState();
    void designLayout();
    void menus();
    void waysToFillTheFolders();
    void keepingHardLinks();
    void targetMedium();
    void volumeSizes();
    void icon();
    void tabOrder();
    void unitClicks_data();
    void unitClicks();
    void recheckingAndEnablingRunNothing();
    void tabOntoMbChecksItAndRuns();
    void splitSizeChangeBeforeAnyUnitChecksMbNested();
    void splitSizeBox();
    void splitSizeBoxShowsThePlannedSize_data();
    void splitSizeBoxShowsThePlannedSize();
};

void TestForm1::startUpState()
{
    Window w;
    QCOMPARE(w.form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(w.form.windowTitle(), QStringLiteral("Splitmere"));
    const QStringList headings { "Directory", "Total Size", "Allocated Directory", "Size (bytes)" };
    // The headings are stored twice, as row 0 of table() and as the header of the grid's model.
    // Both are checked because either could change without the other.
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(QString::fromStdString(w.form.table().cell(c, 0)), headings[c]);
        QCOMPARE(
            w.form.StringGrid1->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
    }
    // The two row counts differ by the heading row: table() counts it and the view's model does
    // not, so an empty survey is 1 here and 0 in the model.
    QCOMPARE(w.form.table().rowCount(), 1);
    QCOMPARE(w.form.StringGrid1->model()->rowCount(), 0);
    QCOMPARE(w.form.StringGrid1->columnWidth(3), 64);
    for (QLabel* figure : { w.form.Label4, w.form.Label5, w.form.Label6 })
        QCOMPARE(figure->text(), QStringLiteral("0"));
    QCOMPARE(w.form.Label8->text(), QStringLiteral("Est No. Dirs:"));
    QCOMPARE(w.form.FloatSpinEdit1->text(), QStringLiteral("1.00"));
    QCOMPARE(w.form.FloatSpinEdit1->value(), 1.0);
    QCOMPARE(w.form.FloatSpinEdit1->minValue(), 1.0);
    QCOMPARE(w.form.FloatSpinEdit1->maxValue(), 100.0);
    for (UnitRadio* radio : { w.form.RadioButton1, w.form.RadioButton2, w.form.RadioButton3 }) {
        QVERIFY(!radio->isChecked());
        QVERIFY(radio->isEnabled());
    }
    QVERIFY(w.form.Edit1->text().isEmpty());
    QVERIFY(w.form.Edit2->text().isEmpty());
    QVERIFY(!w.form.ListBox1->isVisible());
    // start-up runs no planning
    QCOMPARE(w.runs, QStringList());
}

void TestForm1::designLayout()
{
    Window w;
    // The design positions are relative to the client area between the menu bar and the status
    // bar; the window is taller than the design by the bars' heights.
    const int menuHeight = w.form.menuBar()->height();
    const int statusHeight = w.form.statusBar()->height();
    // With a bar of height 0 the offsets below would vanish, and the positions would match without
    // showing that the client area starts under the menu bar.
    QVERIFY(menuHeight > 0);
    QVERIFY(statusHeight > 0);
    QCOMPARE(w.form.menuBar()->geometry(), QRect(0, 0, 541, menuHeight));
    QCOMPARE(w.form.clientArea(), QRect(0, menuHeight, 541, 459));
    QCOMPARE(w.form.statusBar()->geometry(), QRect(0, menuHeight + 459, 541, statusHeight));
    QCOMPARE(w.form.size(), QSize(541, 459 + menuHeight + statusHeight));
    // geometry() is relative to the parent, so this suits direct children of the window. A button
    // at design y 424 sits at menuHeight + 424 in the window and comes back as 424.
    const auto inClient
        = [&](QWidget* widget) { return widget->geometry().translated(0, -menuHeight); };
    struct Expected
    {
        const char* name;
        QRect bounds;
    };
    // Neighbouring boxes share one pixel row so that their frames meet: GroupBox1 covers rows 0 to
    // 48 and GroupBox2 starts at 48, and likewise at 96 and 168. The table ends at 168 + 248 =
    // 416, which leaves 8 pixels above the button at 424.
    const Expected outer[] = {
        { "GroupBox1", { 0, 0, 541, 49 } },
        { "GroupBox2", { 0, 48, 541, 49 } },
        { "GroupBox3", { 0, 96, 541, 73 } },
        { "BitBtn3", { 456, 424, 75, 30 } },
        { "StringGrid1", { 0, 168, 541, 248 } },
    };
    for (const Expected& e : outer) {
        auto* widget = w.form.findChild<QWidget*>(QString::fromLatin1(e.name));
        // QVERIFY2 returns from the test on failure, so a missing widget is reported by name and
        // never reaches the dereference in inClient.
        QVERIFY2(widget, e.name);
        QCOMPARE(inClient(widget), e.bounds);
    }
    const char* const named[] = { "Edit1", "BitBtn1", "Edit2", "BitBtn2", "Label1", "Label2",
        "Label3", "Label4", "Label5", "Label6", "Label7", "Label8", "Label9", "FloatSpinEdit1",
        "RadioButton1", "RadioButton2", "RadioButton3", "ListBox1", "SelectDirectoryDialog1" };
    // A form built without the fixture shows that the names come from the form itself. The search
    // is for QObject rather than QWidget, so it finds children of either kind.
    TForm1 plain;
    for (const char* name : named)
        QVERIFY2(plain.findChild<QObject*>(QString::fromLatin1(name)), name);
    // The "..." buttons lie whole inside their group's frame.
    QVERIFY(w.form.GroupBox1->contentsRect().contains(w.form.BitBtn1->geometry()));
    // A button's geometry is relative to its group box, the same coordinates contentsRect() uses,
    // so the two can be compared without translation.
    QVERIFY(w.form.GroupBox2->contentsRect().contains(w.form.BitBtn2->geometry()));
    QVERIFY(w.form.BitBtn1->height() >= w.form.Edit1->height());
    QCOMPARE(w.form.BitBtn1->text(), QStringLiteral("..."));
    QCOMPARE(w.form.BitBtn3->text(), QStringLiteral("Close"));
    QCOMPARE(w.form.GroupBox2->title(), QStringLiteral("Destination Directory"));
    QCOMPARE(w.form.Label9->text(), QStringLiteral("quillstone"));
    QCOMPARE(w.form.Label9->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // Arial at 11 px, drawn with whatever this machine's fontconfig gives for Arial (Liberation
    // Sans where fonts-liberation is installed): nothing in the window picks another face.
    const QString arial = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    // The casts give both entries one pointer type; a braced list of a label and a table pointer
    // would not deduce in a range for.
    for (const QWidget* designFont : { static_cast<const QWidget*>(w.form.Label9),
             static_cast<const QWidget*>(w.form.StringGrid1) }) {
        // font() gives the family that was asked for, while QFontInfo gives the one the machine
        // resolved it to. Checking both keeps the test valid where Arial itself is not installed.
        QCOMPARE(designFont->font().family(), QStringLiteral("Arial"));
        QCOMPARE(designFont->font().pixelSize(), 11);
        QCOMPARE(QFontInfo(designFont->font()).family(), arial);
    }

    // Anchors: a wider, taller window stretches the rows and the table and moves the Close button.
    w.form.resize(641, 559 + menuHeight + statusHeight);
    QCOMPARE(w.form.GroupBox1->width(), 641);
    // The distance from the button's right edge to the group's width must survive the resize.
    // QRect::right() is left + width - 1, so the design edge is 503 + 32 - 1 = 534, which is 7
    // less than 541. The left inset of contentsRect() is added because the design position counts
    // from inside the frame.
    QCOMPARE(w.form.BitBtn1->geometry().right() - w.form.GroupBox1->width(),
        503 + 32 - 1 - 541 + w.form.GroupBox1->contentsRect().left());
    // Both sides grew by 100, so the button moves from (456, 424) to (556, 524) and keeps its
    // size. The table below it in this list keeps its corner and grows instead, from 248 to 348
    // high.
    QCOMPARE(inClient(w.form.BitBtn3), QRect(556, 524, 75, 30));
    QCOMPARE(inClient(w.form.StringGrid1), QRect(0, 168, 641, 348));
    QCOMPARE(w.form.menuBar()->width(), 641);
    QCOMPARE(w.form.statusBar()->geometry(), QRect(0, menuHeight + 559, 641, statusHeight));
    QCOMPARE(w.form.Edit1->width(), 489 + 100);
}

void TestForm1::menus()
{
    Window w;
    QStringList titles;
    for (QAction* menu : w.form.menuBar()->actions())
        titles << menu->text();
    QCOMPARE(titles, QStringList({ "&File", "&Survey", "&Plan", "&View", "&Help" }));
    QCOMPARE(w.form.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QVERIFY(w.form.splitLargeAction()->isCheckable());
    QVERIFY(!w.form.splitLargeAction()->isChecked());
    QCOMPARE(w.form.targetMediumAction()->text(), QStringLiteral("&Target medium..."));
    QCOMPARE(w.form.aboutAction()->text(), QStringLiteral("&About Splitmere"));
    QVERIFY(w.form.aboutAction()->isEnabled());
    w.form.show();
    // The window has to be on screen first, or the invisible state checked after the trigger would
    // prove nothing. The check follows with no wait, so quitting must hide the window before
    // trigger() returns.
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.quitAction()->trigger();
    QVERIFY(!w.form.isVisible());
}

void TestForm1::waysToFillTheFolders()
{
    // First-fit puts c/ back beside a/ in two 1 MB folders; the listing order takes three.
    QTemporaryDir source;
    testing::WriteFourGroups(source);
    Window w;
    TForm1& form = w.form;
    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    // Setting a value the box can show exactly raises no change event, so the plan has to be asked
    // for. Toggling the actions further down replans without this call.
    form.RecalculateAllocation();
    const auto folders = [&] { return GroupFolders(form); };
    const QString firstFit = QStringLiteral(
        "%SEARCHROOTDIR% Directory 1|a/ Directory 1|c/ Directory 1|b/ Directory 2|d/ Directory 2");
    QCOMPARE(folders(), firstFit);
    // The estimate is saved to show that it does not depend on the way of filling: it must read
    // the same when the kept order really takes three folders.
    const QString estimate = form.Label8->text();
    QVERIFY(form.Label8->toolTip().isEmpty());

    QAction* keepOrder = form.keepOrderAction();
    QCOMPARE(keepOrder->text(), QStringLiteral("&Keep the listing order"));
    QVERIFY(keepOrder->isCheckable());
    QVERIFY(!keepOrder->isChecked());
    keepOrder->setChecked(true);
    // Keeping the order never goes back to an earlier folder. b/ does not fit beside a/ and opens
    // folder 2, c/ follows it there although folder 1 has room, and d/ needs folder 3. That is 3
    // folders against 2, hence the "1 more" in the tooltip.
    QCOMPARE(folders(),
        QStringLiteral("%SEARCHROOTDIR% Directory 1|a/ Directory 1|b/ Directory 2|c/ Directory "
                       "2|d/ Directory 3"));
    QCOMPARE(form.Label8->text(), estimate);
    QCOMPARE(form.Label8->toolTip(),
        QStringLiteral("Keeping the order takes 1 more folder than the plan would"));

    // At a size where the order costs nothing, nothing is said.
    form.FloatSpinEdit1->setValue(2);
    form.RecalculateAllocation();
    QVERIFY(form.Label8->toolTip().isEmpty());
    // Back to 1 MB, because the comparisons with firstFit below hold at that size.
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();

    // Spreading evenly is the other way: checking it unchecks the kept order.
    QAction* balance = form.balanceAction();
    QCOMPARE(balance->text(), QStringLiteral("Spread &evenly"));
    QVERIFY(balance->isCheckable());
    balance->setChecked(true);
    QVERIFY(!keepOrder->isChecked());
    // For these four groups spreading evenly gives the same folders as first-fit, so the tooltip
    // with the fills is what shows that the other way is in force.
    QCOMPARE(folders(), firstFit);
    QCOMPARE(form.Label8->toolTip(), QStringLiteral("Fills: 85.8%, 85.8%"));
    keepOrder->setChecked(true);
    QVERIFY(!balance->isChecked());
    QCOMPARE(form.Label8->toolTip(),
        QStringLiteral("Keeping the order takes 1 more folder than the plan would"));
    // Unchecking one way does not bring the other back: the tooltip is empty again rather than
    // listing fills, so this is the plain first-fit plan.
    keepOrder->setChecked(false);
    QCOMPARE(folders(), firstFit);
    QVERIFY(form.Label8->toolTip().isEmpty());
}

void TestForm1::keepingHardLinks()
{
    // a/ holds two names of one 400,000-byte file: counted once, b/ fits beside it in 1 MB.
    QTemporaryDir source;
    testing::WriteSparseFile(source.filePath(QStringLiteral("a/x")), 400000);
    testing::WriteSparseFile(source.filePath(QStringLiteral("b/f")), 300000);
    // A hard link needs both names on one file system, which the shared temporary folder ensures.
    // The directory a/ already exists because a/x was written first.
    QVERIFY(::link(QFile::encodeName(source.filePath(QStringLiteral("a/x"))).constData(),
                QFile::encodeName(source.filePath(QStringLiteral("a/x2"))).constData())
        == 0);
    Window w;
    TForm1& form = w.form;
    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    // Unlike GroupFolders this adds column 3, the size in bytes, since the size counted for a/ is
    // what the option changes. It replans on every call, so the result does not depend on whether
    // a toggle did so.
    const auto planAt1MB = [&] {
        form.FloatSpinEdit1->setValue(1);
        form.RecalculateAllocation();
        QStringList cells;
        for (int r = 1; r < form.table().rowCount(); ++r)
            cells << QString::fromStdString(form.table().cell(0, r) + " " + form.table().cell(2, r)
                + " " + form.table().cell(3, r));
        return cells.join(QLatin1Char('|'));
    };
    const QString everyName = QStringLiteral(
        "%SEARCHROOTDIR% Directory 1 0|a/ Directory 1 800000|b/ Directory 2 300000");
    // Counted by name, a/ is 2 x 400,000 = 800,000 bytes. With b/ that makes 1,100,000, over the
    // 1,048,576 of 1 MB, so b/ goes to a second folder. Counted once, the total is 700,000 and one
    // folder holds both.
    QCOMPARE(planAt1MB(), everyName);
    // These three figures are saved to show that the second walk leaves them alone: the option
    // changes the plan, not the survey's figures.
    const QStringList figures { form.Label4->text(), form.Label5->text(), form.Label6->text() };

    QAction* hardLinks = form.hardLinksAction();
    QCOMPARE(hardLinks->text(), QStringLiteral("Keep &hard links"));
    QVERIFY(hardLinks->isCheckable());
    QVERIFY(!hardLinks->isChecked());
    // The first survey kept no names of linked files: turning it on walks the folder again.
    QSignalSpy finished(&form, &TForm1::surveyFinished);
    hardLinks->setChecked(true);
    // wait() sees a signal that arrives while it runs, not one emitted earlier. The walk must
    // therefore finish from the event loop after setChecked() has returned, and the test fails if
    // that takes over 30 seconds.
    QVERIFY(finished.wait(30000));
    QCOMPARE(planAt1MB(),
        QStringLiteral(
            "%SEARCHROOTDIR% Directory 1 0|a/ Directory 1 400000|b/ Directory 1 300000"));
    QVERIFY(form.tableModel().plan().settings.hardLinks);
    QCOMPARE(
        (QStringList { form.Label4->text(), form.Label5->text(), form.Label6->text() }), figures);

    // Off again plans without a walk.
    hardLinks->setChecked(false);
    // Asked straight after the toggle, before any event loop runs, so a walk that had been started
    // would still show here.
    QVERIFY(!form.surveying());
    QCOMPARE(planAt1MB(), everyName);
    QVERIFY(!form.tableModel().plan().settings.hardLinks);
}

void TestForm1::targetMedium()
{
    Window w;
    QCOMPARE(w.form.mediumModel().fileSystem, FileSystemKind::Plain);

    // The dialog offers the unit only where the file system has one to choose.
    TargetMediumDialog dialog(MediumChoice { MediumKind::UsbExFat, 65536 }, &w.form);
    QCOMPARE(dialog.mediumBox()->currentText(), QStringLiteral("USB stick or card (exFAT)"));
    QVERIFY(dialog.unitBox()->isEnabled());
    QCOMPARE(dialog.choice(), (MediumChoice { MediumKind::UsbExFat, 65536 }));
    // findText() gives -1 for a text that is not in the list, which would clear the selection, so
    // the entry's wording matters here. The escape is the plus-minus sign.
    dialog.mediumBox()->setCurrentIndex(dialog.mediumBox()->findText(QStringLiteral("DVD\u00b1R")));
    QVERIFY(!dialog.unitBox()->isEnabled());
    // The 65536 chosen for the stick is dropped, not carried along: a medium without a choice of
    // unit reports 0.
    QCOMPARE(dialog.choice(), (MediumChoice { MediumKind::DvdR, 0 }));

    // A disc sets the split size to what it holds, rounded down; a drive keeps the user's.
    w.form.setMediumChoice({ MediumKind::DvdR, 0 });
    QCOMPARE(w.form.checkedUnit(), SizeUnit::GB);
    // Rounding down matters because a size rounded up could plan a folder slightly too big for the
    // disc.
    QCOMPARE(w.form.FloatSpinEdit1->text(), QStringLiteral("4.37"));
    QCOMPARE(w.form.mediumModel().fileSystem, FileSystemKind::DiscUdf);
    w.form.setMediumChoice({ MediumKind::DriveNtfs, 16384 });
    // The 4.37 left by the disc now counts as the user's own size, so choosing a drive must not
    // reset it.
    QCOMPARE(w.form.FloatSpinEdit1->text(), QStringLiteral("4.37"));
    QCOMPARE(w.form.mediumModel().fileSystem, FileSystemKind::Ntfs);
    // The cluster size comes from the unit in the choice, 16384, and the planning model must take
    // it over unchanged.
    QCOMPARE(w.form.mediumModel().clusterBytes, 16384);
}

void TestForm1::volumeSizes()
{
    // The dialog takes a list that reads and says what is wrong with one that does not.
    VolumeSizesDialog dialog({ { 2, SizeUnit::MB }, { 3, SizeUnit::MB } }, MediumKind::PlainSize);
    QCOMPARE(dialog.sizesEdit()->text(), QStringLiteral("2MB,3MB"));
    QVERIFY(dialog.okButton()->isEnabled());
    // The dialog is never shown, so isVisible() would be false for the label whatever its state.
    // isHidden() tells whether it was hidden explicitly.
    QVERIFY(dialog.problemLabel()->isHidden());
    dialog.sizesEdit()->setText(QStringLiteral("2MB,,3MB"));
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.problemLabel()->isHidden());
    QVERIFY(dialog.problemLabel()->text().startsWith(QStringLiteral("An empty entry")));
    // Spaces around an entry and the case of the letters do not matter. A disc entry carries its
    // medium and a size of 0, as the comparison below expects.
    dialog.sizesEdit()->setText(QStringLiteral(" 1mb, bd-25 "));
    QVERIFY(dialog.okButton()->isEnabled());
    QCOMPARE(dialog.sizes(),
        (std::vector<VolumeSize> { { 1, SizeUnit::MB }, { 0, SizeUnit::MB, MediumKind::BdR25 } }));
    // An empty list is a valid answer, not a problem: it means that no separate volume sizes are
    // set.
    dialog.sizesEdit()->clear();
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.sizes().empty());
    // A disc in the list needs a disc as the target, or none chosen.
    VolumeSizesDialog onStick({}, MediumKind::UsbFat32);
    onStick.sizesEdit()->setText(QStringLiteral("2GB,bd-25"));
    QVERIFY(!onStick.okButton()->isEnabled());
    QVERIFY(onStick.problemLabel()->text().startsWith(QStringLiteral("bd-25 is a disc")));
    // The same capacity written as a plain size is accepted for a stick; it is the disc name that
    // clashes with the target.
    onStick.sizesEdit()->setText(QStringLiteral("2GB,25GB"));
    QVERIFY(onStick.okButton()->isEnabled());

    // a/ is too big for the 1 MB first volume and goes to the 2 MB second.
    QTemporaryDir source;
    // 1,500,000 bytes lies between 1 MB (1,048,576) and 2 MB (2,097,152), so a/ can go only to the
    // larger volume.
    testing::WriteSparseFile(source.filePath(QStringLiteral("a/f")), 1500000);
    testing::WriteSparseFile(source.filePath(QStringLiteral("b/f")), 400000);
    Window w;
    TForm1& form = w.form;
    QCOMPARE(form.volumeSizesAction()->text(), QStringLiteral("Si&zes of the volumes..."));
    QVERIFY(testing::Survey(form, w.chooser, source.path()));
    form.FloatSpinEdit1->setValue(1);
    form.RecalculateAllocation();
    const auto folders = [&] { return GroupFolders(form); };
    // With one size of 1 MB, a/ fits nowhere. It gets a marker in place of a folder number and is
    // listed first, while the rest is still planned.
    const QString oneSize
        = QStringLiteral("a/ *File too Large!|%SEARCHROOTDIR% Directory 1|b/ Directory 1");
    QCOMPARE(folders(), oneSize);
    // The estimate works from the total, including the file that fits nowhere: 1,900,000 /
    // 1,048,576 is about 1.8, shown as 2, although the plan fills one folder.
    QCOMPARE(form.Label8->text(), QStringLiteral("Est No. Dirs:2"));
    // Setting the list replans by itself, so no RecalculateAllocation() call follows. The groups
    // are now listed in volume order, which puts a/ last.
    form.setVolumeSizes({ { 1, SizeUnit::MB }, { 2, SizeUnit::MB } });
    const QString listed
        = QStringLiteral("%SEARCHROOTDIR% Directory 1|b/ Directory 1|a/ Directory 2");
    QCOMPARE(folders(), listed);
    // 1.9 million bytes: the 1 MiB volume and less than half of a 2 MiB one.
    QCOMPARE(form.Label8->text(), QStringLiteral("Est No. Dirs:1"));
    // The list does not overwrite the split size. The value stays in the box, and the plan falls
    // back on it once the list is emptied.
    QCOMPARE(form.FloatSpinEdit1->value(), 1.0);

    // Spreading evenly is for volumes of one size: each choice gives way to the other.
    form.balanceAction()->setChecked(true);
    QVERIFY(form.volumeSizes().empty());
    QCOMPARE(folders(), oneSize);
    // The reverse direction: a new list turns spreading off, just as turning spreading on emptied
    // the list.
    form.setVolumeSizes({ { 1, SizeUnit::MB }, { 2, SizeUnit::MB } });
    QVERIFY(!form.balanceAction()->isChecked());
    QCOMPARE(folders(), listed);
    form.setVolumeSizes({});
    QCOMPARE(folders(), oneSize);

    // Choosing another kind of medium than the list's disc lets go of the list; a disc keeps it.
    const std::vector<VolumeSize> withDisc { { 1, SizeUnit::MB },
        { 0, SizeUnit::MB, MediumKind::DvdR } };
    form.setVolumeSizes(withDisc);
    form.setMediumChoice({ MediumKind::BdR25, 0 });
    // The target need not be the disc named in the list: with a DVD listed, choosing a BD still
    // keeps it, because both are discs.
    QCOMPARE(form.volumeSizes(), withDisc);
    form.setMediumChoice({ MediumKind::UsbFat32, 0 });
    QVERIFY(form.volumeSizes().empty());
}

void TestForm1::icon()
{
    // The resource path has no extension, so the reader has to recognise the format from the
    // content. If reading failed, the image would be null with size 0 x 0 and the size check would
    // catch it.
    QImageReader reader(QStringLiteral(":/splitmere-icon"));
    QCOMPARE(reader.format(), QByteArray("ico"));
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(182, 187));
}

void TestForm1::tabOrder()
{
    Window w;
    // Keyboard focus needs an active window. Without one focusWidget() can be null, and the lines
    // below dereference it.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.form.Edit1->setFocus(Qt::OtherFocusReason);
    QStringList visited { QApplication::focusWidget()->objectName() };
    // Nine Tabs from Edit1 visit the ten stops once each. The Close button comes before the split
    // size, and all three radio buttons are stops of their own.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited,
        (QStringList { "Edit1", "BitBtn1", "Edit2", "BitBtn2", "BitBtn3", "FloatSpinEdit1",
            "RadioButton1", "RadioButton2", "RadioButton3", "StringGrid1" }));
    // The tenth Tab closes the ring. A QTableView by default uses Tab to move between its cells,
    // which could hold the focus here.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab leaves the table
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Edit1"));
}

void TestForm1::unitClicks_data()
{
    // Each step clicks a unit (1 MB, 2 GB, 3 TB) and lists the planner runs it makes, by unit.
    QTest::addColumn<QList<int>>("clicks");
    // One string per click, with the runs separated by spaces: "GB GB" is two runs and "" is none.
    // The list must be as long as clicks, since both are read with the same index.
    QTest::addColumn<QStringList>("runsPerClick");
    QTest::addColumn<int>("checked");

    QTest::newRow("GB before a survey runs once") << QList<int> { 2 } << QStringList { "GB" } << 2;
    // The unchecked unit's event and the checked one's both run, both with the new unit.
    QTest::newRow("MB, GB, TB: each switch runs twice")
        << QList<int> { 1, 2, 3 } << QStringList { "MB", "GB GB", "TB TB" } << 3;
    QTest::newRow("clicking the checked unit runs nothing")
        << QList<int> { 1, 1 } << QStringList { "MB", "" } << 1;
}

void TestForm1::unitClicks()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, runsPerClick);
    QFETCH(int, checked);

    Window w;
    const QList<UnitRadio*> units { w.form.RadioButton1, w.form.RadioButton2, w.form.RadioButton3 };
    for (int step = 0; step < clicks.size(); ++step) {
        // Units count from 1 in the data and the list from 0, hence the subtraction.
        QTest::mouseClick(units[clicks[step] - 1], Qt::LeftButton);
        // takeRuns() also empties the record, so each step sees its own runs. SkipEmptyParts turns
        // "" into an empty list; without it the split would give one empty string and never match
        // a click that runs nothing.
        QCOMPARE(w.takeRuns(), runsPerClick[step].split(' ', Qt::SkipEmptyParts));
    }
    // All three buttons are looked at, so a unit left checked beside the new one would fail too.
    for (int unit = 1; unit <= units.size(); ++unit)
        QCOMPARE(units[unit - 1]->isChecked(), unit == checked);
}

void TestForm1::recheckingAndEnablingRunNothing()
{
    Window w;
    // Checking from code runs the planning just as a click does. What follows leaves the checked
    // state as it is and so must run nothing.
    w.form.RadioButton1->setChecked(true);
    QCOMPARE(w.takeRuns(), QStringList { "MB" });
    w.form.RadioButton1->setChecked(true);
    QTest::mouseClick(w.form.RadioButton1, Qt::LeftButton);
    // Disabling and enabling must neither uncheck the button nor count as a change, for the
    // checked unit and for the other two.
    for (UnitRadio* radio : { w.form.RadioButton1, w.form.RadioButton2, w.form.RadioButton3 }) {
        radio->setEnabled(false);
        radio->setEnabled(true);
    }
    QCOMPARE(w.runs, QStringList());
    QVERIFY(w.form.RadioButton1->isChecked());
}

void TestForm1::tabOntoMbChecksItAndRuns()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.form.FloatSpinEdit1->setFocus(Qt::OtherFocusReason);
    // Tab alone is pressed, no Space: gaining the focus this way is what checks the unit. The
    // single run below also shows that leaving the box unedited adds none.
    QTest::keyClick(w.form.FloatSpinEdit1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.form.RadioButton1);
    QVERIFY(w.form.RadioButton1->isChecked());
    QCOMPARE(w.runs, QStringList { "MB" });
}

void TestForm1::splitSizeChangeBeforeAnyUnitChecksMbNested()
{
    Window w;
    // A value set to what the box can show raises nothing; one that shows rounded does.
    w.form.FloatSpinEdit1->setValue(5);
    // The value did go from 1 to 5, yet no run was made, so code that sets the size has to start
    // the planning itself.
    QCOMPARE(w.runs, QStringList());
    w.form.FloatSpinEdit1->setValue(50.555);
    // The run checks MB in its first step, which runs the planning nested inside it.
    QCOMPARE(w.runs, (QStringList { "MB", "MB" }));
    QVERIFY(w.form.RadioButton1->isChecked());
    QCOMPARE(w.form.FloatSpinEdit1->text(), QStringLiteral("50.55"));
    // The box holds what it shows, not the 50.555 it was given, so the plan and the text agree.
    QCOMPARE(w.form.FloatSpinEdit1->value(), 50.55);
}

void TestForm1::splitSizeBox()
{
    Window w;
    FloatSpinEdit* box = w.form.FloatSpinEdit1;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    // MB is checked beforehand because the first change without a unit would run twice, nested,
    // and spoil the counts below.
    w.form.RadioButton1->setChecked(true);
    box->setMaxValue(300);
    // Throws away the runs made while setting up.
    w.takeRuns();

    box->setFocus(Qt::TabFocusReason);
    // focus selects all
    QCOMPARE(box->findChild<QLineEdit*>()->selectedText(), QStringLiteral("1.00"));
    // The text is selected, so the first digit replaces "1.00". Each key is handled before the
    // next is sent, which is why the limit can rewrite the text in the middle of the number.
    QTest::keyClicks(box, QStringLiteral("5000"));
    // 500 is held as 300 and shown so at once; the last 0 is typed after it and reads as 300
    QCOMPARE(box->text(), QStringLiteral("300.000"));
    QCOMPARE(box->value(), 300.0);
    // 5, 50 and 500 (held as 300) change the value; 300.000 holds 300 again
    QCOMPARE(w.takeRuns(), (QStringList { "MB", "MB", "MB" }));

    QTest::keyClicks(box, QStringLiteral("x"));
    QCOMPARE(box->value(), 300.0);
    // letters change nothing
    QCOMPARE(w.takeRuns(), QStringList());

    // A step is 1, so Up would give 301 and is held at the maximum of 300. Down then gives 299.
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(box->value(), 300.0);
    // a step at the bound raises nothing, but shows the value held in place of the letters
    QCOMPARE(w.takeRuns(), QStringList());
    QCOMPARE(box->text(), QStringLiteral("300.00"));
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->value(), 299.0);
    QCOMPARE(box->text(), QStringLiteral("299.00"));
    QCOMPARE(w.takeRuns(), QStringList { "MB" });
}

void TestForm1::splitSizeBoxShowsThePlannedSize_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    // The expected size after limiting to the range 1 to 300, which the test sets up.
    QTest::addColumn<double>("planned");
    QTest::newRow("C 40") << "C"
                          << "40" << 40.0;
    QTest::newRow("C above the bound") << "C"
                                       << "5000" << 300.0;
    // The comma groups three digits, so this reads as 1000 and is held at 300. Taken as a decimal
    // comma it would give 1, so the row tells the two readings apart.
    QTest::newRow("C grouped") << "C"
                               << "1,000" << 300.0;
    // One digit after the comma cannot be a group of thousands, so the comma counts as the decimal
    // sign even where the locale uses a point.
    QTest::newRow("C comma grouping nothing") << "C"
                                              << "60,5" << 60.5;
    // The number in front of the letters counts and the rest is ignored.
    QTest::newRow("C letters") << "C"
                               << "12a" << 12.0;
    QTest::newRow("de_DE comma") << "de_DE"
                                 << "60,5" << 60.5;
    QTest::newRow("de_DE point grouping nothing") << "de_DE"
                                                  << "60.5" << 60.5;
    // The mirror image of the grouped row for C: in German the point groups, so this is 1000 held
    // at 300, not 1.
    QTest::newRow("de_DE grouped thousands") << "de_DE"
                                             << "1.000" << 300.0;
    QTest::newRow("de_DE above the bound") << "de_DE"
                                           << "5000" << 300.0;
    // 0.5 lies under the minimum, so the plan is made with 1.
    QTest::newRow("de_DE below the minimum") << "de_DE"
                                             << "0,5" << 1.0;
    QTest::newRow("de_DE letters") << "de_DE"
                                   << "6x" << 6.0;
}

void TestForm1::splitSizeBoxShowsThePlannedSize()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(double, planned);
    const QLocale numbers(locale);
    LocaleSettings settings;
    // The QString around the separator works whether QLocale returns a QChar, as in Qt 5, or a
    // QString, as in Qt 6.
    settings.decimalSeparator = QString(numbers.decimalPoint()).toStdString();
    settings.thousandsSeparator = QString(numbers.groupSeparator()).toStdString();
    // The form is built directly rather than through Window because the separators are passed to
    // its constructor.
    TForm1 form(settings);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    FloatSpinEdit* box = form.FloatSpinEdit1;
    box->setMaxValue(300);
    box->setValue(12);
    box->setFocus(Qt::TabFocusReason);
    // Selects the old text so that the typed characters replace it instead of being added to
    // "12.00".
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, typed);

    // While typing and once it ends, the box reads as the size the plan was made with.
    QCOMPARE(form.plannedSplitSize(), planned);
    QCOMPARE(box->value(), planned);
    // Half-typed text such as "12a" may not parse as a number, and then there is nothing to
    // compare. Text that does parse may still lie outside the range, so it is limited before the
    // comparison.
    const std::optional<double> shown = box->rules().parse(box->text().toStdString());
    if (shown)
        QCOMPARE(box->rules().limit(*shown), planned);
    // Return ends the editing. From here the text must parse and equal the planned size without
    // limiting, so leftover letters or an out-of-range number would fail.
    QTest::keyClick(box, Qt::Key_Return);
    const std::optional<double> finished = box->rules().parse(box->text().toStdString());
    // The text is passed as the message because a failed condition alone would not show what the
    // box contained.
    QVERIFY2(finished && *finished == planned, qPrintable(box->text()));
    QCOMPARE(form.plannedSplitSize(), planned);
}

// The application object must exist before any widget is created and outlive them all. qExec()
// returns 0 when every test passes, so the exit status tells the caller the outcome.
int main(int argc, char** argv)
{
    Application app(argc, argv);
    TestForm1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form1.moc"
