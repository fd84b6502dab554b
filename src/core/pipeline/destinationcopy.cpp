/*
 * Copies a plan's rows into numbered folders and, when manifests are on, leaves an index of what
 * those folders list. Before a copy, the index of an earlier run can be compared with the new
 * settings, which also finds folders that old files and new rows would together overfill. The copy
 * holds back rows for the folders its job marks as overfilled and reports each row through a
 * callback. With chosen volumes it first removes files that fail verification, and afterwards
 * prunes and verifies those folders. The index comes last, so a cancelled copy does not rewrite
 * it.
 */
#include "core/pipeline/destinationcopy.h"

#include "core/fs/fd.h"
#include "core/plan/planner.h"
#include "core/volume/manifest.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace splitmere {

namespace {

    /// The numbered folder the plan puts a file in: that of the deepest group holding it.
    std::int64_t FolderOfFile(const std::map<std::string, std::int64_t, std::less<>>& groups,
        std::int64_t rootFolder, const std::string& path)
    {
        // Tries the folder prefixes from the longest, each with its trailing '/' as group paths
        // have it: "a/b/c.txt" looks up "a/b/", then "a/". The slash > 0 test keeps slash - 1 from
        // wrapping around.
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            const auto found = groups.find(std::string_view(path).substr(0, slash + 1));
            if (found != groups.end())
                return found->second;
        }
        return rootFolder;
    }

    // Finds the folders where files of the old index that the plan now puts elsewhere, added to
    // the rows planned there, pass the limit. With a limit of 100, 70 planned and 40 left over
    // make 110, so the folder is reported. Old files that stay in their folder are not added, as
    // the row's bytes stand for them.
    std::set<std::int64_t> OverfilledByOldPlan(
        const VolumeIndex& old, const std::vector<CopyRow>& rows, double splitLimit)
    {
        std::map<std::string, std::int64_t, std::less<>> groups;
        // Without a root row this stays 0, which matches no numbered folder, so old files outside
        // the groups count as left over.
        std::int64_t rootFolder = 0;
        std::map<std::int64_t, std::int64_t> planned;
        for (const CopyRow& row : rows) {
            if (row.kind == GroupKind::RootFiles)
                rootFolder = row.folder;
            else
                groups.emplace(row.groupPath, row.folder);
            if (row.hasFolder())
                planned[row.folder] += row.bytes;
        }
        std::map<std::int64_t, std::int64_t> leftOver;
        for (const IndexEntry& file : old.files)
            if (FolderOfFile(groups, rootFolder, file.path) != file.volume)
                leftOver[file.volume] += file.size;
        std::set<std::int64_t> overfilled;
        for (const auto& [folder, bytes] : leftOver) {
            // A sum past INT64_MAX is past any split size.
            std::int64_t total = 0;
            // For a folder with no new rows, planned[folder] gives 0 and the left-over files are
            // weighed alone.
            if (__builtin_add_overflow(bytes, planned[folder], &total)
                || static_cast<double>(total) > splitLimit)
                overfilled.insert(folder);
        }
        return overfilled;
    }

    /// The index of what the numbered folders' manifests list, with each file's size and time.
    VolumeIndex IndexOfDestination(
        int destinationDir, const IndexSettings& settings, const std::vector<CopyRow>& rows)
    {
        VolumeIndex index;
        index.settings = settings;
        // The highest folder number in the rows; the negative markers of rows without a folder
        // count as 0.
        for (const CopyRow& row : rows)
            index.volumes = std::max<int>(
                index.volumes, static_cast<int>(std::max<std::int64_t>(row.folder, 0)));
        for (int volume = 1; volume <= index.volumes; ++volume) {
            // O_NOFOLLOW refuses a symbolic link standing where the numbered folder should be; a
            // folder that does not open adds no files.
            Fd dir(::openat(destinationDir, FolderLabel(volume).c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir.valid())
                continue;
            for (const ManifestEntry& entry : ReadManifest(dir.get()).entries) {
                struct stat st;
                // A listed file that is gone is left out of the index. A link is measured itself,
                // not its target.
                if (::fstatat(dir.get(), entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                index.files.push_back({ entry.path, volume, st.st_size, st.st_mtim.tv_sec,
                    static_cast<std::int32_t>(st.st_mtim.tv_nsec) });
            }
        }
        return index;
    }

} // namespace

IndexSettings IndexSettingsOf(
    const std::string& source, double splitSize, SizeUnit unit, bool manifest)
{
    IndexSettings settings;
    // With a null buffer realpath allocates the result, hence the free below, which accepts null.
    // If the path cannot be resolved, it is kept as given.
    char* real = ::realpath(source.empty() ? "/" : source.c_str(), nullptr);
    settings.source = real ? real : source;
    std::free(real);
    settings.splitSize = splitSize;
    settings.unit = unit;
    if (manifest)
        settings.options.push_back("manifest");
    return settings;
}

IndexCheck CheckDestinationIndex(const std::string& destination, const IndexSettings& settings,
    const std::vector<CopyRow>& rows, double splitLimit)
{
    IndexCheck check;
    const Fd destinationDir = OpenDirectoryPath(destination);
    const IndexRead old = ReadIndex(destinationDir.get());
    // With no earlier index there is nothing to compare, so the check goes back empty.
    if (old.status == IndexRead::Status::Absent)
        return check;
    check.difference = old.status == IndexRead::Status::Invalid
        ? old.message
        : SettingsDifferenceText(settings, old.index.settings);
    // Also on the same plan: a folder an earlier replan left over-full stays reported.
    if (old.status == IndexRead::Status::Read)
        check.overfilled = OverfilledByOldPlan(old.index, rows, splitLimit);
    return check;
}

std::vector<CopyRow> DestinationCopy::rowsToCopy() const
{
    // An empty volume list keeps all rows. With volumes {2}, rows of folder 1 go, and so do those
    // whose folder is negative.
    std::vector<CopyRow> wanted = rows;
    if (!volumes.empty())
        std::erase_if(wanted, [&](const CopyRow& row) {
            return std::find(volumes.begin(), volumes.end(), row.folder) == volumes.end();
        });
    return wanted;
}

DestinationCopyResult CopyToDestination(const DestinationCopy& job, CopyOptions options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone,
    const VerifyOptions& verifyOptions)
{
    DestinationCopyResult result;
    // The job's values replace those in the options, which came by value, so the caller's own stay
    // as they were.
    options.manifest = job.manifest;
    options.splitLimitBytes = job.splitLimitBytes;
    const std::vector<CopyRow> rows = job.rowsToCopy();
    if (!job.volumes.empty()) {
        // Files that no longer match their manifest are copied anew, not left as they are.
        const VerifyReport before = VerifyDestination(job.destination, job.volumes, verifyOptions);
        for (const VolumeVerdict& volume : before.volumes)
            for (const FileFinding& finding : volume.findings)
                // Extra files go before the copy too, so that their folders get back their times.
                if (finding.fault != FileFault::Missing)
                    ::unlink((job.destination + "/" + volume.folder + "/" + finding.path).c_str());
    }

    std::vector<CopyRow> copied;
    for (const CopyRow& row : rows) {
        if (!job.overfilled.count(row.folder)) {
            copied.push_back(row);
            continue;
        }
        // The outcome keeps its default status, NotCopied, and the row is still reported, so the
        // caller hears of it although CopyGroups never gets it.
        result.anyFailed = true;
        CopyOutcome outcome;
        outcome.paths = RowPathsOf(row, job.sourceRoot, job.destination);
        rowDone(row.row, outcome);
    }
    // The copy's callback gives just a row number; this map leads back to the folder, so that a
    // failure can be charged to it.
    std::map<int, std::int64_t> folderOfRow;
    for (const CopyRow& row : copied)
        folderOfRow[row.row] = row.folder;
    std::set<std::int64_t> failedFolders;
    CopyGroups(
        copied, job.sourceRoot, job.destination, options, [&](int row, const CopyOutcome& outcome) {
            if (!outcome.copied()) {
                result.anyFailed = true;
                failedFolders.insert(folderOfRow[row]);
            }
            rowDone(row, outcome);
        });
    // Must come before the pruning and the index: after a cancel the manifests may not show the
    // whole plan, so no folder is pruned by them.
    if (options.cancel && options.cancel->load()) {
        result.cancelled = true;
        return result;
    }
    if (!job.manifest)
        return result;
    if (!job.volumes.empty()) {
        // What the plan no longer puts in a folder goes; then the folder is read back.
        for (int volume : job.volumes) {
            Fd dir = OpenDirectoryPath(job.destination + "/" + FolderLabel(volume));
            const ManifestRead manifest = dir.valid() ? ReadManifest(dir.get()) : ManifestRead {};
            const bool copiedHere = std::any_of(copied.begin(), copied.end(),
                [&](const CopyRow& row) { return row.folder == volume; });
            // A volume this run copied whole without a manifest holds no files of the plan.
            const bool noFiles = manifest.status == ManifestRead::Status::Absent && copiedHere;
            // Prunes just where the list of files to keep can be relied on. An absent manifest
            // with no row copied here, an unreadable one or a row that did not finish leaves the
            // folder as it is, since an empty or short list would remove files that belong there.
            if (!dir.valid() || (manifest.status != ManifestRead::Status::Read && !noFiles)
                || failedFolders.count(volume))
                continue;
            std::unordered_set<std::string> keep;
            for (const ManifestEntry& entry : manifest.entries)
                keep.insert(entry.path);
            RemoveFilesOutside(dir.get(), keep);
        }
        // Runs after the pruning, so files just removed are not reported as extra.
        result.verified = VerifyDestination(job.destination, job.volumes, verifyOptions);
        result.anyFailed = result.anyFailed || !result.verified->verified();
    }
    const Fd destinationDir = OpenDirectoryPath(job.destination);
    // Takes job.rows, not the filtered rows: a run for volume 2 of a plan with five folders still
    // indexes folders 1 to 5 from their manifests.
    const WriteOutcome written = WriteIndex(
        destinationDir.get(), IndexOfDestination(destinationDir.get(), job.settings, job.rows));
    // An index that could not be written marks the run as failed, even when all rows were copied.
    if (!written.ok) {
        result.indexProblem = written.message;
        result.anyFailed = true;
    }
    return result;
}

} // namespace splitmere
