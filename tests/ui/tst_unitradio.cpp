// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"
#include "ui/application.h"
#include "ui/unitradio.h"

#include <QTest>
#include <stdexcept>

using namespace splitmere;

namespace {

/// Three radios on one parent; every change event logs the button and the state all three show.
struct Radios
{
    QWidget parent;
    UnitRadio* a = new UnitRadio(QStringLiteral("A"), &parent);
    UnitRadio* b = new UnitRadio(QStringLiteral("B"), &parent);
    UnitRadio* c = new UnitRadio(QStringLiteral("C"), &parent);
    QStringList log;

    Radios()
    {
        a->setGeometry(0, 0, 40, 20);
        b->setGeometry(50, 0, 40, 20);
        c->setGeometry(100, 0, 40, 20);
        for (UnitRadio* radio : { a, b, c })
            radio->setOnChange(
                [this, radio] { log << radio->text() + QLatin1Char(':') + state(); });
    }
    QString state() const
    {
        QString s;
        for (UnitRadio* radio : { a, b, c })
            s += radio->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
};

} // namespace

class TestUnitRadio : public QObject
{
    Q_OBJECT
private slots:
    void settingChecked();
    void clicks();
    void tabChecksTheRadioItLandsOn();
    void enablingRaisesNothing();
    void errorsOfTheOwnHandlerReachTheSetterOthersAreReported();
};

void TestUnitRadio::settingChecked()
{
    Radios radios;
    radios.a->setChecked(true);
    QCOMPARE(radios.log, QStringList { "A:100" });

    // The unchecked button's event first, the new state already readable by both.
    radios.log.clear();
    radios.b->setChecked(true);
    QCOMPARE(radios.log, (QStringList { "A:010", "B:010" }));

    radios.log.clear();
    radios.b->setChecked(true);
    QCOMPARE(radios.log, QStringList());

    // Unchecking the checked one leaves none checked and raises one event.
    radios.b->setChecked(false);
    QCOMPARE(radios.log, QStringList { "B:000" });
    radios.log.clear();
    radios.c->setChecked(false);
    QCOMPARE(radios.log, QStringList());
}

void TestUnitRadio::clicks()
{
    Radios radios;
    radios.parent.show();
    QTest::mouseClick(radios.c, Qt::LeftButton);
    QCOMPARE(radios.log, QStringList { "C:001" });
    radios.log.clear();
    QTest::mouseClick(radios.c, Qt::LeftButton);
    // clicking the checked radio changes nothing
    QCOMPARE(radios.log, QStringList());
    QTest::mouseClick(radios.a, Qt::LeftButton);
    QCOMPARE(radios.log, (QStringList { "C:100", "A:100" }));
    radios.log.clear();
    QTest::keyClick(radios.a, Qt::Key_Space);
    // space on the checked radio changes nothing
    QCOMPARE(radios.log, QStringList());
}

void TestUnitRadio::tabChecksTheRadioItLandsOn()
{
    Radios radios;
    radios.parent.show();
    QVERIFY(QTest::qWaitForWindowActive(&radios.parent));
    radios.a->setChecked(true);
    radios.a->setFocus(Qt::OtherFocusReason);
    radios.log.clear();
    QTest::keyClick(&radios.parent, Qt::Key_Tab);
    // each radio is a Tab stop of its own
    QCOMPARE(QApplication::focusWidget(), radios.b);
    QCOMPARE(radios.log, (QStringList { "A:010", "B:010" }));

    radios.log.clear();
    radios.c->setEnabled(false);
    QTest::keyClick(&radios.parent, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != radios.c);
    QCOMPARE(radios.c->isChecked(), false);
}

void TestUnitRadio::enablingRaisesNothing()
{
    Radios radios;
    radios.b->setChecked(true);
    radios.log.clear();
    for (UnitRadio* radio : { radios.a, radios.b, radios.c }) {
        radio->setEnabled(false);
        radio->setEnabled(true);
    }
    QCOMPARE(radios.log, QStringList());
    QCOMPARE(radios.state(), QStringLiteral("010"));
}

void TestUnitRadio::errorsOfTheOwnHandlerReachTheSetterOthersAreReported()
{
    testing::FakeErrorReport report;
    SetErrorReport(&report);
    Radios radios;
    radios.a->setOnChange([] { throw std::runtime_error("A failed"); });
    radios.b->setOnChange([] { throw std::runtime_error("B failed"); });

    // Checking A by program: its own handler's error travels back to the setter.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, radios.a->setChecked(true));
    QVERIFY(radios.a->isChecked());

    // Checking B unchecks A: A's error is reported there and B's own still reaches the setter.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, radios.b->setChecked(true));
    QCOMPARE(report.texts.size(), 1);
    QVERIFY(report.texts[0].startsWith(QStringLiteral("A failed.")));

    // A click is a window message: its errors end at the report.
    radios.parent.show();
    QTest::mouseClick(radios.a, Qt::LeftButton);
    QCOMPARE(report.texts.size(), 3);
    QCOMPARE(radios.state(), QStringLiteral("100"));
    SetErrorReport(nullptr);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    TestUnitRadio test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unitradio.moc"
