// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/plantext.h"

#include "core/text/figuretext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace splitmere {

// Turns a plan into the words shown for it: the cells of its table and the notes beside its
// estimate. The functions only read the plan. PlanCellText returns a view into the plan, a
// constant or the caller's buffer, so the view is good only until the plan changes or the buffer
// is written again. PlanOptionNote joins the other notes: the balance setting picks the fills or
// the cost of the kept order, and the hard link note follows.
std::string_view PlanCellText(const Plan& plan, const PlanRow& row, int column,
    std::string_view decimalSeparator, std::string& buffer)
{
    switch (column) {
    case 0: {
        if (row.kind == GroupKind::RootFiles)
            return RootMarker;
        const Plan::Note* note = plan.note(row);
        if (note && !note->label.empty())
            return note->label;
        // substr throws for an offset beyond the end, so such a row shows an empty cell; an offset
        // equal to the size is allowed.
        if (row.pathOffset > plan.paths.size())
            return {};
        return std::string_view(plan.paths).substr(row.pathOffset, row.pathSize);
    }
    case 1:
        buffer = FormatSize(row.bytes, decimalSeparator);
        return buffer;
    case 2:
        if (row.folder == UnallocatedFolder)
            return UnallocatedLabel;
        if (row.folder == TooLargeFolder)
            return FileTooLargeLabel;
        buffer = FolderLabel(row.folder);
        return buffer;
    default: {
        // A signed 64-bit number takes at most 20 characters, so to_chars cannot run out of room
        // here. It writes no terminator, hence the end pointer.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, row.bytes);
        buffer.assign(digits, written.ptr);
        return buffer;
    }
    }
}

std::string KeepOrderCostText(const Plan& plan)
{
    const std::int64_t folders = plan.keepOrderCost;
    if (folders <= 0)
        return {};
    return "Keeping the order takes " + std::to_string(folders)
        + (folders == 1 ? " more folder" : " more folders") + " than the plan would";
}

namespace {

    // A fill in tenths of a percent, rounded down: a folder shows 100% only when it is full.
    std::string PercentText(
        std::int64_t bytes, std::int64_t room, std::string_view decimalSeparator)
    {
        // 1999 bytes in a room of 2000 give 999.5, floored to 999 and shown as "99.9%". A room of
        // zero or less shows 0.0% and is not divided by.
        const double tenths = room > 0
            ? std::floor(1000.0 * static_cast<double>(bytes) / static_cast<double>(room))
            : 0.0;
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", std::floor(tenths / 10));
        return std::string(text) + std::string(decimalSeparator)
            + std::to_string(static_cast<int>(std::fmod(tenths, 10.0))) + "%";
    }

} // namespace

std::string FillsText(const Plan& plan, std::string_view decimalSeparator)
{
    const std::vector<std::int64_t>& filled = plan.filledBytes;
    if (!plan.settings.balance || filled.empty())
        return {};
    const std::int64_t room = plan.settings.roomBytes;
    std::string text = "Fills: ";
    if (filled.size() > 8) {
        // The iterators may be dereferenced because an empty list has returned above.
        const auto [least, most] = std::minmax_element(filled.begin(), filled.end());
        return text + PercentText(*least, room, decimalSeparator) + " to "
            + PercentText(*most, room, decimalSeparator) + " in " + std::to_string(filled.size())
            + " folders";
    }
    for (std::size_t f = 0; f < filled.size(); ++f)
        text += (f ? ", " : "") + PercentText(filled[f], room, decimalSeparator);
    return text;
}

std::string HardLinksNoteText(const Plan& plan)
{
    if (!plan.hardLinksNotHeld)
        return {};
    return plan.settings.images
        ? "Disc images keep no hard links: every name is written and counted in full"
        : "FAT and exFAT hold no hard links: every name is copied and counted in full";
}

std::string PlanOptionNote(const Plan& plan, std::string_view decimalSeparator)
{
    std::string note
        = plan.settings.balance ? FillsText(plan, decimalSeparator) : KeepOrderCostText(plan);
    // The newline goes in only after a first note, so a hard link note alone starts on the first
    // line.
    if (const std::string links = HardLinksNoteText(plan); !links.empty())
        note += (note.empty() ? "" : "\n") + links;
    return note;
}

} // namespace splitmere
