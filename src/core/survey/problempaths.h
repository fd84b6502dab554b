// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/survey/leftout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// Keeps folder + name (a folder's ending in '/') among the first KeptProblemPaths paths in
/// listing order, so that every walk of a tree keeps the same ones whatever the threads met first.
void KeepPath(
    std::vector<std::string>& paths, std::string_view folder, std::string_view name, bool isFolder);

/// Moves from's paths into into, keeping the first KeptProblemPaths in listing order.
void MergePaths(std::vector<std::string>& into, std::vector<std::string>& from);

/// What one walking thread could not read or left out, with the first few paths of each.
struct WalkProblems
{
    std::int64_t unreadableFolders = 0;
    std::int64_t unreadableEntries = 0;
    std::int64_t pastDepthLimit = 0;
    std::int64_t otherMounts = 0;
    LeftOut leftOut;
    std::vector<std::string> unreadablePaths;
    std::vector<std::string> pastDepthPaths;
    std::vector<std::string> otherMountPaths;
};

} // namespace splitmere
