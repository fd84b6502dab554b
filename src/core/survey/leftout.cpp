// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/survey/leftout.h"

#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/fs/treewalk.h"

#include <algorithm>
#include <fcntl.h>

namespace splitmere {

// Totals the files and bytes of one left-out folder by walking it, adding up in the callback,
// which returns true just for folders.
LeftOutFigures CountLeftOutFolder(int dir, const char* name, std::int64_t levels,
    bool oneFileSystem, const std::atomic<bool>* cancel)
{
    LeftOutFigures figures;
    const Fd top(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder that is gone or unreadable, or a link in its place, yields zero figures rather than
    // an error.
    if (!top.valid())
        return figures;
    WalkOptions options;
    // The survey passes maxDepth - level - 1: limit 10 and parent at level 9 give 0, the folder's
    // own files alone.
    options.maxLevels = std::max<std::int64_t>(0, levels);
    options.mounts = Mounts::Cross;
    options.leaveOtherMounts = oneFileSystem;
    options.tooDeepIsFault = false;
    options.cancel = cancel;
    WalkBeneath(top.get(), options, [&](const WalkEntry& walked) {
        FolderEntry entry;
        if (!TakeFolderEntry(walked.dir, walked.name, walked.type, entry))
            return false;
        if (entry.folder)
            return true;
        ++figures.files;
        figures.bytes += static_cast<std::int64_t>(entry.size);
        return false;
    });
    return figures;
}

} // namespace splitmere
