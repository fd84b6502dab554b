// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/surveytip.h"

#include "core/text/figuretext.h"
#include "ui/bytestext.h"

#include <QStringList>

namespace splitmere {

// Builds a tooltip of what a survey passed over: all the notes first, one a line, then the paths
// from four lists, indented by two spaces.
QString SurveyNotesTip(const ScanResult& result, std::string_view decimalSeparator)
{
    std::vector<std::string> notes = SurveyNotes(
        result.unreadableCount(), result.foldersPastDepthLimit, result.foldersOnOtherFileSystems);
    // The note on left-out entries comes separately and is added only when it has text.
    if (std::string leftOut = LeftOutNote(
            result.leftOutEntries, result.leftOutFiles, result.leftOutBytes, decimalSeparator);
        !leftOut.empty())
        notes.push_back(std::move(leftOut));
    QStringList lines;
    for (const std::string& note : notes)
        lines << FromBytes(note);
    // Paths appear only below at least one note, so without notes the tooltip is empty.
    if (!notes.empty()) {
        for (const auto* paths : { &result.unreadablePaths, &result.pastDepthLimitPaths,
                 &result.otherFileSystemPaths, &result.leftOutPaths })
            for (const std::string& path : *paths)
                lines << QStringLiteral("  ") + FromBytes(path);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace splitmere
