// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/treegen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace splitmere::treegen {

namespace {

    // Unsigned arithmetic wraps by definition, so the result is the same on every platform. Each
    // step can be undone, so two different inputs never give the same output.
    std::uint64_t Mix(std::uint64_t x)
    {
        x += 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }

    // The folder's number is part of its name, so no two siblings collide and mkdir never meets a
    // name made earlier in the run. The name depends on the seed, the number and oddNames alone.
    std::string FolderName(std::size_t i, const TreeShape& shape)
    {
        const std::uint64_t r = Mix(shape.seed * 7919 + i);
        std::string name = r % 41 == 0 ? ".dir" : "dir";
        name += std::to_string(i);
        if (shape.oddNames) {
            switch (r % 23) {
            case 1:
                name += "\xff\xfe";
                break;
            case 2:
                name = " " + name;
                break;
            case 3:
                name += "\nline";
                break;
            case 4:
                name[0] = 'D';
                break;
            case 5:
                name += "-caf\xc3\xa9";
                break;
            default:
                break;
            }
        }
        if (r % 7 == 0)
            name += "-with-a-somewhat-longer-name";
        return name;
    }

} // namespace

/// Fills root (an existing, empty folder) with shape.folders folders, the root counting as one,
/// and shape.files files spread among them. Sizes are set by truncation, so the files hold no data.
bool GenerateTree(
    const std::string& root, const TreeShape& shape, TreeTotals& totals, std::string& error)
{
    totals = TreeTotals {};
    // At least the root, so that paths[0] exists and the remainders by folderCount below never
    // divide by zero.
    const std::size_t folderCount = std::max<std::size_t>(1, shape.folders);
    std::vector<std::string> paths(folderCount);
    paths[0] = root + "/";
    for (std::size_t i = 1; i < folderCount; ++i) {
        // With 100 folders and a chainLength of 40 there are 2 chains. Folders 1 and 2 hang at
        // random near the top, then 3 goes below 1, 4 below 2, 5 below 3 and so on.
        const std::size_t chains = std::max<std::size_t>(1, folderCount / shape.chainLength);
        std::size_t parent = 0;
        // The parent's number is always below i, so its path is filled in and its folder made
        // before the child needs it. Wide matches neither branch and keeps parent 0, the root.
        if (shape.layout == Layout::Random || (shape.layout == Layout::Chains && i <= chains))
            parent = Mix(shape.seed + i) % i;
        else if (shape.layout == Layout::Chains)
            parent = i - chains;
        const std::string name = FolderName(i, shape);
        paths[i] = paths[parent] + name + "/";
        if (mkdir(paths[i].c_str(), 0755) != 0) {
            error = "mkdir " + paths[i] + ": " + std::strerror(errno);
            return false;
        }
    }
    totals.folders = static_cast<std::int64_t>(folderCount);

    // One slot per thread for counts and errors. A thread writes only to its own slot, so no lock
    // is needed; the slots are read after the join.
    std::vector<TreeTotals> parts(static_cast<std::size_t>(std::max(1, shape.threads)));
    std::vector<std::string> errors(parts.size());
    auto work = [&](std::size_t part) {
        // With 2 threads, part 0 makes files 0, 2, 4 and part 1 makes 1, 3, 5. Everything about a
        // file follows from j and the shape, so the number of threads does not change the tree.
        for (std::size_t j = part; j < shape.files; j += parts.size()) {
            const std::uint64_t r = Mix(shape.seed * 104729 + j + (1ULL << 40));
            // With 4 folders in the Wide layout, files 0, 1, 2, 3 go to folders 1, 2, 3, 1. If the
            // root is the only folder, the other branch picks it.
            const std::size_t folder = shape.layout == Layout::Wide && folderCount > 1
                ? 1 + j % (folderCount - 1)
                : r % folderCount;
            const std::string path = paths[folder] + "file" + std::to_string(j) + ".dat";
            if (shape.linkEvery && j % shape.linkEvery == 0) {
                const std::string target = "../missing/" + std::to_string(r % 1000);
                if (symlink(target.c_str(), path.c_str()) != 0) {
                    errors[part] = "symlink " + path + ": " + std::strerror(errno);
                    return;
                }
                ++parts[part].files;
                // lstat gives the length of its target as a link's size, so that is what it adds:
                // "../missing/57" counts 13 bytes.
                parts[part].bytes += static_cast<std::int64_t>(target.size());
                continue;
            }
            // Mostly small files, now and then a big one.
            const std::int64_t size = static_cast<std::int64_t>(
                (r >> 20) % 97 == 0 ? (r >> 8) % (64LL << 20) : (r >> 8) % 20000);
            // O_EXCL turns a file already there into an error, so a folder that was not empty
            // cannot slip by under the same names.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ftruncate(fd, size) != 0) {
                // The error text is taken before close, which may overwrite errno.
                errors[part] = "create " + path + ": " + std::strerror(errno);
                if (fd >= 0)
                    close(fd);
                return;
            }
            close(fd);
            ++parts[part].files;
            parts[part].bytes += size;
        }
    };
    std::vector<std::thread> threads;
    // The calling thread does part 0 itself, so with one thread none is started.
    for (std::size_t p = 1; p < parts.size(); ++p)
        threads.emplace_back(work, p);
    work(0);
    for (std::thread& t : threads)
        t.join();
    // The lowest part that failed supplies the error. On false the totals may be partly summed, so
    // they count only when true is returned.
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (!errors[p].empty()) {
            error = errors[p];
            return false;
        }
        totals.files += parts[p].files;
        totals.bytes += parts[p].bytes;
    }
    return true;
}

} // namespace splitmere::treegen
