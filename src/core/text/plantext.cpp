// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/plantext.h"

#include "core/text/figuretext.h"

#include <charconv>

namespace splitmere {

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

} // namespace splitmere
