// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/planner.h"
#include "ui/allocationtablemodel.h"
#include "ui/tabletextwidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRandomGenerator>
#include <QTest>
#include <functional>

using namespace splitmere;

namespace {

// Checks the allocation table's model: how it shows table rows, and how it fits column widths to
// their texts. The text measure is held against Qt's own font metrics, first on chosen and random
// texts, then through a whole column fit. Other fits use simple arithmetic measures, so the
// expected widths can be worked out by hand. The last test plans the same listing several times
// through one model and compares its widths with those of a fresh one. Edits made through a Change
// keep it in a scope of its own, which ends before the results are read.
QFont TableFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setKerning(false);
    return font;
}

// The reference the table's own measure must equal. The length is passed along because a
// string_view need not end in a null byte; bytes that are not UTF-8 are decoded to replacement
// characters.
int QtWidth(const QFont& font, std::string_view text)
{
    return QFontMetrics(font).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The first row sets the column count, so rows must not be empty and no row may be shorter than
// the first.
void Fill(AllocationTableModel& model, const std::vector<std::vector<std::string>>& rows)
{
    AllocationTableModel::Change change(model);
    AllocationTable& table = model.table();
    table.setRowCount(static_cast<int>(rows.size()));
    table.setColCount(static_cast<int>(rows.front().size()));
    for (int r = 0; r < table.rowCount(); ++r)
        for (int c = 0; c < table.colCount(); ++c)
            table.setCell(c, r, rows[r][c]);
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
    void fitColumnsTakesTheWidestTextHeadingsIncludedPlusEight();
    void fitColumnsWithABoundGivesTheExactWidthsAndSkipsTextsThatCannotWin();
    void refitAfterAReplanMatchesAFreshTable();
};

void TestAllocationTable::rowZeroIsTheHeader()
{
    AllocationTableModel model;
    {
        AllocationTableModel::Change change(model);
        model.table().setRowCount(3);
        model.table().writeHeadings();
        model.table().setCell(0, 1, "photos/");
        model.table().setCell(0, 2, std::string("caf\xc3\xa9/\xff/"));
    }
    // Three table rows less the headings: model row r is table row r + 1, which is why index(0, 0)
    // below gives cell (0, 1).
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Allocated Directory"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("photos/"));
    // Bytes stay bytes in the table; only the view decodes them, a stray byte as U+FFFD.
    QCOMPARE(
        model.data(model.index(1, 0)).toString(), QString::fromUtf8("caf\xc3\xa9/\xef\xbf\xbd/"));
    // 3 bytes for "caf", 2 for the accented letter, 1 for the stray byte and 2 slashes make 8: the
    // table kept the text undecoded.
    QCOMPARE(model.table().cell(0, 2).size(), std::size_t(8));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));

    {
        AllocationTableModel::Change change(model);
        model.table().clearAll();
        model.table().setColCount(5);
    }
    // Clearing the table took the heading texts along, and the model's column count follows the
    // new one.
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString());
    QCOMPARE(model.columnCount(), 5);
}

void TestAllocationTable::textWidthsEqualQtsMeasure_data()
{
    // Bytes rather than a QString, since one of the rows is not valid UTF-8 and must reach the
    // measure as it is.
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
    QTest::newRow("combining mark") << QByteArray("e\xcc\x81/");
}

void TestAllocationTable::textWidthsEqualQtsMeasure()
{
    QFETCH(QByteArray, text);
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
    QCOMPARE(widths.width(bytes), QtWidth(font, bytes));
    // The bound may be too large but not too small: a fit that skips texts by their bound would
    // otherwise pass over the widest one.
    QVERIFY(widths.bound(bytes) >= widths.width(bytes));
}

