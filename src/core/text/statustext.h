// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace splitmere {

/// "8 folders", "1 folder".
std::string FoldersUsedText(std::int64_t folders);

/// The target as the status line names it: the medium's title and a volume's capacity,
/// "DVD±R, 4.38 GB".
std::string MediumStatusText(
    std::string_view mediumTitle, std::int64_t capacityBytes, std::string_view decimalSeparator);

/// The plan's options that are on, as a short list ("Split large, manifest"); empty when none.
/// volumeSizes is the plan's list of volume sizes as the command line writes it, if any.
std::string OptionsStatusText(const PlanSettings& settings, std::string_view volumeSizes = {});

/// What the survey and the plan could not read: "2 folders unreadable", "1 folder and 3 files
/// unreadable"; empty when they read everything.
std::string UnreadableStatusText(std::int64_t folders, std::int64_t files);

} // namespace splitmere
