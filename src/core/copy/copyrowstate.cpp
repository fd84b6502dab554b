// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copyrowstate.h"

#include "core/copy/copymetadata.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <vector>

namespace splitmere {

void CopyDirNode::closeHandles()
{
    if (!isOpen())
        return;
    src = Fd();
    dst = Fd();
    row->openFolders->fetch_sub(1, std::memory_order_relaxed);
}

bool CopyDirNode::reopen()
{
    if (isOpen())
        return true;
    std::vector<CopyDirNode*> chain { this }; // this folder, then its closed parents
    while (chain.back()->parent && !chain.back()->parent->isOpen())
        chain.push_back(chain.back()->parent.get());
    const CopyDirNode* base = chain.back()->parent.get();
    if (!base)
        return false;
    // The walk comes back up through these parents next, so the nearest ones stay open as far as
    // the budget allows: each folder is then reopened from close by, not from the top.
    const std::ptrdiff_t keep = std::max(1, row->folderBudget - row->openFolders->load() - 1);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd s(::fcntl(base->src.get(), F_DUPFD_CLOEXEC, 0));
    Fd d(::fcntl(base->dst.get(), F_DUPFD_CLOEXEC, 0));
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(chain.size()) - 1; i >= 0; --i) {
        CopyDirNode& node = *chain[i];
        s = Fd(::openat(s.get(), node.name.c_str(), flags));
        d = Fd(::openat(d.get(), node.name.c_str(), flags));
        // Reopened by name: it must still be the very folder that was left.
        struct stat sNow, dNow;
        if (!s.valid() || !d.valid() || ::fstat(s.get(), &sNow) != 0 || ::fstat(d.get(), &dNow) != 0
            || sNow.st_dev != node.srcStat.st_dev || sNow.st_ino != node.srcStat.st_ino
            || dNow.st_dev != node.dstDev || dNow.st_ino != node.dstIno)
            return false;
        if (i < keep) {
            node.src = Fd(::fcntl(s.get(), F_DUPFD_CLOEXEC, 0));
            node.dst = Fd(::fcntl(d.get(), F_DUPFD_CLOEXEC, 0));
            if (!node.isOpen()) {
                node.src = Fd();
                node.dst = Fd();
                return false;
            }
            node.opened();
        }
    }
    return true;
}

CopyDirNode::~CopyDirNode()
{
    // The folder gets its own mode even after a cancel, so that nothing is left private.
    if (applyMetadata && reopen()) {
        if (!SetOwner(dst.get(), nullptr, srcStat, 0, *row)
            || !SetModeAndTimes(dst.get(), srcStat, *row))
            row->fail(srcPath);
    } else if (applyMetadata) {
        row->fail(srcPath);
    }
    closeHandles();
}

} // namespace splitmere
