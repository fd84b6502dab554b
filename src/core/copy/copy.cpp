#include "core/copy/copy.h"

#include "core/copy/treecopy.h"
#include "core/plan/planner.h"
#include "core/volume/manifest.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <system_error>
#include <unistd.h>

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

    bool CopyOneRow(TreeCopier& copier, const CopyRow& row, std::string_view sourceRoot,
        std::string_view destination, CopyOutcome& outcome)
    {
        const std::string& rowSource = outcome.paths.source;
        Fd destinationDir = OpenDirectoryPath(std::string(destination));
        if (!destinationDir.valid())
            return Fail(outcome, std::string(destination));
        const std::string label = FolderLabel(row.folder);
        Fd allocated = OpenOrMakeDirectory(destinationDir.get(), label, 0777);
        if (!allocated.valid())
            return Fail(outcome, outcome.paths.allocatedFolder);

        Fd src = OpenDirectoryPath(std::string(sourceRoot));
        if (!src.valid())
            return Fail(outcome, std::string(sourceRoot));
        Fd dst(::fcntl(allocated.get(), F_DUPFD_CLOEXEC, 0));
        if (!dst.valid())
            return Fail(outcome, outcome.paths.allocatedFolder);
        // A numbered folder inside the source (it may be the source itself, or reached through a
        // bind mount that no path comparison sees) would copy the source into itself.
        struct stat sourceStat;
        if (::fstat(src.get(), &sourceStat) != 0)
            return Fail(outcome, std::string(sourceRoot));
        if (IsWithin(allocated.get(), sourceStat))
            return Fail(
                outcome, outcome.paths.allocatedFolder, "the folder lies inside the source");
        const bool root = IsRootRow(row);
        const std::vector<std::string> parts
            = root ? std::vector<std::string>() : Components(row.groupPath);
        if (!root) {
            if (parts.empty())
                return Fail(outcome, rowSource, "the row names no folder");
            std::string srcPath = WithoutTrailingSlash(std::string(sourceRoot));
            std::string dstPath = outcome.paths.allocatedFolder;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                srcPath = JoinPath(srcPath, parts[i]);
                dstPath = JoinPath(dstPath, parts[i]);
                if (parts[i] == "." || parts[i] == "..")
                    return Fail(outcome, srcPath, "the row's path leaves its folder");
                src = Fd(::openat(
                    src.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.valid())
                    return Fail(outcome, srcPath);
                // The group's own folder is made private and gets its real mode after its content.
                const bool last = i + 1 == parts.size();
                dst = OpenOrMakeDirectory(dst.get(), parts[i], last ? 0700 : 0777);
                if (!dst.valid())
                    return Fail(outcome, dstPath);
                if (last)
                    MakeWritable(dst.get());
            }
        }
        struct stat folderStat;
        if (::fstat(src.get(), &folderStat) != 0)
            return Fail(outcome, rowSource);
        CopyFailure failure;
        const bool ok = copier.copyTree(std::move(src), std::move(dst),
            root ? TreeCopier::Scope::FilesOnly : TreeCopier::Scope::Everything,
            root ? nullptr : &folderStat, rowSource,
            copier.maxDepth() - 1 - static_cast<std::int64_t>(parts.size()), &failure);
        if (!ok) {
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
        int rowsLeft = 0;
        bool allCopied = true;
        bool started = false;
    };

    /// Reads the folder's earlier manifest, when there is one, for the files a re-run keeps.
    void StartVolume(VolumeManifest& volume, const CopyRow& row, std::string_view sourceRoot,
        std::string_view destination)
    {
        volume.started = true;
        volume.sink.builder = &volume.builder;
        volume.sink.previous = &volume.previous;
        volume.sink.sourcePrefix
            = sourceRoot.size() + (sourceRoot.empty() || sourceRoot.back() != '/' ? 1 : 0);
        Fd dir = OpenDirectoryPath(JoinPath(destination, FolderLabel(row.folder)));
        if (!dir.valid())
            return;
        ManifestRead read = ReadManifest(dir.get());
        for (ManifestEntry& entry : read.entries)
            volume.previous.emplace(std::move(entry.path), entry.digest);
    }

    /// Fails the row when its source holds the manifest's name where the manifest goes.
    bool CheckManifestClash(const CopyRow& row, std::string_view sourceRoot, CopyOutcome& outcome)
    {
        Fd src = OpenDirectoryPath(std::string(sourceRoot));
        if (!src.valid())
            return Fail(outcome, std::string(sourceRoot));
        const std::string reason = ManifestClashReason(src.get(), row.groupPath, IsRootRow(row));
        if (reason.empty())
            return true;
        return Fail(outcome,
            JoinPath(WithoutTrailingSlash(std::string(sourceRoot)),
                IsRootRow(row) ? std::string(ManifestFileName)
                               : row.groupPath.substr(0, row.groupPath.find('/'))),
            reason);
    }

    /// Writes the volume's manifest once its last row is copied; a failure fails that row.
    void FinishVolume(VolumeManifest& volume, const CopyRow& row, std::string_view destination,
        CopyOutcome& outcome)
    {
        volume.allCopied = volume.allCopied && outcome.copied();
        if (--volume.rowsLeft > 0 || !volume.allCopied)
            return;
        const std::string folder = JoinPath(destination, FolderLabel(row.folder));
        Fd dir = OpenDirectoryPath(folder);
        if (!dir.valid()) {
            Fail(outcome, folder);
            return;
        }
        const WriteOutcome written = WriteManifest(dir.get(), volume.builder.entries());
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
    return DestinationVerdict::Accepted;
}

std::vector<CopyRow> CopyRowsOf(const Plan& plan)
{
    std::vector<CopyRow> rows;
    rows.reserve(plan.rows.size());
    int tableRow = 1;
    for (const PlanRow& typed : plan.rows)
        rows.push_back(
            { tableRow++, std::string(plan.path(typed)), typed.kind, typed.folder, typed.bytes });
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

std::string CopiedText(const CopyRowPaths& paths)
{
    return "Directory Copied " + paths.source + " to " + paths.destination;
}

std::string NotCopiedText(const CopyRowPaths& paths)
{
    return "Error:Could Not Copy directory " + paths.source + " to " + paths.destination;
}

std::string ResultText(const CopyOutcome& outcome)
{
    return outcome.copied() ? CopiedText(outcome.paths) : NotCopiedText(outcome.paths);
}

void CopyGroups(const std::vector<CopyRow>& rows, std::string_view sourceRoot,
    std::string_view destination, const CopyOptions& options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone)
{
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    TreeCopier copier(options);
    std::map<std::int64_t, VolumeManifest> manifests;
    if (options.manifest)
        for (const CopyRow& row : rows)
            if (row.hasFolder())
                ++manifests[row.folder].rowsLeft;
    for (const CopyRow& row : rows) {
        if (cancelled())
            return;
        CopyOutcome outcome;
        outcome.paths = RowPathsOf(row, sourceRoot, destination);
        if (!row.hasFolder()) {
            outcome.reason = NoFolderReason;
            outcome.path = outcome.paths.source;
        } else if (!options.manifest) {
            CopyOneRow(copier, row, sourceRoot, destination, outcome);
        } else {
            VolumeManifest& volume = manifests[row.folder];
            if (!volume.started)
                StartVolume(volume, row, sourceRoot, destination);
            copier.setManifestSink(&volume.sink);
            if (CheckManifestClash(row, sourceRoot, outcome))
                CopyOneRow(copier, row, sourceRoot, destination, outcome);
            copier.setManifestSink(nullptr);
            if (!cancelled() || outcome.copied())
                FinishVolume(volume, row, destination, outcome);
        }
        // A cancel that comes once the row is whole and flushed leaves it copied; one that came
        // during the row has already stopped it.
        rowDone(row.row, outcome);
        if (cancelled())
            return;
    }
}

} // namespace splitmere
