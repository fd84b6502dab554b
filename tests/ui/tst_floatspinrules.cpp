/*
 * Drives FloatSpinRules as a plain object, with no widget, and checks the number it holds, the
 * text it shows and the changed flag its calls return. Most tests are tables: each row builds
 * fresh rules, sets the upper bound, then sets a start value, and only then types or steps. The
 * order matters because the value is limited by the bound in force. When the upper bound equals
 * the minimum of 1, the bounds count as open and larger values stand, though the minimum still
 * holds.
 */
#include "ui/floatspinrules.h"

#include <QTest>

using splitmere::FloatSpinRules;

class TestFloatSpinRules : public QObject
{
    Q_OBJECT
private slots:
    void surveyBoundThenValue_data();
    void surveyBoundThenValue();
    void typing_data();
    void typing();
    void arrows_data();
    void arrows();
    void designState();
};

// The survey sets the bound to its total in MiB, then the value 650.
void TestFloatSpinRules::surveyBoundThenValue_data()
{
    // In these rows changed does not mean "differs from before": going from the initial 1 to 650
    // gives false. It is true where the held value ends up as the rounded text rather than the
    // limited number.
    QTest::addColumn<QString>("separator");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("changed");

    // 650 is limited to 300.123 and shown as "300.12"; that text reads back as 300.12, which fits
    // under the bound and becomes the value.
    QTest::newRow("rounded down below the bound") << "." << 300.123 << "300.12" << 300.12 << true;
    // Here the text "300.13" reads back above the bound of 300.126, so the value stays at 300.126
    // and differs from what is shown.
    QTest::newRow("rounded up above the bound") << "." << 300.126 << "300.13" << 300.126 << false;
    QTest::newRow("bound at 650") << "." << 650.0 << "650.00" << 650.0 << false;
    QTest::newRow("bound above 650") << "." << 1234.5 << "650.00" << 650.0 << false;
    QTest::newRow("exactly 300 MiB") << "." << 300.0 << "300.00" << 300.0 << false;
    QTest::newRow("300.128936767578125 MiB")
        << "." << 300.128936767578125 << "300.13" << 300.128936767578125 << false;
    QTest::newRow("300.121307373046875 MiB")
        << "." << 300.121307373046875 << "300.12" << 300.12 << true;
    QTest::newRow("1 MiB: bounds open, 650 stands") << "." << 1.0 << "650.00" << 650.0 << false;
    // A bound of 0 is raised to the minimum 1, which makes both bounds equal and so open, as in
    // the row above.
    QTest::newRow("empty tree: bound raised to the minimum")
        << "." << 0.0 << "650.00" << 650.0 << false;
    QTest::newRow("user's decimal comma") << "," << 300.123 << "300,12" << 300.12 << true;
}

void TestFloatSpinRules::surveyBoundThenValue()
{
    QFETCH(QString, separator);
    QFETCH(double, maxValue);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, changed);

    FloatSpinRules rules(separator.toStdString());
    rules.setMaxValue(maxValue);
    QVERIFY(rules.maxValue() >= rules.minValue());
    QCOMPARE(rules.setValue(650), changed);
    QCOMPARE(QString::fromStdString(rules.text()), text);
    QCOMPARE(rules.value(), value);
    // Setting the held value again must report no change, even when it differs from its rounded
    // text, as with 300.126.
    QCOMPARE(rules.setValue(rules.value()), false);
}

void TestFloatSpinRules::typing_data()
{
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("startValue");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("changed");

    // 5000 is limited to 300 and counts as a change from 1.
    QTest::newRow("5000 held as the bound") << 300.0 << 1.0 << "5000" << 300.0 << true;
    QTest::newRow("letters ignored") << 300.0 << 12.0 << "12a" << 12.0 << false;
    QTest::newRow("empty box ignored") << 300.0 << 12.0 << "" << 12.0 << false;
    QTest::newRow("lone sign ignored") << 300.0 << 12.0 << "-" << 12.0 << false;
    QTest::newRow("exponent ignored") << 300.0 << 12.0 << "1e2" << 12.0 << false;
    QTest::newRow("spaces around") << 300.0 << 12.0 << "  42.5 " << 42.5 << true;
    QTest::newRow("thousands separator dropped") << 5000.0 << 12.0 << "1,234.5" << 1234.5 << true;
    // The comparison is between numbers, not texts: "12.000" is still 12.
    QTest::newRow("same value") << 300.0 << 12.0 << "12.000" << 12.0 << false;
    QTest::newRow("trailing point") << 300.0 << 12.0 << "13." << 13.0 << true;
    // Mend: a size below the minimum means nothing, also while the bounds are open.
    QTest::newRow("0 raised to the minimum, bounds open") << 1.0 << 650.0 << "0" << 1.0 << true;
    QTest::newRow("-5 raised to the minimum, bounds open") << 1.0 << 650.0 << "-5" << 1.0 << true;
    // With both bounds at 1 the upper one does not limit, so 9000 stands, while 0 and -5 above are
    // still lifted to 1.
    QTest::newRow("above the bound while open") << 1.0 << 650.0 << "9000" << 9000.0 << true;
    QTest::newRow("0.5 raised to the minimum") << 300.0 << 12.0 << "0.5" << 1.0 << true;
}

