// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace splitmere {

/// Gives the calling thread a descriptor table of its own that holds only descriptors 0 to 2 and
/// keep: while nothing else shares a table, the kernel takes no reference on a handle for each
/// call made through it. False when the kernel or a sandbox refuses; the thread goes on in the
/// table it shares. Only for a thread that ends with its work: what it opens is invisible to every
/// other thread.
bool TakeOwnFdTable(int keep);

/// Moves the calling thread to a copy of its table, leaving the old one to whatever else still
/// shares it (the kernel workers of a closed io_uring ring, which end in their own time). False
/// when refused.
bool LeaveSharersOfFdTable();

/// Folder handles a walk may keep open: half the descriptors the process may have.
int FolderHandleBudget();

/// Opens the folder at relative (names each followed by '/', none for dir itself) below the open
/// folder dir, one name at a time, links not followed. -1 when any step fails.
int OpenFolderBelow(int dir, std::string_view relative);

} // namespace splitmere
