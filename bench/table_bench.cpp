// SPDX-License-Identifier: GPL-3.0-or-later
// Fills the allocation table with 1,000,000 rows, fits its columns and shows and scrolls the
// window's view offscreen. The peer for fitting is the plain way: laying out every text with
// QFontMetrics.
#include "ui/allocationtablemodel.h"
#include "ui/application.h"
#include "ui/tform1.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <string>

using namespace splitmere;

namespace {

// Measures how the allocation table copes with a million rows: filling it, fitting its columns,
// showing the window and scrolling. The form's model is filled and fitted first, then a second
// model holding the same table is fitted with QFontMetrics. The exit code says whether both found
// the same widths; the timings are only printed.
constexpr int Rows = 1'000'000;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Fill(AllocationTable& table)
{
    // Row 0 holds the headings, so the data rows run from 1 to Rows.
    table.setRowCount(Rows + 1);
    table.setColCount(4);
    table.writeHeadings();
    // A fixed seed gives the same rows on every run. It must not be zero, because the xorshift
    // steps below would then yield zero forever.
    std::uint64_t seed = 88172645463325252ull;
    for (int r = 1; r <= Rows; ++r) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::string path = "archive/" + std::to_string(r % 977) + "/";
        // Adds none to three folders, each named from other bits of seed: a depth of 2 uses seed
        // >> 16, then seed >> 8.
        for (std::uint64_t depth = seed % 4; depth > 0; --depth)
            path += "folder " + std::to_string((seed >> (depth * 8)) % 10000) + "/";
        // Below 5,000,000,000, so sizes can exceed 32 bits. 3,000,000,000 bytes are shown as
        // "2861.00 MB", the division dropping the fraction.
        const std::int64_t bytes = static_cast<std::int64_t>(seed % 5'000'000'000ull);
        table.replaceRow(r,
            { path, std::to_string(bytes / 1048576) + ".00 MB",
                "Directory " + std::to_string(r % 613 + 1), std::to_string(bytes) });
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Set before Application is constructed, as Qt chooses its platform plugin then. A value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    TForm1 form;
    AllocationTable& table = form.table();

    auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends the change before the time is read, so the cost of ending it counts
        // too.
        AllocationTableModel::Change change(form.tableModel());
        Fill(table);
    }
    std::printf("fill %d rows:                 %8.3f s\n", Rows, SecondsSince(start));

    start = std::chrono::steady_clock::now();
    {
        AllocationTableModel::Change change(form.tableModel());
        form.tableModel().fitColumns(
            [&](std::string_view text) { return form.textWidth().width(text); });
    }
    const double fitted = SecondsSince(start);
    std::vector<int> widths;
    for (int c = 0; c < table.colCount(); ++c)
        widths.push_back(form.tableModel().columnWidth(c));

    AllocationTableModel peer;
    // Copied before the clock restarts, so the peer's time covers the fitting alone.
    peer.table() = table;
    const QFontMetrics metrics(form.StringGrid1->font());
    start = std::chrono::steady_clock::now();
    peer.fitColumns([&](std::string_view text) {
        return metrics.horizontalAdvance(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
    const double peerFitted = SecondsSince(start);
    bool same = true;
    for (int c = 0; c < table.colCount(); ++c)
        same = same && peer.columnWidth(c) == widths[c];
    std::printf("fit columns:                  %8.3f s\n", fitted);
    std::printf("peer, QFontMetrics every text: %7.3f s  (ratio %.1fx, widths %s)\n", peerFitted,
        peerFitted / fitted, same ? "equal" : "DIFFER");

    start = std::chrono::steady_clock::now();
    form.show();
    form.StringGrid1->repaint();
    QApplication::processEvents();
    std::printf("show window with the table:   %8.3f s\n", SecondsSince(start));

    QScrollBar* bar = form.StringGrid1->verticalScrollBar();
    const int steps = 200;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
        // Multiplied as long long: a maximum of 20,000,000 times 199 would overflow an int.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / steps));
        form.StringGrid1->viewport()->repaint();
    }
    std::printf("scroll and repaint, per step: %8.3f ms (%d jumps across %d rows)\n",
        SecondsSince(start) * 1000 / steps, steps, Rows);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
        // Moves up from where the jumps ended, at 199/200 of the range, so there is room for small
        // steps.
        bar->setValue(bar->value() - 3);
        form.StringGrid1->viewport()->repaint();
    }
    std::printf("pixel scroll, per step:       %8.3f ms\n", SecondsSince(start) * 1000 / steps);
    return same ? 0 : 1;
}