void TestAllocationTable::randomTextWidthsEqualQtsMeasure()
{
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    // A fixed seed, so a text that fails comes up again on the next run.
    QRandomGenerator random(20261215);
    int summed = 0;
    for (int i = 0; i < 3000; ++i) {
        // The upper end of bounded() is exclusive: lengths run from 1 to 59, and the characters
        // below from the space to 0x7e, the printable ASCII range.
        std::string text(static_cast<std::size_t>(random.bounded(1, 60)), ' ');
        for (char& c : text)
            c = static_cast<char>(random.bounded(0x20, 0x7f));
        summed += widths.summed(text);
        QCOMPARE(widths.width(text), QtWidth(font, text));
        QCOMPARE(widths.bound(text) >= widths.width(text), true);
    }
    // A total of zero would mean that summed() held for none of the 3000 texts, and the
    // comparisons above would then say nothing about that case.
    QVERIFY(summed > 0);
}

void TestAllocationTable::fitColumnsInTheTableFont()
{
    const QFont font = TableFont();
    const TableTextWidth widths(font);
    AllocationTableModel model;
    AllocationTable& table = model.table();
    // The lambda refers to widths, which therefore has to outlive the fit below.
    model.setWidthBound([&](std::string_view t) { return widths.bound(t); });
    table.setRowCount(4);
    table.writeHeadings();
    table.replaceRow(1, { "%SEARCHROOTDIR%", "0 Bytes", "Directory 1", "0" });
    table.replaceRow(2, { "WWW/", "1.00 GB", "Directory 10", "1073741824" });
    // Takes 20 bytes for 8 characters, so a width reckoned from the byte count would come out
    // wrong here.
    table.replaceRow(3,
        { "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/", "", "",
            "" });
    model.fitColumns([&](std::string_view t) { return widths.width(t); });
    for (int c = 0; c < 4; ++c) {
        int widest = 0;
        // Starts at row 0, since the headings count towards the width as well.
        for (int r = 0; r < table.rowCount(); ++r)
            widest = std::max(widest, QtWidth(font, table.cell(c, r)));
        QCOMPARE(model.columnWidth(c), widest + 8);
    }
}

void TestAllocationTable::fitColumnsTakesTheWidestTextHeadingsIncludedPlusEight()
{
    AllocationTableModel model;
    for (int c = 0; c < 4; ++c)
        QCOMPARE(model.effectiveColumnWidth(c), 64);
    Fill(model, { { "Directory", "", "Allocated Directory" }, { "a", "", "Directory 12" } });
    model.setColumnToDefaultWidth(0);
    // At 7 pixels a byte, "Allocated Directory" (19 bytes, 133) beats "Directory 12" (12 bytes,
    // 84) in column 2, and the margin of 8 makes it 141.
    model.fitColumns([](std::string_view t) { return static_cast<int>(t.size()) * 7; });
    QCOMPARE(model.columnWidth(0), 9 * 7 + 8); // the heading is the widest text
    QCOMPARE(model.effectiveColumnWidth(1), 64); // a column of empty cells: the default width
    QCOMPARE(model.columnWidth(2), 19 * 7 + 8);

    model.setColumnToDefaultWidth(2);
    // -1 marks a column without a width of its own; effectiveColumnWidth() turns that into the
    // default of 64.
    QCOMPARE(model.columnWidth(2), -1);
    QCOMPARE(model.effectiveColumnWidth(2), 64);

    // Sorting the table leaves the widths alone.
    model.setColumnWidth(0, 123);
    SortGridByColumn(model.table(), 2, *MakeCollator("C"));
    QCOMPARE(model.columnWidth(0), 123);
    QCOMPARE(model.columnWidth(2), -1);
}

