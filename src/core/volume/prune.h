// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/volume/verify.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace splitmere {

struct PruneOutcome
{
    /// Sorted.
    std::vector<std::string> removed;
    /// What could not be removed or listed, with the reason.
    std::vector<FileFinding> failures;
};

/// Removes every file, link or special file below the numbered folder whose path is not in keep
/// (the manifest aside), as copying a volume again does with what the plan no longer puts there.
/// Folders stay. Paths in keep are relative to the numbered folder.
PruneOutcome RemoveFilesOutside(int volumeDir, const std::unordered_set<std::string>& keep);

} // namespace splitmere
