// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/statustext.h"

#include "core/text/figuretext.h"

#include <vector>

namespace splitmere {

// Builds the short phrases of a status line from counts, a medium and the plan's settings. The
// functions share no state, and each returns a string of its own; counted nouns go through
// CountText and sizes through FormatSize. The options and the unreadable counts give an empty
// string when there is nothing to tell.
std::string FoldersUsedText(std::int64_t folders)
{
    return CountText(folders, "folder", "folders");
}

std::string MediumStatusText(
    std::string_view mediumTitle, std::int64_t capacityBytes, std::string_view decimalSeparator)
{
    std::string text(mediumTitle);
    text += ", ";
    text += FormatSize(capacityBytes, decimalSeparator);
    return text;
}

std::string OptionsStatusText(const PlanSettings& settings, std::string_view volumeSizes)
{
    // The list holds views, not copies, so sizes and leftOut are named strings that live until the
    // joining loop is done. The order of the tests below is the order in the text.
    std::vector<std::string_view> on;
    const std::string sizes = "sizes " + std::string(volumeSizes);
    if (!volumeSizes.empty())
        on.emplace_back(sizes);
    if (settings.splitLarge)
        on.emplace_back("split large");
    if (settings.manifest)
        on.emplace_back("manifest");
    if (settings.oneFileSystem)
        on.emplace_back("one file system");
    if (settings.keepOrder)
        on.emplace_back("listing order");
    if (settings.balance)
        on.emplace_back("spread evenly");
    if (settings.hardLinks)
        on.emplace_back("hard links");
    const std::string leftOut = settings.exclude.size() == 1
        ? std::string("1 pattern left out")
        : std::to_string(settings.exclude.size()) + " patterns left out";
    if (!settings.exclude.empty())
        on.emplace_back(leftOut);
    std::string text;
    for (std::string_view option : on) {
        if (!text.empty())
            text += ", ";
        text += option;
    }
    if (!text.empty())
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string UnreadableStatusText(std::int64_t folders, std::int64_t files)
{
    // Counts of zero or less are left out, so no folders and 3 files give "3 files unreadable",
    // without the " and ".
    if (folders <= 0 && files <= 0)
        return {};
    std::string text;
    if (folders > 0)
        text = CountText(folders, "folder", "folders");
    if (files > 0) {
        if (!text.empty())
            text += " and ";
        text += CountText(files, "file", "files");
    }
    return text + " unreadable";
}

} // namespace splitmere
