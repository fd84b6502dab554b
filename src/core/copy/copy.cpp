// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/copy.h"

#include "core/plan/splitlarge.h"

#include "core/copy/treecopy.h"
#include "core/fs/beneath.h"
#include "core/fs/treewalk.h"
#include "core/fs/volumedir.h"
#include "core/model/folders.h"
#include "core/volume/manifest.h"
#include "core/volume/replacefile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace splitmere {

namespace {

    std::vector<std::string> Components(std::string_view path)
    {
        std::vector<std::string> parts;
        std::size_t pos = 0;
        while (pos <= path.size()) {
            std::size_t end = path.find('/', pos);
            if (end == std::string_view::npos)
                end = path.size();
            if (end > pos)
                parts.emplace_back(path.substr(pos, end - pos));
            pos = end + 1;
        }
        return parts;
    }

    std::string Absolute(std::string_view path)
    {
        if (!path.empty() && path[0] == '/')
            return std::string(path);
        std::string absolute = "/";
        if (char* cwd = ::getcwd(nullptr, 0)) {
            absolute = cwd;
            std::free(cwd);
            absolute.push_back('/');
        }
        absolute.append(path);
        return absolute;
    }

    /// Appends path components to an absolute, resolved base, taking "." and ".." by their text
    /// (they name folders that do not exist yet, so no link can stand in them).
    std::string AppendNormalised(std::string base, const std::vector<std::string>& parts)
    {
        for (const auto& part : parts) {
            if (part == ".")
                continue;
            if (part == "..") {
                std::size_t slash = base.rfind('/');
                base.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
                continue;
            }
            if (base.back() != '/')
                base.push_back('/');
            base.append(part);
        }
        return base;
    }

    /// The real path of a folder that may not exist yet: its nearest existing parent resolved, the
    /// rest appended.
    std::string Canonical(std::string_view path)
    {
        std::vector<std::string> parts = Components(Absolute(path));
        for (std::size_t kept = parts.size();; --kept) {
            std::string prefix = "/";
            for (std::size_t i = 0; i < kept; ++i)
                prefix += (i ? "/" : "") + parts[i];
            if (char* real = ::realpath(prefix.c_str(), nullptr)) {
                std::string resolved = real;
                std::free(real);
                return AppendNormalised(resolved, { parts.begin() + kept, parts.end() });
            }
            if ((errno != ENOENT && errno != ENOTDIR) || kept == 0)
                return AppendNormalised("/", parts);
        }
    }

    std::string JoinPath(std::string_view base, std::string_view name)
    {
        std::string path(base);
        if (path.empty() || path.back() != '/')
            path.push_back('/');
        path.append(name);
        return path;
    }

