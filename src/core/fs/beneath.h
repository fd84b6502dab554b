// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/fd.h"

#include <string_view>

namespace splitmere {

/// Whether OpenBeneath may pass into another mount on its way.
enum class Mounts { Cross, Stay };

/// Opens `relative` below dir without following any symlink on the way, nor leaving dir through
/// "..": a path read from a medium cannot lead elsewhere. A link met on the way fails with ELOOP,
/// a missing part with ENOENT or ENOTDIR; with Mounts::Stay, a mount on the way (the last part
/// included) with EXDEV. flags are open()'s; O_NOFOLLOW and O_CLOEXEC are added.
Fd OpenBeneath(int dir, std::string_view relative, int flags, Mounts mounts = Mounts::Cross);

} // namespace splitmere
