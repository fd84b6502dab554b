// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/allocationtablemodel.h"
#include "ui/tabletextwidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRandomGenerator>
#include <QTest>

using namespace splitmere;

namespace {

// A size in pixels keeps the widths independent of the screen's resolution. With kerning off, a
// pair such as AV is not drawn closer together.
QFont TableFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setKerning(false);
    return font;
}

// The reference the tests compare with: Qt's own measure of the decoded text. The length is passed
// along because a string_view need not end in a null byte.
int QtWidth(const QFont& font, std::string_view text)
{
    return QFontMetrics(font).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

class TestAllocationTable : public QObject
{
    Q_OBJECT
private slots:
    void rowZeroIsTheHeader();
    void textWidthsEqualQtsMeasure_data();
    void textWidthsEqualQtsMeasure();
    void randomTextWidthsEqualQtsMeasure();
    void fitColumnsInTheTableFont();
};

void TestAllocationTable::rowZeroIsTheHeader()
{
    AllocationTableModel model;
    {
        // The edits sit in a block of their own so that the Change is gone before the model is
        // read.
        AllocationTableModel::Change change(model);
        model.table().setRowCount(3);
        model.table().writeHeadings();
        model.table().setCell(0, 1, "photos/");
        model.table().setCell(0, 2, std::string("caf\xc3\xa9/\xff/"));
    }
    // The table's 3 rows include the headings, so the model has 2, and model row r is table row r
    // + 1.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Allocated Directory"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("photos/"));
    // Bytes stay bytes in the table; only the view decodes them, a stray byte as U+FFFD.
    QCOMPARE(
        model.data(model.index(1, 0)).toString(), QString::fromUtf8("caf\xc3\xa9/\xef\xbf\xbd/"));
    // Three letters, two bytes for the accented one, two slashes and the stray byte make 8. Had
    // the table kept the decoded text, U+FFFD would take 3 bytes in place of 1 and the size would
    // be 10.
    QCOMPARE(model.table().cell(0, 2).size(), std::size_t(8));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

    {
        // Clearing blanks row 0 as well, so the header text must come back empty while the new
        // column is counted.
        AllocationTableModel::Change change(model);
        model.table().clearAll();
        model.table().setColCount(5);
    }
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString());
    QCOMPARE(model.columnCount(), 5);
}

// QTest runs this first and then calls the test of the same name once for each row. The column's
// name must match the one in QFETCH.
void TestAllocationTable::textWidthsEqualQtsMeasure_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("heading") << QByteArray("Allocated Directory");
    QTest::newRow("kerning pairs") << QByteArray("AVATAR To Ty LT Wa yo");
    QTest::newRow("ligature candidates") << QByteArray("office fluff ffi");
    QTest::newRow("digits") << QByteArray("9223372036854775807");
    QTest::newRow("root marker") << QByteArray("%SEARCHROOTDIR%");
    QTest::newRow("tab") << QByteArray("a\tb");
    QTest::newRow("accented") << QByteArray("Fotos/\xc3\x89t\xc3\xa9/");
    QTest::newRow("cjk") << QByteArray("\xe6\x97\xa5\xe6\x9c\xac/");
    QTest::newRow("invalid bytes") << QByteArray("a\xff\xfe/");
    // U+0301 is drawn over the letter before it, so adding up the characters one by one need not
    // give the width of the pair.
    QTest::newRow("combining mark") << QByteArray("e\xcc\x81/");
}

void TestAllocationTable::textWidthsEqualQtsMeasure()
{
    QFETCH(QByteArray, text);
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    // Only a view: text has to live as long as bytes is used.
    const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
    QCOMPARE(widths.width(bytes), QtWidth(font, bytes));
    // The bound may be too large but must never be smaller than the real width.
    QVERIFY(widths.bound(bytes) >= widths.width(bytes));
}

void TestAllocationTable::randomTextWidthsEqualQtsMeasure()
{
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
    QRandomGenerator random(20261215);
    int summed = 0;
    for (int i = 0; i < 3000; ++i) {
        // The upper end of bounded is exclusive: lengths run from 1 to 59, and the characters
        // below from space to tilde, the printable ASCII range.
        std::string text(static_cast<std::size_t>(random.bounded(1, 60)), ' ');
        for (char& c : text)
            c = static_cast<char>(random.bounded(0x20, 0x7f));
        summed += widths.summed(text);
        QCOMPARE(widths.width(text), QtWidth(font, text));
        QCOMPARE(widths.bound(text) >= widths.width(text), true);
    }
    // The comparisons above would pass even if summed gave 0 for each text; this rules that out.
    QVERIFY(summed > 0);
}

void TestAllocationTable::fitColumnsInTheTableFont()
{
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    AllocationTable table;
    // The table keeps a callback that refers to widths, so widths is declared first and outlives
    // it.
    table.setWidthBound([&](std::string_view t) { return widths.bound(t); });
    table.setRowCount(4);
    table.writeHeadings();
    table.replaceRow(1, { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" });
    // 1073741824 is 1024 to the third power, shown as 1.00 GB.
    table.replaceRow(2, { "WWW/", "1.00 GB", "Directory 10", "1073741824" });
    table.replaceRow(3,
        { "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/", "", "",
            "" });
    table.fitColumns([&](std::string_view t) { return widths.width(t); });
    for (int c = 0; c < 4; ++c) {
        int widest = 0;
        // Row 0 is included, so a heading wider than its cells sets the column's width.
        for (int r = 0; r < table.rowCount(); ++r)
            widest = std::max(widest, QtWidth(font, table.cell(c, r)));
        // A fitted column is 8 pixels wider than its widest text: 100 pixels of text give 108.
        QCOMPARE(table.columnWidth(c), widest + 8);
    }
}

// Fonts can be measured only once an application object exists; the main function made here
// creates it before the tests run.
QTEST_MAIN(TestAllocationTable)
#include "tst_allocationtable.moc"