    std::string WithoutTrailingSlash(std::string path)
    {
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    bool IsRootRow(const CopyRow& row) { return row.kind == GroupKind::RootFiles; }

    constexpr std::string_view InsideSourceReason = "the destination lies inside the source";
    constexpr std::string_view CaseClashReason
        = "a folder whose name differs only in letter case stands there";

    /// Fills a failure's reason from errno (taken at once) and where it happened; returns false.
    bool Fail(CopyOutcome& outcome, std::string path, int error = errno)
    {
        outcome.status = CopyStatus::Failed;
        outcome.reason = std::system_category().message(error);
        outcome.path = std::move(path);
        return false;
    }

    bool Fail(CopyOutcome& outcome, std::string path, std::string_view reason)
    {
        outcome.status = CopyStatus::Failed;
        outcome.reason = reason;
        outcome.path = std::move(path);
        return false;
    }

    /// A folder that could not be opened: a mount point by its own reason, the rest by errno's.
    bool FailOpen(CopyOutcome& outcome, std::string path)
    {
        return errno == EXDEV ? Fail(outcome, std::move(path), MountedHereReason)
                              : Fail(outcome, std::move(path));
    }

    /// True when dir is the folder of st or lies below it, following ".." up to the root.
    bool IsWithin(int dir, const struct stat& st)
    {
        Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        struct stat here;
        while (current.valid() && ::fstat(current.get(), &here) == 0) {
            if (here.st_dev == st.st_dev && here.st_ino == st.st_ino)
                return true;
            Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat up;
            if (!parent.valid() || ::fstat(parent.get(), &up) != 0
                || (up.st_dev == here.st_dev && up.st_ino == here.st_ino))
                return false;
            current = std::move(parent);
        }
        return false;
    }

    /// What lies in a numbered folder outside the plan, or where it could not be measured.
    struct RoomMeasure
    {
        std::int64_t bytes = 0;
        std::string failedPath; // below the numbered folder; empty when measured
        std::string reason;
    };

    /// Bytes below the numbered folder dir that none of the plan's rows for it puts there:
    /// everything outside the rows' group folders, and at the top the files that the source
    /// folder's own files do not replace. A folder it cannot read or enter fails the measure.
    RoomMeasure BytesOutsidePlan(
        int dir, const std::vector<const CopyRow*>& rows, int sourceRoot, std::int64_t maxLevels)
    {
        RoomMeasure measure;
        bool rootRowHere = false;
        std::unordered_set<std::string> planned;
        for (const CopyRow* r : rows) {
            if (IsRootRow(*r))
                rootRowHere = true;
            else
                planned.insert(r->groupPath);
        }
        const std::vector<WalkFault> faults
            = WalkBeneath(dir, maxLevels, [&](const WalkEntry& entry) {
                  if (IsCopyTemporary(entry.name))
                      return false;
                  if (entry.type == DT_DIR)
                      return !planned.contains(entry.prefix + entry.name + "/");
                  struct stat st;
                  if (::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                      if (errno != ENOENT && measure.reason.empty()) {
                          measure.failedPath = entry.prefix + entry.name;
                          measure.reason = std::system_category().message(errno);
                      }
                      return false;
                  }
                  if (S_ISDIR(st.st_mode))
                      return !planned.contains(entry.prefix + entry.name + "/");
                  if (!S_ISREG(st.st_mode))
                      return false;
                  struct stat source;
                  const bool replaced = rootRowHere && entry.prefix.empty()
                      && ::fstatat(sourceRoot, entry.name, &source, AT_SYMLINK_NOFOLLOW) == 0
                      && S_ISREG(source.st_mode);
                  if (!replaced)
                      measure.bytes += st.st_size;
                  return false;
              });
        if (!faults.empty()) {
            measure.failedPath = faults.front().path;
            measure.reason = faults.front().reason;
        }
        return measure;
    }

    /// What a numbered folder may still take in this run.
    struct VolumeRoom
    {
        std::vector<const CopyRow*> rows;
        std::int64_t plannedLeft = 0; // planned bytes of its rows not copied yet
        std::int64_t outsidePlan = -1; // measured when its first row starts
        std::int64_t used = 0; // bytes its copied rows brought
        RoomMeasure unmeasured; // why outsidePlan could not be measured
    };

    std::string OutsidePlanReason(std::int64_t folder, std::int64_t bytes)
    {
        return FolderLabel(folder) + " already holds " + std::to_string(bytes)
            + " bytes that are not part of this plan";
    }

    std::string NoLongerFitsReason(std::int64_t folder)
    {
        return "it changed since the survey and no longer fits " + FolderLabel(folder);
    }

    /// Undoes mountinfo's octal escapes (\040 for a blank).
    std::string Unescape(std::string_view text)
    {
        std::string plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0'
                && text[i + 1] <= '3') {
                plain.push_back(static_cast<char>(
                    (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
                i += 3;
            } else {
                plain.push_back(text[i]);
            }
        }
        return plain;
    }

    /// Where dir lies inside its file system ("/a/b" from that file system's top), whichever
    /// mount (bind mounts included) it is reached through; "" when that cannot be told.
    std::string PathInFileSystem(int dir, dev_t& device)
    {
        struct stat st;
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        std::string path(PATH_MAX, '\0');
        const ssize_t n = ::readlink(link, path.data(), path.size());
        if (::fstat(dir, &st) != 0 || n <= 0 || n >= static_cast<ssize_t>(path.size())
            || path[0] != '/')
            return {};
        path.resize(static_cast<std::size_t>(n));
        device = st.st_dev;
        FILE* info = std::fopen("/proc/self/mountinfo", "re");
        if (!info)
            return {};
        std::string best;
        std::size_t bestLength = 0;
        char* line = nullptr;
        std::size_t capacity = 0;
        while (::getline(&line, &capacity, info) > 0) {
            // id parent major:minor root mount-point ...
            std::vector<std::string_view> fields;
            std::string_view text = line;
            for (std::size_t pos = 0; fields.size() < 5 && pos < text.size();) {
                std::size_t end = text.find(' ', pos);
                fields.push_back(text.substr(pos, end - pos));
                pos = end == std::string_view::npos ? text.size() : end + 1;
            }
            if (fields.size() < 5)
                continue;
            const std::string mountPoint = Unescape(fields[4]);
            const bool under = path == mountPoint || mountPoint == "/"
                || (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
            // The last of equally long mount points is the one on top.
            if (under && mountPoint.size() >= bestLength) {
                bestLength = mountPoint.size();
                std::string root = Unescape(fields[3]);
                std::string rest = path.substr(mountPoint == "/" ? 0 : mountPoint.size());
                best = root == "/" ? (rest.empty() ? "/" : rest) : root + rest;
            }
        }
        std::free(line);
        std::fclose(info);
        return best;
    }

    /// True when dir is the source folder or lies inside it as its file system sees it, which also
    /// catches a destination reached through a bind mount of a source folder.
    bool InsideByMounts(int dir, int source)
    {
        dev_t dirDevice = 0, sourceDevice = 0;
        const std::string dirPath = PathInFileSystem(dir, dirDevice);
        const std::string sourcePath = PathInFileSystem(source, sourceDevice);
        if (dirPath.empty() || sourcePath.empty() || dirDevice != sourceDevice)
            return false;
        return dirPath == sourcePath || sourcePath == "/"
            || (dirPath.starts_with(sourcePath) && dirPath[sourcePath.size()] == '/');
    }

    /// The numbered folder, opened once for its rows, and the folders its rows made or went
    /// through to reach their groups, by path below it, with their source folders' metadata: a
    /// later row of the folder may write into them again, so they take it only once the folder's
    /// last row is done.
    struct VolumeFolders
    {
        VolumeDir dir; // invalid until the folder is found or made
        std::map<std::string, struct stat> folders;
        int rowsLeft = 0;
    };

    /// Gives the recorded folders their source folders' owner, mode and times, deepest first (a
    /// sub-folder's path sorts after its parent's), so that no mode set keeps the next from being
    /// reached. What fails is told in outcome, when there is a row to tell it.
    void FinishFolders(VolumeFolders& volume, CopyOutcome* outcome)
    {
        for (auto it = volume.folders.rbegin(); it != volume.folders.rend(); ++it) {
            const Fd dir = volume.dir.open(it->first, O_RDONLY | O_DIRECTORY);
            const int kept = dir.valid() ? KeepFolderMetadata(dir.get(), it->second) : -1;
            const int error = errno;
            if (!outcome || kept == 0)
                continue;
            if (kept > 0) {
                const std::string warning = MetadataWarning(kept);
                if (std::find(outcome->warnings.begin(), outcome->warnings.end(), warning)
                    == outcome->warnings.end())
                    outcome->warnings.push_back(warning);
            } else if (outcome->copied()) {
                Fail(*outcome, JoinPath(outcome->paths.allocatedFolder, it->first), error);
            }
        }
        volume.folders.clear();
        volume.dir = VolumeDir();
    }

    /// The source folder of the whole run, opened once: every row reads below this one folder.
    struct SourceRoot
    {
        Fd dir;
        struct stat st
        {
        };
        std::string problem; // why no row can be copied; empty when dir is usable
    };

    SourceRoot OpenSourceRoot(std::string_view sourceRoot, const CopyOptions& options)
    {
        SourceRoot root;
        root.dir = OpenDirectoryPath(std::string(sourceRoot));
        if (!root.dir.valid() || ::fstat(root.dir.get(), &root.st) != 0) {
            root.problem = std::system_category().message(errno);
            root.dir = Fd();
        } else if (options.sourceIdentity
            && *options.sourceIdentity != FolderIdentity { root.st.st_dev, root.st.st_ino }) {
            // Another folder (or a link to one) put where the surveyed one was: its files were
            // never planned.
            root.problem = SourceReplacedReason;
            root.dir = Fd();
        }
        return root;
    }

    bool CopyOneRow(TreeCopier& copier, const CopyRow& row, std::string_view sourceRoot,
        const SourceRoot& source, const DestinationDir& opened, std::string_view destination,
        CopyOutcome& outcome, VolumeRoom* room, VolumeFolders& folders, std::int64_t splitLimit,
        bool destinationInside, const std::function<void()>& beforeFlush = {})
    {
        const std::string& rowSource = outcome.paths.source;
        const Fd& destinationDir = opened.dir;
        if (!destinationDir.valid())
            return Fail(outcome, std::string(destination), opened.error);
        Fd src(::fcntl(source.dir.get(), F_DUPFD_CLOEXEC, 0));
        if (!src.valid())
            return Fail(outcome, std::string(sourceRoot));
        // A numbered folder inside the source (it may be the source itself, or reached through a
        // bind mount that no path comparison sees) would copy the source into itself: refused
        // before anything is made.
        const struct stat& sourceStat = source.st;
        if (destinationInside)
            return Fail(outcome, std::string(destination), InsideSourceReason);
        // The numbered folder is made only once the row is known to fit in it.
        bool made = false;
        VolumeDir& allocated = folders.dir;
        if (!allocated.valid())
            allocated = VolumeDir::Open(destinationDir.get(), row.folder);
        if (!allocated.valid() && errno != ENOENT)
            return FailOpen(outcome, outcome.paths.allocatedFolder);
        if (allocated.valid()) {
            if (IsWithin(allocated.get(), sourceStat))
                return Fail(outcome, outcome.paths.allocatedFolder, InsideSourceReason);
            copier.noteDestination(allocated.get());
        }
        // Room left in the numbered folder: the split size less what lies there outside this plan,
        // what earlier rows brought and what later rows were planned to bring.
        std::int64_t allowance = -1;
        const std::string changed = room ? NoLongerFitsReason(row.folder) : std::string();
        if (room) {
            if (room->outsidePlan < 0) {
                room->unmeasured = allocated.valid() ? BytesOutsidePlan(allocated.get(), room->rows,
                                       src.get(), copier.maxDepth() - 1)
                                                     : RoomMeasure {};
                room->outsidePlan = room->unmeasured.bytes;
            }
            // A room that cannot be measured could be full already.
            if (!room->unmeasured.reason.empty()) {
                const RoomMeasure& failed = room->unmeasured;
                const std::string where = WithoutTrailingSlash(
                    JoinPath(outcome.paths.allocatedFolder, failed.failedPath));
                return Fail(outcome, where,
                    failed.reason == MountedHereReason
                        ? failed.reason
                        : "the room left cannot be measured: " + failed.reason);
            }
            allowance = splitLimit - room->outsidePlan - room->used - room->plannedLeft;
            if (allowance < row.bytes && room->outsidePlan > 0)
                return Fail(outcome, outcome.paths.allocatedFolder,
                    std::string_view(OutsidePlanReason(row.folder, room->outsidePlan)));
            if (allowance < 0)
                return Fail(outcome, outcome.paths.source, std::string_view(changed));
        }
        const bool root = IsRootRow(row);
        const std::vector<std::string> parts
            = root ? std::vector<std::string>() : Components(row.groupPath);
        if (!root && parts.empty())
            return Fail(outcome, rowSource, "the row names no folder");
        std::string srcPath = WithoutTrailingSlash(std::string(sourceRoot));
        std::vector<struct stat> partStats;
        for (const std::string& part : parts) {
            srcPath = JoinPath(srcPath, part);
            if (part == "." || part == "..")
                return Fail(outcome, srcPath, "the row's path leaves its folder");
            src = Fd(
                ::openat(src.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!src.valid())
                return Fail(outcome, srcPath);
            if (copier.isDestination(src.get()))
                return Fail(outcome, srcPath, InsideSourceReason);
            if (::fstat(src.get(), &partStats.emplace_back()) != 0)
                return Fail(outcome, srcPath);
        }
        struct stat folderStat;
        if (::fstat(src.get(), &folderStat) != 0)
            return Fail(outcome, rowSource);
        // A piece of a split folder carries only the folder's files, or a run of them; the
        // folder's sub-folders are pieces of their own.
        const bool filesOnly
            = root || row.kind == GroupKind::OwnFiles || row.kind == GroupKind::FileRun;
        const auto scope = filesOnly ? TreeCopier::Scope::FilesOnly : TreeCopier::Scope::Everything;
        const std::int64_t levels = copier.maxDepth() - 1 - static_cast<std::int64_t>(parts.size());
        std::function<bool(std::string_view)> inRun;
        if (row.kind == GroupKind::FileRun)
            inRun = [&row](std::string_view name) {
                return !FileNameLess(name, row.firstName) && !FileNameLess(row.lastName, name);
            };
        // A group that grew past its folder's room since the survey is not written at all, so it
        // is counted first. That costs one fstatat per entry on top of the open, read and write of
        // copying it (0.4 s for 100,000 files warm, about 2% of copying them; the inodes it reads,
        // the copy then finds in memory), and it stops as soon as the count passes the room. A
        // re-run compares what the count read with the destination, so a pass that copies nothing
        // still states each source file once. The copy still checks its running total, for what
        // grows while it copies.
        if (room
            && copier.measure(src.get(), scope, levels, allowance, inRun, rowSource) > allowance)
            return Fail(outcome, rowSource, std::string_view(changed));
        if (copier.cancelled()) {
            outcome.reason = CancelledReason;
            outcome.path = rowSource;
            return false;
        }
        if (!allocated.valid()) {
            allocated = VolumeDir::OpenOrMake(destinationDir.get(), row.folder, 0777, &made);
            if (!allocated.valid())
                return FailOpen(outcome, outcome.paths.allocatedFolder);
            if (IsWithin(allocated.get(), sourceStat))
                return Fail(outcome, outcome.paths.allocatedFolder, InsideSourceReason);
            copier.noteDestination(allocated.get());
        }
        // Opened anew rather than duplicated: the folder is read again below, and a duplicate would
        // share the position the numbered folder's earlier readers left.
        Fd dst(::openat(allocated.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dst.valid())
            return Fail(outcome, outcome.paths.allocatedFolder);
        std::string dstPath = outcome.paths.allocatedFolder;
        std::string below;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            dstPath = JoinPath(dstPath, parts[i]);
            if (!below.empty())
                below += '/';
            below += parts[i];
            // Each folder on the way is made private and gets its source's mode once the numbered
            // folder is done, the group's own also after its content.
            if (copier.clashesByCase(dst.get(), parts[i]))
                return Fail(outcome, dstPath, CaseClashReason);
            dst = OpenOrMakeDirectory(dst.get(), parts[i], 0700, &made);
            if (!dst.valid())
                return FailOpen(outcome, dstPath);
            copier.noteDestination(dst.get());
            if (!made)
                MakeWritable(dst.get());
            folders.folders.insert_or_assign(below, partStats[i]);
        }
        TreeCopyResult result = copier.copyTree(std::move(src), std::move(dst), made, scope,
            root ? nullptr : &folderStat, rowSource, levels, allowance, changed, inRun);
        outcome.warnings.insert(
            outcome.warnings.end(), result.warnings.begin(), result.warnings.end());
        if (room)
            room->used += result.bytes;
        const CopyFailure& failure = result.failure;
        if (!result.ok) {
            if (copier.cancelled()) {
                outcome.status = CopyStatus::NotCopied;
                outcome.reason = CancelledReason;
                outcome.path = rowSource;
                return false;
            }
            return Fail(outcome, failure.path.empty() ? rowSource : failure.path,
                failure.reason.empty() ? std::string_view("the copy failed")
                                       : std::string_view(failure.reason));
        }
        if (result.flushError != 0)
            return Fail(outcome, outcome.paths.allocatedFolder, result.flushError);
        if (beforeFlush)
            beforeFlush();
        // One flush per row: the row is reported copied only once its data is on the device.
        if (::syncfs(allocated.get()) != 0)
            return Fail(outcome, outcome.paths.allocatedFolder);
        outcome.status = CopyStatus::Copied;
        return true;
    }

    /// One numbered folder's manifest while its rows are copied.
    struct VolumeManifest
    {
        ManifestBuilder builder;
        std::map<std::string, Sha256Digest> previous;
        ManifestSink sink;
        std::future<std::string> text; // made while the volume's last row is flushed
        int rowsLeft = 0;
        bool allCopied = true;
        bool started = false;
    };

    /// Reads the folder's earlier manifest, when there is one, for the files a re-run keeps.
    void StartVolume(VolumeManifest& volume, std::string_view sourceRoot, const VolumeDir& dir)
    {
        volume.started = true;
        volume.sink.builder = &volume.builder;
        volume.sink.previous = &volume.previous;
        volume.sink.sourcePrefix
            = sourceRoot.size() + (sourceRoot.empty() || sourceRoot.back() != '/' ? 1 : 0);
        if (!dir.valid())
            return;
        ManifestRead read = ReadManifest(dir.get());
        for (ManifestEntry& entry : read.entries)
            volume.previous.emplace(std::move(entry.path), entry.digest);
    }

    /// Fails the row when its source holds the manifest's name where the manifest goes.
    bool CheckManifestClash(
        const CopyRow& row, std::string_view sourceRoot, int sourceDir, CopyOutcome& outcome)
    {
        const std::string reason = ManifestClashReason(sourceDir, row.groupPath, IsRootRow(row));
        if (reason.empty())
            return true;
        return Fail(outcome,
            JoinPath(WithoutTrailingSlash(std::string(sourceRoot)),
                IsRootRow(row) ? std::string(ManifestFileName)
                               : row.groupPath.substr(0, row.groupPath.find('/'))),
            reason);
    }

    /// Once the volume's last row is copied, puts its manifest together on a thread of its own: the
    /// flush of the row leaves the cores idle, and 100,000 lines take about 0.1 s.
    void StartManifestText(VolumeManifest& volume, TreeCopier& copier)
    {
        if (volume.rowsLeft != 1 || !volume.allCopied)
            return;
        try {
            volume.text = std::async(std::launch::async, [&builder = volume.builder, &copier] {
                copier.waitDigests();
                return ManifestText(builder.entries());
            });
        } catch (const std::system_error&) {
            // No thread to be had: FinishVolume makes the text itself.
        }
    }

    /// Writes the volume's manifest once its last row is copied; a failure fails that row.
    void FinishVolume(VolumeManifest& volume, const CopyRow& row, int destinationDir,
        std::string_view destination, VolumeDir& dir, CopyOutcome& outcome)
    {
        volume.allCopied = volume.allCopied && outcome.copied();
        if (--volume.rowsLeft > 0 || !volume.allCopied)
            return;
        const std::string folder = JoinPath(destination, FolderLabel(row.folder));
        if (!dir.valid())
            dir = VolumeDir::Open(destinationDir, row.folder);
        if (!dir.valid()) {
            Fail(outcome, folder);
            return;
        }
        if (!volume.builder.whole()) {
            Fail(outcome, JoinPath(folder, ManifestFileName), std::strerror(ENOMEM));
            return;
        }
        // sha256sum refuses a manifest without lines: a volume with no files has none, and an
        // earlier run's is removed so that it does not list files the folder no longer holds.
        if (volume.builder.empty()) {
            const std::string name(ManifestFileName);
            if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                Fail(outcome, JoinPath(folder, ManifestFileName));
            return;
        }
        const WriteOutcome written = volume.text.valid()
            ? WriteManifestText(dir.get(), volume.text.get())
            : WriteManifest(dir.get(), volume.builder.entries());
        if (!written.ok)
            Fail(outcome, JoinPath(folder, ManifestFileName), written.message);
    }

} // namespace

DestinationVerdict CheckDestination(std::string_view source, std::string_view destination)
{
    if (source == destination)
        return DestinationVerdict::SameFolder;
    if (source.empty())
        return DestinationVerdict::InsideSource; // no source: nothing may be chosen
    std::string realSource = Canonical(source);
    std::string realDestination = Canonical(destination);
    if (realSource == realDestination)
        return DestinationVerdict::SameFolder;
    if (realSource == "/" || realDestination.starts_with(realSource + "/"))
        return DestinationVerdict::InsideSource;
    // A bind mount of the source, or of a folder in it, hides it from the paths; asked before
    // the destination is made, so the nearest folder of it that exists stands in for it.
    const Fd src = OpenDirectoryPath(realSource);
    struct stat sourceStat;
    if (!src.valid() || ::fstat(src.get(), &sourceStat) != 0)
        return DestinationVerdict::Accepted;
    bool whole = true;
    for (std::string existing = realDestination;; whole = false) {
        const Fd dir = OpenDirectoryPath(existing);
        struct stat st;
        if (dir.valid() && ::fstat(dir.get(), &st) == 0) {
            if (whole && st.st_dev == sourceStat.st_dev && st.st_ino == sourceStat.st_ino)
                return DestinationVerdict::SameFolder;
            return IsWithin(dir.get(), sourceStat) || InsideByMounts(dir.get(), src.get())
                ? DestinationVerdict::InsideSource
                : DestinationVerdict::Accepted;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || existing == "/")
            return DestinationVerdict::Accepted;
        const std::size_t slash = existing.rfind('/');
        existing.resize(slash == 0 ? 1 : slash);
    }
}

std::vector<CopyRow> CopyRowsOf(const Plan& plan)
{
    std::vector<CopyRow> rows;
    rows.reserve(plan.rows.size());
    int tableRow = 1;
    for (const PlanRow& typed : plan.rows) {
        rows.push_back(
            { tableRow++, std::string(plan.path(typed)), typed.kind, typed.folder, typed.bytes });
        if (const Plan::Note* note = plan.note(typed); note && typed.kind == GroupKind::FileRun) {
            rows.back().firstName = note->firstName;
            rows.back().lastName = note->lastName;
        }
    }
    return rows;
}

std::int64_t CopyTotalBytes(const std::vector<CopyRow>& rows)
{
    std::int64_t total = 0;
    for (const CopyRow& row : rows)
        if (row.hasFolder())
            total += row.bytes;
    return total;
}

CopyRowPaths RowPathsOf(
    const CopyRow& row, std::string_view sourceRoot, std::string_view destination)
{
    CopyRowPaths paths;
    paths.allocatedFolder = JoinPath(destination, FolderLabel(row.folder));
    if (IsRootRow(row)) {
        paths.source = WithoutTrailingSlash(std::string(sourceRoot));
        paths.destination = paths.allocatedFolder;
    } else {
        paths.source = WithoutTrailingSlash(JoinPath(sourceRoot, row.groupPath));
        paths.destination = WithoutTrailingSlash(JoinPath(paths.allocatedFolder, row.groupPath));
    }
    return paths;
}

void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    std::string_view destination, const CopyOptions& options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone)
{
    CopyGroups(rows, sourceRoot, DestinationDir::Open(std::string(destination)), options, rowDone);
}

void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    const DestinationDir& opened, const CopyOptions& options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone)
{
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    const auto limitOf = [&](std::int64_t folder) {
        return options.volumeLimitBytes.empty() ? options.splitLimitBytes
                                                : VolumeEntry(options.volumeLimitBytes, folder);
    };
    const std::string_view destination = opened.path;
    TreeCopier copier(options);
    copier.setSourceRoot(sourceRoot);
    const SourceRoot source = OpenSourceRoot(sourceRoot, options);
    // Every row and manifest goes below this descriptor.
    const Fd& destinationDir = opened.dir;
    // Once for the run: a destination inside the source, by its parents or through a bind mount.
    const bool destinationInside = source.dir.valid() && destinationDir.valid()
        && (IsWithin(destinationDir.get(), source.st)
            || InsideByMounts(destinationDir.get(), source.dir.get()));
    std::set<std::int64_t> swept;
    std::map<std::int64_t, VolumeRoom> rooms;
    // With sizes per volume a volume with no room is checked too: nothing may go there.
    const bool roomChecked = options.splitLimitBytes > 0 || !options.volumeLimitBytes.empty();
    if (roomChecked) {
        for (const CopyRow& row : rows) {
            if (row.hasFolder()) {
                rooms[row.folder].rows.push_back(&row);
                rooms[row.folder].plannedLeft += row.bytes;
            }
        }
    }
    std::map<std::int64_t, VolumeManifest> manifests;
    // Hashing ends before the manifests go, on every way out.
    struct DigestsIn
    {
        TreeCopier& copier;
        ~DigestsIn() { copier.waitDigests(); }
    } digestsIn { copier };
    if (options.manifest)
        for (const CopyRow& row : rows)
            if (row.hasFolder())
                ++manifests[row.folder].rowsLeft;
    std::map<std::int64_t, VolumeFolders> made;
    for (const CopyRow& row : rows)
        if (row.hasFolder())
            ++made[row.folder].rowsLeft;
    std::map<std::int64_t, LinkedNames> linked;
    for (const CopyRow& row : rows) {
        if (cancelled())
            break;
        CopyOutcome outcome;
        outcome.paths = RowPathsOf(row, sourceRoot, destination);
        if (!row.hasFolder()) {
            outcome.reason = NoFolderReason;
            outcome.path = outcome.paths.source;
        } else if (!source.dir.valid()) {
            Fail(outcome, WithoutTrailingSlash(std::string(sourceRoot)),
                std::string_view(source.problem));
        } else {
            VolumeRoom* room = roomChecked ? &rooms[row.folder] : nullptr;
            if (room)
                room->plannedLeft -= row.bytes;
            // What an interrupted manifest write left goes before anything counts the folder.
            VolumeDir& folder = made[row.folder].dir;
            if (destinationDir.valid() && swept.insert(row.folder).second) {
                folder = VolumeDir::Open(destinationDir.get(), row.folder);
                const std::string problem
                    = folder.valid() ? RemoveStaleReplaceTemporaries(folder.get()) : std::string();
                if (!problem.empty())
                    outcome.warnings.push_back(problem);
            }
            if (options.hardLinks) {
                LinkedNames& names = linked[row.folder];
                names.folder = &folder;
                names.sourcePrefix
                    = sourceRoot.size() + (sourceRoot.empty() || sourceRoot.back() != '/' ? 1 : 0);
                copier.setLinkedNames(&names);
            }
            if (!options.manifest) {
                CopyOneRow(copier, row, sourceRoot, source, opened, destination, outcome, room,
                    made[row.folder], limitOf(row.folder), destinationInside);
            } else {
                VolumeManifest& volume = manifests[row.folder];
                if (!volume.started)
                    StartVolume(volume, sourceRoot, folder);
                copier.setManifestSink(&volume.sink);
                if (CheckManifestClash(row, sourceRoot, source.dir.get(), outcome))
                    CopyOneRow(copier, row, sourceRoot, source, opened, destination, outcome, room,
                        made[row.folder], limitOf(row.folder), destinationInside,
                        [&volume, &copier] { StartManifestText(volume, copier); });
                copier.waitDigests();
                copier.setManifestSink(nullptr);
                if (!cancelled() || outcome.copied())
                    FinishVolume(volume, row, destinationDir.get(), destination, folder, outcome);
            }
        }
        copier.setLinkedNames(nullptr);
        if (row.hasFolder() && --made[row.folder].rowsLeft == 0)
            FinishFolders(made[row.folder], &outcome);
        // A cancel that comes once the row is whole and flushed leaves it copied; one that came
        // during the row has already stopped it.
        rowDone(row.row, outcome);
        if (cancelled())
            break;
    }
    // After a cancel too: nothing is left private or with the copy's times.
    for (auto& [folder, volume] : made)
        FinishFolders(volume, nullptr);
}

} // namespace splitmere
