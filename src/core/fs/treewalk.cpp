// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/treewalk.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/fs/folderentries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // Folders held open below the top: enough that a shallow tree is never opened twice.
    constexpr std::size_t OpenLevels = 16;

    // One folder on the way from the top to where the walk is now. stack[0] is the top itself: its
    // fd stays invalid and its path "", and the caller's descriptor is used in its place.
    struct Level
    {
        Fd fd; // closed while deeper levels hold the descriptors
        std::string path;
        // Device and inode as first opened, by which reopen() knows the folder again.
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<std::string> folders;
        // Index in folders of the next one to enter; at folders.size() the level is done.
        std::size_t next = 0;
    };

} // namespace

std::string TooDeepText(std::int64_t maxLevels)
{
    return "it lies more than " + std::to_string(maxLevels) + " folders deep";
}

std::vector<WalkFault> WalkBeneath(
    int top, std::int64_t maxLevels, const std::function<bool(const WalkEntry&)>& visit)
{
    WalkOptions options;
    options.maxLevels = maxLevels;
    return WalkBeneath(top, options, visit);
}

// Depth first with a stack of its own instead of recursion. Each folder is listed completely
// before any of its subfolders is entered, so visit sees all the entries of a folder together.
std::vector<WalkFault> WalkBeneath(
    int top, const WalkOptions& options, const std::function<bool(const WalkEntry&)>& visit)
{
    const std::int64_t maxLevels = options.maxLevels;
    auto cancelled
        = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
    std::vector<WalkFault> faults;
    std::vector<Level> stack;
    // Counts the valid descriptors in stack, without top. Every place that opens or closes a
    // level's fd must keep it in step.
    std::size_t open = 0;
    const MountIdentity topMount = options.leaveOtherMounts ? MountOf(top) : MountIdentity {};

    // Reads a level's entries; its folders to enter are kept by name, so the listing is closed.
    auto list = [&](Level& level) {
        // Only the top may come here without an fd; any other level must still be open, or top
        // would be read in its place.
        const int fd = level.fd.valid() ? level.fd.get() : top;
        const int error = ReadDirectory(fd, [&](const char* name, unsigned char type) {
            // Types known not to be folders are spared the extra statx for each name.
            if (options.leaveOtherMounts && (type == DT_DIR || type == DT_UNKNOWN)
                && IsOtherMountFolder(fd, name, topMount))
                return;
            // The entry refers to level.path and to the reader's buffer, so visit must copy what
            // it wants to keep.
            if (visit(WalkEntry { fd, level.path, name, type }))
                level.folders.emplace_back(name);
        });
        // Folders gathered before the error are still entered.
        if (error != 0)
            faults.push_back({ level.path, std::strerror(error) });
        if (options.order)
            std::sort(level.folders.begin(), level.folders.end(), options.order);
        if (options.listed)
            options.listed(level.path);
    };
    // The descriptor of stack[index], opened again from the nearest level above that holds one.
    auto reopen = [&](std::size_t index) -> int {
        Level& level = stack[index];
        if (index == 0)
            return top;
        if (level.fd.valid())
            return level.fd.get();
        std::size_t from = index - 1;
        while (from > 0 && !stack[from].fd.valid())
            --from;
        const int base = from == 0 ? top : stack[from].fd.get();
        // From "a/" to "a/b/c/" this leaves "b/c/", and without its last '/' the relative path
        // "b/c".
        std::string relative = level.path.substr(stack[from].path.size());
        relative.pop_back();
        level.fd = OpenBeneath(base, relative, O_RDONLY | O_DIRECTORY, options.mounts);
        struct stat st;
        // Another folder may stand at this path by now; the names listed from the old one must not
        // be looked up in it.
        if (!level.fd.valid() || ::fstat(level.fd.get(), &st) != 0 || st.st_dev != level.device
            || st.st_ino != level.inode) {
            faults.push_back({ level.path, "it changed while it was read" });
            level.fd = Fd();
            // Marks the level as done, so its remaining folders are skipped with this one fault
            // and the main loop pops it.
            level.next = level.folders.size();
            return -1;
        }
        ++open;
        return level.fd.get();
    };

    if (cancelled())
        return faults;
    stack.emplace_back();
    list(stack.back());
    while (!stack.empty()) {
        const std::size_t index = stack.size() - 1;
        if (stack[index].next >= stack[index].folders.size()) {
            // The level may have given its descriptor back already, and then it is no longer
            // counted.
            if (stack[index].fd.valid())
                --open;
            stack.pop_back();
            continue;
        }
        // Both strings are copies, since the push_back below may move the levels. The index
        // advances only with the second, so both name the same folder.
        const std::string path = stack[index].path + stack[index].folders[stack[index].next] + "/";
        const std::string name = stack[index].folders[stack[index].next++];
        // The stack includes the top, so its size is the depth the child would have: with
        // maxLevels 2, a stack of 2 still enters a folder and a stack of 3 does not.
        if (static_cast<std::int64_t>(stack.size()) > maxLevels) {
            if (options.tooDeepIsFault)
                faults.push_back({ path, TooDeepText(maxLevels) });
            continue;
        }
        if (cancelled())
            break;
        // Deeper levels may have taken this folder's descriptor since it was listed.
        const int parent = reopen(index);
        if (parent < 0)
            continue;
        // The name may have become a link since it was listed; O_NOFOLLOW keeps the walk from
        // going through it.
        Fd child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!child.valid() || ::fstat(child.get(), &st) != 0) {
            faults.push_back({ path, std::strerror(errno) });
            continue;
        }
        if (options.mounts == Mounts::Stay && !SameMount(top, child.get())) {
            faults.push_back({ path, std::string(MountedHereReason) });
            continue;
        }
        Level level;
        level.fd = std::move(child);
        level.path = path;
        level.device = st.st_dev;
        level.inode = st.st_ino;
        stack.push_back(std::move(level));
        ++open;
        // The levels nearest the top give their descriptors back first: they are needed last.
        for (std::size_t i = 1; open > OpenLevels && i < stack.size(); ++i)
            if (stack[i].fd.valid()) {
                // With 17 open, the highest open level below the top is closed and the count is
                // back at 16; the level just pushed keeps its descriptor for list().
                stack[i].fd = Fd();
                --open;
            }
        list(stack.back());
    }
    return faults;
}

} // namespace splitmere