void TestFloatSpinRules::typing()
{
    QFETCH(double, maxValue);
    QFETCH(double, startValue);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(bool, changed);

    FloatSpinRules rules(".", ",");
    rules.setMaxValue(maxValue);
    rules.setValue(startValue);
    // Confirms the start value was taken unaltered, since the expected changed flag is relative to
    // it.
    QCOMPARE(rules.value(), startValue);
    const std::string shown = rules.text();
    QCOMPARE(rules.typeText(typed.toStdString()), changed);
    QCOMPARE(rules.value(), value);
    // Typing updates the value but not the rules' own text: after "42.5" the value is 42.5 while
    // text() still gives "12.00".
    QCOMPARE(rules.text(), shown);
}

void TestFloatSpinRules::arrows_data()
{
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("startValue");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("changed");

    QTest::newRow("up") << 300.0 << 12.5 << 1 << "13.50" << 13.5 << true;
    QTest::newRow("down") << 300.0 << 12.5 << -1 << "11.50" << 11.5 << true;
    QTest::newRow("up at the bound") << 300.0 << 300.0 << 1 << "300.00" << 300.0 << false;
    QTest::newRow("down at the minimum") << 300.0 << 1.0 << -1 << "1.00" << 1.0 << false;
    // A step that overshoots is cut short rather than refused: 300 + 1 = 301 is limited to 300.5,
    // which still counts as a change.
    QTest::newRow("up to the bound") << 300.5 << 300.0 << 1 << "300.50" << 300.5 << true;
    QTest::newRow("up past the bound while open") << 1.0 << 650.0 << 1 << "651.00" << 651.0 << true;
    // 1.5 - 1 = 0.5 is lifted to 1, as the minimum applies even with open bounds.
    QTest::newRow("down to the minimum while open") << 1.0 << 1.5 << -1 << "1.00" << 1.0 << true;
}

void TestFloatSpinRules::arrows()
{
    QFETCH(double, maxValue);
    QFETCH(double, startValue);
    QFETCH(int, steps);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, changed);

    FloatSpinRules rules;
    rules.setMaxValue(maxValue);
    rules.setValue(startValue);
    // Asked before step() moves the value, and expected to give the same answer: a step is
    // possible exactly when it would change something.
    QCOMPARE(rules.canStep(steps), changed);
    QCOMPARE(rules.step(steps), changed);
    QCOMPARE(QString::fromStdString(rules.text()), text);
    QCOMPARE(rules.value(), value);
}

// Pins the state of default-constructed rules, which arrows() also relies on for its increment of
// 1 and its two decimals.
void TestFloatSpinRules::designState()
{
    FloatSpinRules rules;
    QCOMPARE(rules.value(), 1.0);
    QCOMPARE(rules.minValue(), 1.0);
    QCOMPARE(rules.maxValue(), 100.0);
    QCOMPARE(rules.increment(), 1.0);
    QCOMPARE(rules.decimalPlaces(), 2);
    QCOMPARE(QString::fromStdString(rules.text()), QStringLiteral("1.00"));
    // Bounds set to what they hold change nothing.
    QCOMPARE(rules.setMaxValue(100), false);
    QCOMPARE(rules.setMinValue(1), false);
    // Lowering the bound under the value limits it; the shown value is the held one.
    rules.setValue(80);
    // 80 is limited to 50.004, shown as "50.00" and read back as 50.0, so the value ends slightly
    // under the new bound.
    QCOMPARE(rules.setMaxValue(50.004), true);
    QCOMPARE(rules.value(), 50.0);
}

// Creates no application object; the calls made here need neither an event loop nor a display.
QTEST_APPLESS_MAIN(TestFloatSpinRules)
#include "tst_floatspinrules.moc"
