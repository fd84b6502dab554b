// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/sortedwalk.h"

#include "core/fs/beneath.h"
#include "core/fs/folderentries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

// Yields what lies below a folder one item per call, depth first, from a stack of sorted levels.
// next opens the top on its first call, then takes entries from the deepest level; for a folder,
// enter pushes a new level, so its content comes before its next sibling. A folder that fails
// becomes an item, and the following call carries on after it. The descriptor topDir is not owned
// and must stay open for the whole walk, which returns to it at each folder.
SortedWalk::SortedWalk(
    int topDir, std::size_t maxDepth, std::function<void(std::string_view)> enteredFolder)
    : m_maxDepth(maxDepth)
    , m_enteredFolder(std::move(enteredFolder))
    , m_topDir(topDir)
{
}

bool SortedWalk::enter(Fd dir, std::string prefix, Item& item)
{
    if (m_enteredFolder)
        m_enteredFolder(prefix);
    Level level;
    level.prefix = std::move(prefix);
    const int error = ReadDirectory(dir.get(), [&](const char* name, unsigned char type) {
        Entry entry;
        entry.key = name;
        struct stat st;
        // A folder needs no fstatat, as its size is not reported. Links and special files skip it
        // too: with both flags false they come out as Kind::Other.
        if (type == DT_DIR) {
            entry.folder = true;
        } else if (type == DT_REG || type == DT_UNKNOWN) {
            // What cannot be looked at is left to the manifest's side to find wanting.
            if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            entry.folder = S_ISDIR(st.st_mode);
            entry.regular = S_ISREG(st.st_mode);
            entry.size = st.st_size;
        }
        // '-' and '.' sort before '/', so "a.txt" comes before "a/", just as it does before "a/x"
        // in a list of full paths. Without the slash, "a" and all its content would come too
        // early.
        if (entry.folder)
            entry.key += '/';
        level.entries.push_back(std::move(entry));
    });
    // std::string compares chars as unsigned bytes, so names beyond ASCII sort after ASCII ones
    // whatever the locale.
    std::sort(level.entries.begin(), level.entries.end(),
        [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // Deep walks hold a few folders open and reach the rest again from the top, beneath it.
    if (m_levels.size() < OpenLevels)
        level.dir = std::move(dir);
    // The level is pushed even after an error, so the entries read before it still come on later
    // calls.
    if (error != 0) {
        item.kind = Item::Kind::Unreadable;
        item.path = level.prefix;
        item.size = 0;
        item.detail = std::strerror(error);
    }
    m_levels.push_back(std::move(level));
    return error == 0;
}

bool SortedWalk::next(Item& item)
{
    // If the top cannot be opened, no level exists, so the call after the error item returns
    // false.
    if (m_pendingTop) {
        m_pendingTop = false;
        Fd top(::openat(m_topDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.valid()) {
            item = { Item::Kind::Unreadable, "", 0, std::strerror(errno) };
            return true;
        }
        if (!enter(std::move(top), "", item))
            return true;
    }
    while (!m_levels.empty()) {
        Level& level = m_levels.back();
        // Popping closes the folder's descriptor; the parent's position is already past this
        // folder.
        if (level.at == level.entries.size()) {
            m_levels.pop_back();
            continue;
        }
        // The position moves on before anything can fail, so a folder that cannot be entered is
        // reported once and not tried again.
        Entry& entry = level.entries[level.at++];
        std::string path = level.prefix + entry.key;
        if (!entry.folder) {
            item.kind = entry.regular ? Item::Kind::File : Item::Kind::Other;
            item.path = std::move(path);
            item.size = entry.size;
            item.detail.clear();
            return true;
        }
        // The top counts as a level: with a maxDepth of 2, "a/" and "a/b/" are entered while
        // "a/b/c/" is reported, as three levels are then on the stack.
        if (m_levels.size() > m_maxDepth) {
            item = { Item::Kind::Unreadable, std::move(path), 0,
                "more than " + std::to_string(m_maxDepth) + " folders deep" };
            return true;
        }
        // openat wants the bare name. path keeps its slash, since it becomes the prefix of the new
        // level.
        entry.key.pop_back();
        Fd sub = level.dir.valid()
            ? Fd(::openat(level.dir.get(), entry.key.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
            : OpenBeneath(m_topDir, std::string_view(path).substr(0, path.size() - 1),
                O_RDONLY | O_DIRECTORY, Mounts::Stay);
        if (!sub.valid()) {
            item = { Item::Kind::Unreadable, std::move(path), 0,
                errno == EXDEV ? std::string(MountedHereReason) : std::strerror(errno) };
            return true;
        }
        // What is mounted inside a volume is not part of it.
        if (!SameMount(m_topDir, sub.get())) {
            item = { Item::Kind::Unreadable, std::move(path), 0, std::string(MountedHereReason) };
            return true;
        }
        // level is not used past here: entering may move the levels.
        if (!enter(std::move(sub), std::move(path), item))
            return true;
    }
    return false;
}

} // namespace splitmere
