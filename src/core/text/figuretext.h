// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/sizes.h"
#include <cstdint>
#include <string>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// Short size text of a byte count ("1.50 GB"), exact for every 64-bit count; the decimal
/// separator is the user's, read once at start-up by the caller.
std::string FormatSize(std::int64_t bytes, std::string_view decimalSeparator = ".");

/// "h:mm:ss" of seconds, rounded to the nearest second.
std::string DurationText(double seconds);

/// "m:ss" of whole seconds (the minutes not bounded), as the progress dialog shows time left.
std::string MinutesText(double seconds);

/// "1 folder", "2 folders": count and the word for it.
std::string CountText(std::int64_t count, std::string_view one, std::string_view many);

/// "Est No. Dirs:" and the rounded quotient of total size by split limit.
std::string EstimateCaption(std::int64_t totalSize, double splitSize, SizeUnit unit);

/// "Est No. Dirs:" and a number of folders, rounded; no number for one that is not finite.
std::string EstimateCaptionOf(double folders);

/// What a survey could not measure, one line each, empty when it measured everything:
/// "Unreadable: N", "Left out below the depth limit: N" and "Left out on other file systems: N".
std::vector<std::string> SurveyNotes(std::int64_t unreadableFolders,
    std::int64_t foldersPastDepthLimit, std::int64_t foldersOnOtherFileSystems = 0);

/// "Left out: N files, SIZE", what the patterns a survey left out held; empty when they matched
/// nothing.
std::string LeftOutNote(std::int64_t entries, std::int64_t files, std::int64_t bytes,
    std::string_view decimalSeparator = ".");

} // namespace splitmere
