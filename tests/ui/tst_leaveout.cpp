// SPDX-License-Identifier: GPL-3.0-or-later
// Plan ▸ Leave out... and a row's "Leave out": both walk the folder again without what the
// patterns match, and the plan records them.
#include "support/files.h"
#include "ui/application.h"
#include "ui/leaveoutdialog.h"
#include "ui/leaveoutmenu.h"
#include "ui/tform1.h"
#include "windowfixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace splitmere;

namespace {

using splitmere::testing::Window;

/// Answers the next Leave out dialog with text, accepting it or not.
void AnswerDialog(const QString& text, bool accept)
{
    QTimer::singleShot(0, [text, accept] {
        auto* dialog = qobject_cast<LeaveOutDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->editor()->setPlainText(text);
        accept ? dialog->accept() : dialog->reject();
    });
}

/// The table row (from 0) of the group at path, -1 when there is none.
int RowOf(TForm1& form, std::string_view path)
{
    const Plan& plan = form.tableModel().plan();
    for (std::size_t i = 0; i < plan.rows.size(); ++i)
        if (plan.path(plan.rows[i]) == path)
            return static_cast<int>(i);
    return -1;
}

/// The row's context menu, as a right click in its first cell opens it.
std::unique_ptr<QMenu> MenuOfRow(TForm1& form, int row)
{
    const QRect cell = form.StringGrid1->visualRect(form.tableModel().index(row, 0));
    return form.leaveOutMenu()->menuAt(cell.center());
}

} // namespace

class TestLeaveOut : public QObject
{
    Q_OBJECT
private slots:
    void theDialogsPatternsWalkTheFolderAgain();
    void aRowsMenuLeavesItsFolderOut();
};

void TestLeaveOut::theDialogsPatternsWalkTheFolderAgain()
{
    QTemporaryDir source;
    testing::WriteFile(source.filePath("a/keep.txt"), "kkkk");
    testing::WriteFile(source.filePath("a/cache/c.bin"), QByteArray(2000, 'c'));
    testing::WriteFile(source.filePath("old.tmp"), "tt");
    Window w;
    QVERIFY(testing::Survey(w.form, w.chooser, source.path()));
    QCOMPARE(w.form.Label5->text(), QStringLiteral("3"));
    QVERIFY(w.form.Label6->toolTip().isEmpty());

    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    AnswerDialog(QStringLiteral("# build leftovers\n*.tmp\n\ncache/\n"), true);
    w.form.leaveOutAction()->trigger();
    QVERIFY(finished.wait(30000));
    QCOMPARE(w.form.leftOutPatterns(), (std::vector<std::string> { "*.tmp", "cache/" }));
    QCOMPARE(w.form.Label4->text(), QStringLiteral("1"));
    QCOMPARE(w.form.Label5->text(), QStringLiteral("1"));
    QCOMPARE(w.form.Label6->toolTip(),
        QStringLiteral("Left out: 2 files, 2.0 KB\n  ")
            + source.filePath(QStringLiteral("a/cache/")) + QStringLiteral("\n  ")
            + source.filePath(QStringLiteral("old.tmp")));
    QCOMPARE(w.form.tableModel().plan().settings.exclude,
        (std::vector<std::string> { "*.tmp", "cache/" }));

    // Cancelled, or the same patterns again: no walk.
    AnswerDialog(QStringLiteral("*"), false);
    w.form.leaveOutAction()->trigger();
    AnswerDialog(QStringLiteral("*.tmp\ncache/"), true);
    w.form.leaveOutAction()->trigger();
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);

    // Emptied: everything is back, and nothing is said of leaving out.
    AnswerDialog(QString(), true);
    w.form.leaveOutAction()->trigger();
    QVERIFY(finished.wait(30000));
    QCOMPARE(w.form.Label5->text(), QStringLiteral("3"));
    QVERIFY(w.form.Label6->toolTip().isEmpty());
    QVERIFY(w.form.tableModel().plan().settings.exclude.empty());
}

void TestLeaveOut::aRowsMenuLeavesItsFolderOut()
{
    // Glob characters and a name that is not UTF-8, each taken as it is.
    const test::TempDir source; // removes what QTemporaryDir cannot name
    for (const char* folder : { "/a[1]", "/a1", "/caf\xe9" })
        test::MakeDirs(source.path() + folder);
    test::WriteFile(source / "a[1]/f", "aaaa");
    test::WriteFile(source / "a1/f", "bb");
    test::WriteFile(source / "caf\xe9/f", "ccc");
    test::WriteFile(source / "root.txt", "r");
    Window w;
    QVERIFY(testing::Survey(w.form, w.chooser, QFile::decodeName(source.path().c_str())));

    QCOMPARE(MenuOfRow(w.form, RowOf(w.form, "")), nullptr); // the source folder's own files
    QSignalSpy finished(&w.form, &TForm1::surveyFinished);
    for (const std::string_view group :
        { std::string_view("a[1]/"), std::string_view("caf\xe9/") }) {
        const int row = RowOf(w.form, group);
        QVERIFY(row >= 0);
        const std::unique_ptr<QMenu> menu = MenuOfRow(w.form, row);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Leave out"));
        menu->actions()[0]->trigger();
        QVERIFY(finished.wait(30000));
        QCOMPARE(RowOf(w.form, group), -1);
    }
    const std::vector<std::string> expected { "/a\\[1]/", "/caf\xe9/" };
    QCOMPARE(w.form.leftOutPatterns(), expected);
    QVERIFY(RowOf(w.form, "a1/") >= 0);
    QCOMPARE(w.form.Label5->text(), QStringLiteral("2"));

    // The dialog shows them, and accepting it unchanged keeps their bytes: no walk.
    AnswerDialog(QStringLiteral("/a\\[1]/\n/caf\uFFFD/"), true);
    w.form.leaveOutAction()->trigger();
    QTest::qWait(100);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(w.form.leftOutPatterns(), expected);
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    TestLeaveOut test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leaveout.moc"
