// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/beneath.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// A folder a walk could not go into or read, with the reason: path below the walk's top, ending
/// in '/' ("" for the top itself).
struct WalkFault
{
    std::string path;
    std::string reason;
};

/// One entry a walk meets: the descriptor of its folder, that folder's path below the top ("" or
/// ending in '/'), and its d_type (DT_UNKNOWN where the file system does not tell).
struct WalkEntry
{
    int dir = -1;
    const std::string& prefix;
    const char* name = nullptr;
    unsigned char type = 0;
};

/// How a walk goes: how deep, whether into other mounts, in which order.
struct WalkOptions
{
    /// Levels of folders entered below top.
    std::int64_t maxLevels = 0;
    /// Stay: a mount point is a fault and not entered; Cross: it is entered as any folder.
    Mounts mounts = Mounts::Stay;
    /// A folder on another mount than top's (a mount point) is passed over before visit sees it,
    /// as if it were not there: a walk that stays on the source's file system.
    bool leaveOtherMounts = false;
    /// A folder past maxLevels is a fault; false: it is left out silently.
    bool tooDeepIsFault = true;
    /// Folders are entered in this order of their names; none: as their parent lists them.
    std::function<bool(const std::string& a, const std::string& b)> order {};
    /// Called with a folder's path once all its entries were visited, before any is entered.
    std::function<void(const std::string& prefix)> listed {};
    /// Checked before each folder is read: once set, the walk ends.
    const std::atomic<bool>* cancel = nullptr;
};

/// WalkBeneath with its options: visit is called for each entry and returns true for a folder to
/// enter; a folder it cannot open or read, and (as options say) a mount point and one too deep,
/// are faults in the order met. Only a few descriptors are held, whatever the depth.
std::vector<WalkFault> WalkBeneath(
    int top, const WalkOptions& options, const std::function<bool(const WalkEntry&)>& visit);

/// Walks the folders below top depth first, never through a link nor into another mount, entering
/// at most maxLevels levels of folders below top. visit is called for each entry and returns true
/// for a folder to enter. Whatever the depth, only a few descriptors are held: a folder closed on
/// the way down is opened again from the nearest one still open. A folder it cannot open or read, a
/// mount point and one past maxLevels are faults, in the order met; the rest of the walk goes on.
std::vector<WalkFault> WalkBeneath(
    int top, std::int64_t maxLevels, const std::function<bool(const WalkEntry&)>& visit);

/// Why a folder past a walk's levels was not entered.
std::string TooDeepText(std::int64_t maxLevels);

} // namespace splitmere
