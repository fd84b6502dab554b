// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace splitmere {

/// A plan row's folder when it has none: left out, or holding a file too large for any folder.
inline constexpr std::int64_t UnallocatedFolder = -1;
inline constexpr std::int64_t TooLargeFolder = -2;

inline constexpr std::string_view FileTooLargeLabel = "*File too Large!";
inline constexpr std::string_view UnallocatedLabel = "*Unallocated";

/// True for a folder number (from 1); false for UnallocatedFolder and TooLargeFolder.
inline bool HasFolder(std::int64_t folder) { return folder > 0; }

/// "Directory N" for a folder number, the name the numbered folder has on disk; the labels above
/// for the two rows without one.
std::string FolderLabel(std::int64_t folder);

/// The deepest level a survey walks and a split or a check reads, the surveyed folder at 1.
inline constexpr std::int64_t DefaultMaxDepth = 1000;

/// Which folder a path named when it was opened, to tell it from another put in its place later.
struct FolderIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FolderIdentity&) const = default;
};

} // namespace splitmere
