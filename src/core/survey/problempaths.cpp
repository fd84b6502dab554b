// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/problempaths.h"

#include "core/survey/directorylisting.h"
#include "core/survey/scan.h"

#include <algorithm>

namespace splitmere {

namespace {

    // Keeps capped lists of paths in listing order. KeepPath relies on its list being sorted
    // already and leaves it so, while MergePaths sorts afresh. Each list holds its walker's first
    // paths, so merging them yields the first of the whole walk.
    bool PathLess(const std::string& a, const std::string& b) { return ListingPathLess(a, b); }

} // namespace

void KeepPath(
    std::vector<std::string>& paths, std::string_view folder, std::string_view name, bool isFolder)
{
    std::string path;
    path.reserve(folder.size() + name.size() + 1);
    path.append(folder).append(name);
    // An empty name means folder itself, which already ends in '/'.
    if (isFolder && !name.empty())
        path += '/';
    if (paths.size() >= KeptProblemPaths && !PathLess(path, paths.back()))
        return;
    paths.insert(std::upper_bound(paths.begin(), paths.end(), path, PathLess), std::move(path));
    if (paths.size() > KeptProblemPaths)
        paths.pop_back();
}

void MergePaths(std::vector<std::string>& into, std::vector<std::string>& from)
{
    for (std::string& path : from)
        into.push_back(std::move(path));
    std::sort(into.begin(), into.end(), PathLess);
    if (into.size() > KeptProblemPaths)
        into.resize(KeptProblemPaths);
}

} // namespace splitmere
