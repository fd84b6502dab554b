// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/beneath.h"
#include "core/fs/fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace splitmere {

/// A destination opened once by its path (the user named it, so a link to it is followed): the
/// path as texts show it, and errno of the open when it failed.
struct DestinationDir
{
    Fd dir;
    int error = 0;
    std::string path;

    static DestinationDir Open(std::string path);
};

/// Outcome of removing one entry of a volume: the reason in plain words when it failed.
struct RemoveOutcome
{
    bool ok = false;
    std::string reason;
};

/// One numbered folder of a destination, opened once beneath the destination's descriptor: the
/// folder itself, never what a link standing for it leads to. Every removal and replacement in the
/// volume goes below this descriptor, on the folder's own mount (a medium may be mounted there).
class VolumeDir
{
public:
    VolumeDir() = default;
    /// A volume folder the caller opened itself (one named by its own path).
    explicit VolumeDir(Fd dir)
        : m_dir(std::move(dir))
    {
    }

    /// "Directory N" below destinationDir; invalid with errno set when it is missing (ENOENT) or a
    /// link or a file (ENOTDIR).
    static VolumeDir Open(int destinationDir, std::int64_t folder);
    /// As Open, making the folder with mode when it is missing; made tells whether this call made
    /// it. A link or a file standing there fails with ENOTDIR.
    static VolumeDir OpenOrMake(
        int destinationDir, std::int64_t folder, mode_t mode, bool* made = nullptr);

    bool valid() const { return m_dir.valid(); }
    int get() const { return m_dir.get(); }

    /// What lies at `relative` below the folder, reached without following a link nor leaving its
    /// mount (OpenBeneath with Mounts::Stay).
    Fd open(std::string_view relative, int flags) const;

    /// Removes the file, link or special file at `relative` below the folder, going down one folder
    /// at a time without following a link or leaving the folder's mount. A link standing where a
    /// folder of the path should be is removed itself, as a link, and nothing behind it; what is
    /// already gone is ok.
    RemoveOutcome remove(std::string_view relative) const;

private:
    Fd m_dir;
};

} // namespace splitmere
