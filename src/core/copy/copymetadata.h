// SPDX-License-Identifier: GPL-3.0-or-later
/// Keeping a source entry's owner, mode and times on its copy, where a refusal of the target
/// is a warning; and the letter case a target tells apart.
#pragma once

#include <string>
#include <sys/stat.h>

namespace splitmere {

struct CopyRowState;

/// False only for a failure other than the target refusing to keep the metadata.
bool KeepMetadata(int rc, CopyRowState& row);

/// Gives fd (or the entry name below it, with flags as for fchownat) the owner of st.
bool SetOwner(int fd, const char* name, const struct stat& st, int flags, CopyRowState& row);

/// Gives fd the mode and times of st.
bool SetModeAndTimes(int fd, const struct stat& st, CopyRowState& row);

/// True when dir's file system takes names that differ in letter case for one, as a probe file
/// named probeName, written and removed, shows.
bool CaseInsensitiveAt(int dir, const std::string& probeName);

} // namespace splitmere
