// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The copy tests' fixture: fixture trees, forked children, and the copy run as a table of results.
// A program linked with it runs in a process set up as the programs set theirs up.

#include "core/copy/copy.h"
#include "support/child.h"
#include "support/files.h"

#include <map>
#include <string>
#include <vector>

namespace splitmere::test {

/// Each reported row's result text, by table row; a row reported twice fails the test.
using Results = std::map<int, std::string>;
Results Copy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, const CopyOptions& options = {});

/// Passes on "", skips on "SKIP: why", and fails with anything else.
void ExpectChild(const std::string& outcome);

/// Makes a FAT image in imageDir and mounts it at mountPoint through FUSE (case-insensitive
/// names, 2-second times, no modes): "" or "SKIP: why". Unmount with UnmountFuse.
std::string MountFatImage(const std::string& imageDir, const std::string& mountPoint);
void UnmountFuse(const std::string& mountPoint);

} // namespace splitmere::test
