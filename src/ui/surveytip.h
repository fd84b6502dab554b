// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/survey/scan.h"

#include <QString>

#include <string_view>

namespace splitmere {

/// The figures' tooltip after a survey: what it could not measure or left out, each note followed
/// by the first paths it names; empty when it measured everything.
QString SurveyNotesTip(const ScanResult& result, std::string_view decimalSeparator = ".");

} // namespace splitmere
