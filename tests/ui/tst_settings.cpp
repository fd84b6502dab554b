// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/floatspinedit.h"
#include "ui/startoptions.h"
#include "ui/tform1.h"
#include "ui/unitradio.h"
#include "windowfixture.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace splitmere;

namespace {

/// A window that remembers its state in store.
struct RememberingWindow
{
    // The fakes stand before the form because it is given pointers to them: members are built in
    // this order and destroyed in reverse, so the fakes outlive the window.
    testing::FakeChooser chooser;
    testing::FakeMessages messages;
    TForm1 form;

    // The store is passed by address and must outlive this window. The null stands in the place of
    // the confirmation service, which these tests do without.
    explicit RememberingWindow(QSettings& store)
        : form(LocaleSettings {}, FormServices { &chooser, &messages, nullptr, &store })
    {
        form.show();
    }
};

} // namespace

// Checks what a window keeps between runs by building two windows in turn over one settings file,
// and that a start option can ask for a reset.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void aFirstStartIsTheUsualStart();
    void theNextRunStartsWhereTheLastEnded();
    void resetSettingsIsAStartOption();
};

void TestSettings::aFirstStartIsTheUsualStart()
{
    QTemporaryDir place;
    // A file in a temporary folder keeps the test away from the user's own settings, and it starts
    // out empty.
    QSettings store(place.filePath("settings.conf"), QSettings::IniFormat);
    RememberingWindow remembering(store);
    testing::Window plain;
    // A window with an empty store must look just like one that was given no store, so the second
    // serves as the measure for size and position.
    QCOMPARE(remembering.form.size(), plain.form.size());
    QCOMPARE(remembering.form.pos(), plain.form.pos());
    QVERIFY(remembering.form.Edit1->text().isEmpty());
    QVERIFY(remembering.form.Edit2->text().isEmpty());
    QCOMPARE(remembering.form.mediumChoice(), MediumChoice {});
    for (QAction* option : { remembering.form.splitLargeAction(), remembering.form.manifestAction(),
             remembering.form.keepOrderAction() })
        QVERIFY(!option->isChecked());
}

void TestSettings::theNextRunStartsWhereTheLastEnded()
{
    QTemporaryDir source;
    // Three groups of 3 MB make 9 MB in all, which the survey of the second window is checked
    // against. Sparse files give the sizes without writing the data.
    for (const char* folder : { "a", "b", "c" })
        testing::WriteSparseFile(
            source.filePath(QLatin1String(folder) + QStringLiteral("/f")), 3 * 1048576);
    QTemporaryDir place;
    const QString path = place.filePath("settings.conf");
    // This folder is not created; the path is just text for the field to remember.
    const QString destination = place.filePath("out");
    {
        // The block ends the first run: the window is destroyed before the store, and the store
        // writes its values to the file as it goes. The second run then opens the file with a
        // store of its own.
        QSettings store(path, QSettings::IniFormat);
        RememberingWindow first(store);
        first.form.hardLinksAction()->setChecked(true);
        QVERIFY(testing::Survey(first.form, first.chooser, source.path()));
        first.form.setMediumChoice({ MediumKind::UsbExFat, 65536 });
        first.form.manifestAction()->setChecked(true);
        first.form.keepOrderAction()->setChecked(true);
        // The second pattern holds the byte E9 alone, which is not UTF-8, so it comes back intact
        // just when patterns are stored as bytes. Neither pattern matches a file here.
        first.form.setLeftOutPatterns({ "cache/", std::string("caf\xe9*") });
        // New patterns start another walk. Its end has to come before the split size is set,
        // because a survey puts its own default size in the field.
        QVERIFY(QSignalSpy(&first.form, &TForm1::surveyFinished).wait(30000));
        first.form.FloatSpinEdit1->setValue(4);
        first.form.RecalculateAllocation();
        first.form.setVolumeSizes({ { 4, SizeUnit::MB }, { 8, SizeUnit::MB } });
        first.form.StringGrid1->horizontalHeader()->resizeSection(1, 150);
        first.form.Edit2->setText(destination);
        first.form.resize(700, 620);
        QVERIFY(first.form.close());
    }

    QSettings store(path, QSettings::IniFormat);
    RememberingWindow next(store);
    TForm1& form = next.form;
    QCOMPARE(form.size(), QSize(700, 620));
    QCOMPARE(form.Edit1->text(), source.path());
    QCOMPARE(form.Edit2->text(), destination);
    QCOMPARE(form.mediumChoice(), (MediumChoice { MediumKind::UsbExFat, 65536 }));
    QVERIFY(form.manifestAction()->isChecked());
    QVERIFY(form.keepOrderAction()->isChecked());
    QVERIFY(!form.splitLargeAction()->isChecked());
    QVERIFY(form.hardLinksAction()->isChecked());
    QCOMPARE(
        form.volumeSizes(), (std::vector<VolumeSize> { { 4, SizeUnit::MB }, { 8, SizeUnit::MB } }));
    QCOMPARE(form.leftOutPatterns(), (std::vector<std::string> { "cache/", "caf\xe9*" }));
    // Nothing is surveyed until asked; the chooser opens at the last source.
    QVERIFY(form.surveyedRoot().empty());
    // With no next folder the chooser acts as cancelled and keeps the one it opened at, so the
    // survey below works just when the last source was restored.
    next.chooser.next.clear();
    QSignalSpy finished(&form, &TForm1::surveyFinished);
    form.BitBtn1Click();
    QVERIFY(finished.wait(30000));
    // 3 files of 3 * 1048576 bytes: the remembered patterns left nothing out.
    QCOMPARE(form.totals().TotalSize, 9 * 1048576);
    // The survey's default size gives way to the one the last run planned with.
    QCOMPARE(form.FloatSpinEdit1->value(), 4.0);
    // The field and the plan are checked apart, since a restored number in the field would not
    // prove that the table was planned with it.
    QCOMPARE(form.plannedSplitSize(), 4.0);
    QVERIFY(form.RadioButton1->isChecked());
    QCOMPARE(form.StringGrid1->columnWidth(1), 150);
}

void TestSettings::resetSettingsIsAStartOption()
{
    QVERIFY(!ParseStartOptions({ "splitmere" }).resetSettings);
    // The list starts with the program's name, as argv does. The option does not stop the start:
    // the action stays Run and the flag is for the caller to act on.
    const StartOptions reset = ParseStartOptions({ "splitmere", "--reset-settings" });
    QCOMPARE(int(reset.action), int(StartOptions::Action::Run));
    QVERIFY(reset.resetSettings);
    QVERIFY(ParseStartOptions({ "splitmere", "--help" }).text.contains("--reset-settings"));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
