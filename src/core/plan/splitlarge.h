// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/medium/medium.h"
#include "core/model/folders.h"
#include "core/model/plan.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// One piece of a group too big for a numbered folder. Copied to the same relative path inside its
/// numbered folder, so that all numbered folders together give back the source tree.
struct GroupPiece
{
    std::string path; // the folder relative to the source folder, ending in '/'
    /// Subtree, OwnFiles or FileRun (firstFile..lastFile in FileNameLess order).
    GroupKind kind = GroupKind::Subtree;
    std::uint32_t firstFile = 0; // OwnFiles and FileRun: 1-based, inclusive
    std::uint32_t lastFile = 0;
    std::uint32_t folderFiles = 0; // files directly in the folder
    std::string firstName; // FileRun: the names of its first and last file, for the copy
    std::string lastName;
    std::int64_t bytes = 0; // on the medium, the folders above it included (plain: byte sum)
    std::int64_t manifestBytes = 0; // its files' lines in a volume manifest, when counted
    bool tooLarge = false; // a single file that does not fit
    std::string reason; // why it is too large
};

/// The order files of a folder are cut into runs: the listing's name order (case-insensitive
/// ASCII, then the raw bytes).
bool FileNameLess(std::string_view a, std::string_view b);

/// How the table shows a piece: "Photos/2019/", "Photos/ (files only)",
/// "Photos/ (files 1–812 of 2,400)".
std::string PieceLabel(const GroupPiece& piece);

/// "subtree", "files" or "files 1-812": the piece kind as a column of text.
std::string PieceKindText(const GroupPiece& piece);

struct SplitResult
{
    std::vector<GroupPiece> pieces;
    std::vector<UnreadableFolder> unreadable;
};

/// Replaces the group at groupPath (relative to sourceRoot, ending in '/') by pieces that each fit
/// roomBytes on the medium: the folder's own files as one piece and each sub-folder as its own,
/// in listing order, recursively only where a piece is still too big; files that together do not
/// fit are cut into consecutive runs in FileNameLess order. Only a file that alone does not fit
/// (or that the target cannot hold) is a piece marked tooLarge. Reads the group's folders from
/// disk; a group that already fits comes back as one Subtree piece. With manifest, each piece
/// also counts its files' manifest lines, and bytes plus those lines fit roomBytes. With
/// oneFileSystem, folders on another file system are left out as the survey leaves them, and so
/// is every entry the patterns of exclude match (see Exclusion).
SplitResult SplitLargeGroup(const std::string& sourceRoot, std::string_view groupPath,
    std::int64_t roomBytes, const MediumModel& medium, std::int64_t maxDepth = DefaultMaxDepth,
    bool manifest = false, bool oneFileSystem = false,
    const std::vector<std::string>& exclude = {});

} // namespace splitmere
