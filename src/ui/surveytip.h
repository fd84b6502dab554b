// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/survey/scan.h"

#include <QString>

namespace splitmere {

/// The figures' tooltip after a survey: what it could not measure, each note followed by the
/// first paths it names; empty when it measured everything.
QString SurveyNotesTip(const ScanResult& result);

} // namespace splitmere