void TestAllocationTable::fitColumnsWithABoundGivesTheExactWidthsAndSkipsTextsThatCannotWin()
{
    // Widths are not monotonic in length: 'W' is wide, 'i' narrow.
    const auto width = [](std::string_view text) {
        int w = 0;
        for (char c : text)
            w += c == 'W' ? 12 : c == 'i' ? 3 : 6;
        return w;
    };
    // One heading and 10000 rows. The narrow texts reach 9 × 3 = 27 and the heading 8 × 6 + 3 =
    // 51, so the six wide letters put in the middle win with 72 although they are shorter than the
    // heading.
    std::vector<std::vector<std::string>> rows(10001);
    rows[0] = { "Directory" };
    for (std::size_t r = 1; r < rows.size(); ++r)
        rows[r] = { std::string(r % 10, 'i') };
    rows[5000] = { "WWWWWW" };
    AllocationTableModel reference;
    Fill(reference, rows);
    reference.fitColumns(width);
    QCOMPARE(reference.columnWidth(0), 72 + 8);

    struct Case
    {
        const char* name;
        std::function<int(std::string_view)> bound;
        int mostMeasured;
    };
    // With the tight bound a single measurement has to do: the widest text is bounded by 73 and
    // measures 72, while the next largest bound is the heading's 52. That works only if the fit
    // begins with the largest bound. The loose bound gives nine characters 108, more than 72, so
    // many texts have to be measured and the limit is simply all the rows.
    const Case cases[] = {
        { "tight bound", [&](std::string_view t) { return width(t) + 1; }, 1 },
        { "loose bound (length x widest glyph)",
            [](std::string_view t) { return static_cast<int>(t.size()) * 12; }, 10001 },
    };
    for (const Case& c : cases) {
        AllocationTableModel fitted;
        Fill(fitted, rows);
        fitted.setWidthBound(c.bound);
        int measured = 0;
        fitted.fitColumns([&](std::string_view text) {
            ++measured;
            return width(text);
        });
        QVERIFY2(fitted.columnWidth(0) == reference.columnWidth(0), c.name);
        QVERIFY2(measured <= c.mostMeasured, c.name);
    }
}

// A re-plan fits as a fresh table does, whatever an earlier plan and copy left; a column that a
// plan cut off comes back at the default width.
void TestAllocationTable::refitAfterAReplanMatchesAFreshTable()
{
    constexpr std::int64_t MiB = 1048576;
    DirectoryListing listing;
    listing.append("/src/", 10);
    // Sizes go from 0.5 to 3 MiB in steps of a half, 10.5 MiB in all; with the root's 10 bytes
    // that is the totalSize set below. The names are appended in order, so the listing can be
    // marked as sorted.
    for (int i = 0; i < 6; ++i)
        listing.append("/src/d" + std::to_string(i) + "/", (i + 1) * MiB / 2);
    listing.setSorted(true);
    PlanInput input;
    input.listing = &listing;
    input.rootPath = "/src/";
    input.totalSize = 10 + 21 * MiB / 2;
    input.splitSize = 2;
    const auto collator = MakeCollator("C");
    const auto measure = [](std::string_view text) { return static_cast<int>(6 * text.size()); };
    // Holds input by reference, so each call plans with the splitSize set last before it.
    const auto plan = [&](AllocationTableModel& model, bool fit) {
        AllocationTableModel::Change change(model);
        PlanAllocation(input, model.table(), *collator);
        if (fit)
            model.fitColumns(measure);
    };

    AllocationTableModel fresh;
    plan(fresh, true);

    // An earlier run at another size, followed by a copy that added an outcome column.
    AllocationTableModel model;
    input.splitSize = 1;
    plan(model, true);
    model.addResultColumn();
    model.setColumnWidth(4, 300);

    input.splitSize = 2;
    plan(model, true);
    // The plan writes four columns again, so the outcome column added as the fifth is gone.
    QCOMPARE(model.columnCount(), 4);
    for (int c = 0; c < 4; ++c)
        QCOMPARE(model.columnWidth(c), fresh.columnWidth(c));
    // Fitting counts the headings: "Allocated Directory" is the widest text of column 2.
    QCOMPARE(model.columnWidth(2), 6 * 19 + 8);

    model.addResultColumn();
    model.setColumnWidth(4, 300);
    // Planned without a fit, so the -1 below comes from the column having been cut off and not
    // from fitting it.
    plan(model, false);
    model.addResultColumn();
    QCOMPARE(model.columnWidth(4), -1);
}

QTEST_MAIN(TestAllocationTable)
#include "tst_allocationtable.moc"
