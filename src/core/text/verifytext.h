// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/verifyreport.h"

#include <string>

namespace splitmere {

/// "missing", "changed", "extra" or "unreadable".
const char* FileFaultText(FileFault fault);

/// "Verified", or "Not verified: " and the counts that are not zero ("1 missing, 2 changed"),
/// the problem, or "cancelled".
std::string VerdictText(const VolumeVerdict& volume);

/// "Directory N/path: fault", and the detail in brackets when there is one.
std::string FindingText(const VolumeVerdict& volume, const FileFinding& finding);

} // namespace splitmere
