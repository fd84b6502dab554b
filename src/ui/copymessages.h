// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "ui/dialogs.h"

namespace splitmere {

/// Tells a refused destination's message; false when refused.
bool TellRefusal(DestinationVerdict verdict, MessageWindow& messages);

/// Tells what the checks before a copy found, and asks whether to copy over another plan: true
/// when the copy may start.
bool TellPreparation(
    const Preparation& prepared, MessageWindow& messages, Confirmation& confirmation);

/// Tells what a finished copy could not do beyond its rows: write its index, clear its way.
void TellCopyEnd(const CopyReport& report, MessageWindow& messages);

} // namespace splitmere
