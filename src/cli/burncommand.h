// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere::cli {

/// `splitmere-cli burn --image FILE --drive ADDRESS`. Returns the exit code: 0 burned and read
/// back, 1 failed, cancelled or read back wrong, 2 refused.
int BurnImageCommand(const std::string& drive, const std::string& image,
    const std::atomic<bool>* interrupted, std::string_view decimalSeparator);

/// `splitmere-cli burn SOURCE --drive ADDRESS [--volume N[,M...]]` once the plan is made: every
/// volume asked for (all when none), one disc each. Exit codes as BurnImageCommand's.
int BurnPlanCommand(const Plan& plan, const std::string& drive, const std::vector<int>& volumes,
    const std::atomic<bool>* interrupted, std::string_view decimalSeparator);

/// `splitmere-cli drives`, given the words after it: one line per drive.
int DrivesCommand(const std::vector<std::string>& words, std::string_view helpText);

/// `splitmere-cli verify --drive ADDRESS [--image FILE]`: reads the disc from the medium and, with
/// an image, checks it holds the image's bytes. Exit codes as verify's.
int DiscVerifyCommand(
    const std::string& drive, const std::string& image, std::string_view decimalSeparator);

} // namespace splitmere::cli
