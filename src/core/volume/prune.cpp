// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/prune.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/fs/treewalk.h"
#include "core/model/folders.h"
#include "core/volume/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace splitmere {

namespace {

    // Clears a volume folder of what the caller's set does not name. ListFiles first gathers the
    // whole tree into a Listing, so no folder changes while it is still being walked.
    // RemoveFilesOutside then sorts the candidates and unlinks each through a freshly opened
    // parent folder. Folders that could not be listed and entries that could not be removed both
    // end up in the outcome's failures, and neither stops the run.
    struct Listing
    {
        std::unordered_map<std::string, std::int64_t> regularFiles;
        /// Links, FIFOs, sockets and devices.
        std::vector<std::string> otherEntries;
        std::vector<FileFinding> unreadableFolders;
    };

    /// Every regular file below dir with its size; folders are entered but never links nor
    /// mount points, and no deeper than a survey goes.
    void ListFiles(int dir, Listing& listing)
    {
        const std::vector<WalkFault> faults
            = WalkBeneath(dir, DefaultMaxDepth - 1, [&](const WalkEntry& entry) {
                  if (entry.type == DT_DIR)
                      return true;
                  const std::string path = entry.prefix + entry.name;
                  struct stat st;
                  // The type from the folder listing settles links and special files without a
                  // further call. A regular file still needs fstatat for its size, and DT_UNKNOWN,
                  // which some file systems give for everything, for its kind.
                  if (entry.type != DT_REG && entry.type != DT_UNKNOWN)
                      listing.otherEntries.push_back(path);
                  else if (::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                      if (S_ISDIR(st.st_mode))
                          return true;
                      if (S_ISREG(st.st_mode))
                          listing.regularFiles.emplace(path, st.st_size);
                      else
                          listing.otherEntries.push_back(path);
                  }
                  return false;
              });
        for (const WalkFault& fault : faults)
            listing.unreadableFolders.push_back(
                { fault.path, FileFault::Unreadable, fault.reason });
    }

} // namespace

PruneOutcome RemoveFilesOutside(int volumeDir, const std::unordered_set<std::string>& keep)
{
    PruneOutcome outcome;
    Listing listing;
    ListFiles(volumeDir, listing);
    outcome.failures = std::move(listing.unreadableFolders);
    std::vector<std::string> doomed = std::move(listing.otherEntries);
    for (auto& [path, size] : listing.regularFiles)
        doomed.push_back(path);
    // The map yields its paths in no set order, after the special entries; sorting here is what
    // makes outcome.removed sorted.
    std::sort(doomed.begin(), doomed.end());
    for (const std::string& path : doomed) {
        // The whole relative path is compared, so a file with the manifest's name in a subfolder
        // is not spared.
        if (path == ManifestFileName || keep.contains(path))
            continue;
        // "a/b/c.txt" splits into parent "a/b" and name "c.txt"; "c.txt" has no slash, so its
        // parent is the volume folder itself, opened anew so that closing it leaves volumeDir
        // open.
        const std::size_t slash = path.rfind('/');
        const Fd parent = slash == std::string::npos
            ? Fd(::openat(volumeDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
            : OpenBeneath(volumeDir, path.substr(0, slash), O_RDONLY | O_DIRECTORY, Mounts::Stay);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Without AT_REMOVEDIR a folder that has taken the file's place is refused and reported,
        // not removed. When the parent did not open, unlinkat is skipped and errno is still that
        // of the open.
        if (parent.valid() && ::unlinkat(parent.get(), name.c_str(), 0) == 0)
            outcome.removed.push_back(path);
        else if (errno != ENOENT)
            outcome.failures.push_back({ path, FileFault::Extra,
                errno == EXDEV || errno == EBUSY ? std::string(MountedHereReason)
                                                 : std::string(std::strerror(errno)) });
    }
    return outcome;
}

} // namespace splitmere
