// SPDX-License-Identifier: GPL-3.0-or-later
/// One entry of a folder put in place under its name on the destination: a regular file, a
/// link or a special file, each made under a temporary name first; and the clean-up of
/// temporaries a killed run left.
#pragma once

#include "core/fs/fd.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace splitmere {

struct CopyRowState;
struct CopyDirNode;
class FileHasher;

/// Copies the regular file in to name in dir's destination folder, where it appears only when
/// whole (replace: something stands at the name), and records it in the row's manifest through
/// hasher, the copying thread's. A failure fails the row.
void CopyRegularFile(CopyDirNode& dir, const std::string& name, Fd in, bool replace,
    CopyRowState& row, FileHasher* hasher);

/// Makes the link name, as st describes it, anew in dir's destination folder, unless the same
/// link stands there already.
void CopySymlink(
    CopyDirNode& dir, const std::string& name, const struct stat& st, CopyRowState& row);

/// FIFOs, sockets and devices are made anew, never opened; devices need the privilege.
void CopySpecial(
    CopyDirNode& dir, const std::string& name, const struct stat& st, CopyRowState& row);

/// How making a name a link of an earlier name went.
enum class LinkOutcome {
    Linked, // the name is a link of the first (made here or found so)
    Unsupported, // the target holds no links: the bytes are to be written
    FirstMissing, // the first name is not there (its row failed): this name is to be the first
    Failed, // the row failed
};

/// Makes name in dir's destination folder a link of the file at firstPath (below the numbered
/// folder open at volumeDir, reached beneath it), unless it is one already, and records it in the
/// row's manifest. Brings no bytes to the row.
LinkOutcome LinkToFirstName(CopyDirNode& dir, const std::string& name, std::string_view firstPath,
    int volumeDir, CopyRowState& row);

/// Records a file a re-run leaves in place: its digest from the folder's earlier manifest,
/// or read once from the destination.
void RecordUnchanged(CopyDirNode& dir, const std::string& name, CopyRowState& row);

/// Removes what a killed run left in a folder this run fills: temporaries of another run that
/// the source does not hold under that name.
/// Also gives the names that stand in dstDir.
std::vector<std::string> RemoveStaleTemporaries(
    int dstDir, const std::string& ownPrefix, const std::vector<std::string>& sourceNames);

/// A random tag that tells this run's temporary names from those of any other run.
std::string RandomTag();

} // namespace splitmere
