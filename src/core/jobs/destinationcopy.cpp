// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/destinationcopy.h"

#include "core/text/copytext.h"

#include "core/fs/beneath.h"
#include "core/fs/fd.h"
#include "core/fs/treewalk.h"
#include "core/fs/volumedir.h"
#include "core/model/folders.h"
#include "core/plan/splitlarge.h"
#include "core/plan/volumesizes.h"
#include "core/volume/manifest.h"
#include "core/volume/prune.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace splitmere {

namespace {

    /// Where the plan puts each file: a folder kept whole, or a split folder's own files and runs.
    struct PlanMap
    {
        std::map<std::string, std::int64_t, std::less<>> subtrees;
        /// By folder path: the OwnFiles and FileRun rows of a split folder.
        std::map<std::string, std::vector<const CopyRow*>, std::less<>> pieces;
        std::int64_t rootFolder = 0;

        explicit PlanMap(const std::vector<CopyRow>& rows)
        {
            for (const CopyRow& row : rows) {
                if (row.kind == GroupKind::RootFiles)
                    rootFolder = row.folder;
                else if (row.kind == GroupKind::Subtree)
                    subtrees.emplace(row.groupPath, row.folder);
                else
                    pieces[row.groupPath].push_back(&row);
            }
        }

        /// The numbered folder the plan puts a file in: the piece of its own folder that holds
        /// it, else that of the deepest folder kept whole above it.
        std::int64_t folderOf(const std::string& path) const
        {
            const std::size_t last = path.rfind('/');
            if (last != std::string::npos) {
                const auto split = pieces.find(std::string_view(path).substr(0, last + 1));
                const std::string_view name = std::string_view(path).substr(last + 1);
                if (split != pieces.end())
                    for (const CopyRow* row : split->second)
                        if (row->kind == GroupKind::OwnFiles
                            || (!FileNameLess(name, row->firstName)
                                && !FileNameLess(row->lastName, name)))
                            return row->folder;
            }
            for (std::size_t slash = last; slash != std::string::npos && slash > 0;
                 slash = path.rfind('/', slash - 1)) {
                const auto found = subtrees.find(std::string_view(path).substr(0, slash + 1));
                if (found != subtrees.end())
                    return found->second;
            }
            return rootFolder;
        }
    };

    std::set<std::int64_t> OverfilledByOldPlan(const VolumeIndex& old,
        const std::vector<CopyRow>& rows, double splitLimit,
        const std::vector<std::int64_t>& volumeLimits)
    {
        const PlanMap plan(rows);
        std::map<std::int64_t, std::int64_t> planned;
        for (const CopyRow& row : rows)
            if (row.hasFolder())
                planned[row.folder] += row.bytes;
        std::map<std::int64_t, std::int64_t> leftOver;
        for (const IndexEntry& file : old.files)
            if (plan.folderOf(file.path) != file.volume)
                leftOver[file.volume] += file.size;
        std::set<std::int64_t> overfilled;
        for (const auto& [folder, bytes] : leftOver) {
            const double limit = volumeLimits.empty()
                ? splitLimit
                : static_cast<double>(VolumeEntry(volumeLimits, folder));
            // A sum past INT64_MAX is past any split size.
            std::int64_t total = 0;
            if (__builtin_add_overflow(bytes, planned[folder], &total)
                || static_cast<double>(total) > limit)
                overfilled.insert(folder);
        }
        return overfilled;
    }

    /// Our own temporaries: a copy's ".splitmere-TAG-COUNTER" and a replaced file's
    /// ".splitmere-HEX".
    bool IsOurTemporary(std::string_view name)
    {
        constexpr std::string_view Prefix = ".splitmere-";
        return name.size() > Prefix.size() && name.starts_with(Prefix)
            && std::all_of(name.begin() + Prefix.size(), name.end(), [](char c) {
                   return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    }

    IndexEntry EntryOf(const std::string& path, int volume, const struct stat& st)
    {
        return { path, volume, st.st_size, st.st_mtim.tv_sec,
            static_cast<std::int32_t>(st.st_mtim.tv_nsec) };
    }

    /// Every regular file below a numbered folder that no finished manifest describes, a stale
    /// manifest and our temporaries left out; no deeper than a copy carries, never into a mount.
    void ListLandedFiles(int volumeDir, int volume, std::vector<IndexEntry>& files)
    {
        const std::size_t first = files.size();
        // A folder that cannot be read lists what it can: the index names what landed.
        WalkBeneath(volumeDir, DefaultMaxDepth - 1, [&](const WalkEntry& entry) {
            if (entry.type == DT_DIR)
                return true;
            struct stat st;
            if ((entry.type != DT_REG && entry.type != DT_UNKNOWN)
                || ::fstatat(entry.dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (S_ISDIR(st.st_mode))
                return true;
            if (S_ISREG(st.st_mode) && !IsOurTemporary(entry.name)
                && !(entry.prefix.empty() && entry.name == ManifestFileName))
                files.push_back(EntryOf(entry.prefix + entry.name, volume, st));
            return false;
        });
        std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; });
    }

    /// The files of entries that stand in the numbered folder. Each folder is opened once for the
    /// files it holds, which come together in the manifest's order, so that each file costs one
    /// lookup instead of one for every part of its path.
    void ListManifestFiles(int volumeDir, int volume, const std::vector<ManifestEntry>& entries,
        std::vector<IndexEntry>& files)
    {
        Fd folder;
        std::string_view folderPath; // of folder; "" for the numbered folder itself
        for (const ManifestEntry& entry : entries) {
            const std::size_t slash = entry.path.rfind('/');
            const std::string_view path
                = std::string_view(entry.path).substr(0, slash == std::string::npos ? 0 : slash);
            if (path != folderPath) {
                folderPath = path;
                folder = path.empty() ? Fd()
                                      : Fd(::openat(volumeDir, std::string(path).c_str(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
            // Where the folder does not open, the whole path is tried as it stands.
            const bool below = folder.valid();
            struct stat st;
            if (::fstatat(below ? folder.get() : volumeDir,
                    below ? entry.path.c_str() + slash + 1 : entry.path.c_str(), &st,
                    AT_SYMLINK_NOFOLLOW)
                == 0)
                files.push_back(EntryOf(entry.path, volume, st));
        }
    }

    /// The index's files: those a finished folder's manifest lists, and every file that landed
    /// in a folder without one.
    void ListDestinationFiles(int destinationDir, VolumeIndex& index)
    {
        index.files.clear();
        for (int volume = 1; volume <= index.volumes; ++volume) {
            const VolumeDir dir = VolumeDir::Open(destinationDir, volume);
            if (!dir.valid())
                continue;
            const bool complete = static_cast<std::size_t>(volume) > index.progress.size()
                || index.progress[volume - 1].progress == VolumeProgress::Complete;
            const ManifestRead manifest = complete ? ReadManifest(dir.get()) : ManifestRead {};
            if (manifest.status != ManifestRead::Status::Read) {
                ListLandedFiles(dir.get(), volume, index.files);
                continue;
            }
            ListManifestFiles(dir.get(), volume, manifest.entries, index.files);
        }
    }

    /// The plan as the index records it before the copy: every folder planned, every group.
    VolumeIndex PlanIndex(const IndexSettings& settings, const std::vector<CopyRow>& rows)
    {
        VolumeIndex index;
        index.settings = settings;
        for (const CopyRow& row : rows) {
            if (!row.hasFolder())
                continue;
            index.volumes = std::max(index.volumes, static_cast<int>(row.folder));
            index.groups.push_back(
                { static_cast<int>(row.folder), row.bytes, row.kind, row.groupPath });
        }
        index.progress.resize(static_cast<std::size_t>(index.volumes));
        return index;
    }

    /// Removes a link or file standing where the folder `name` belongs; a folder, or nothing,
    /// stays.
    RemoveOutcome RemoveLinkInPlace(int dir, const std::string& name)
    {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return { errno == ENOENT, errno == ENOENT ? std::string() : std::strerror(errno) };
        if (S_ISDIR(st.st_mode))
            return { true, {} };
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return { false, std::strerror(errno) };
        return { true, {} };
    }

    std::vector<IndexGroup> GroupsOf(const VolumeIndex& index, int volume)
    {
        std::vector<IndexGroup> groups;
        for (const IndexGroup& group : index.groups)
            if (group.volume == volume)
                groups.push_back(group);
        return groups;
    }

    /// Folders this run leaves alone keep what the old index says of them when it held the same
    /// plan for them (an index of version 1 was written only after a copy), and their files.
    void KeepUntouchedFolders(
        VolumeIndex& index, const VolumeIndex& old, const std::vector<int>& copiedVolumes)
    {
        const bool samePlan = SettingsDifferences(index.settings, old.settings).empty();
        for (int volume = 1; volume <= index.volumes; ++volume) {
            if (std::find(copiedVolumes.begin(), copiedVolumes.end(), volume)
                != copiedVolumes.end())
                continue;
            IndexVolume& progress = index.progress[static_cast<std::size_t>(volume - 1)];
            if (old.progress.empty())
                progress.progress = samePlan && volume <= old.volumes ? VolumeProgress::Complete
                                                                      : VolumeProgress::Planned;
            else if (samePlan && static_cast<std::size_t>(volume) <= old.progress.size()
                && GroupsOf(old, volume) == GroupsOf(index, volume))
                progress = old.progress[static_cast<std::size_t>(volume - 1)];
            for (const IndexEntry& file : old.files)
                if (file.volume == volume)
                    index.files.push_back(file);
        }
    }

    /// Keeps the index true through a copy with manifests: the plan before the first byte, each
    /// folder's progress once its last row is reported, and the files that landed at the end.
    /// Between those only the untouched folders' files are listed, so that rewriting the index
    /// per folder does not cost the whole file list each time.
    class IndexKeeper
    {
    public:
        /// destinationDir is the run's, and outlives the keeper.
        IndexKeeper(const DestinationCopy& job, const std::vector<CopyRow>& rows,
            int destinationDir, const std::atomic<bool>* cancel, DestinationCopyResult& result)
            : m_job(job)
            , m_cancel(cancel)
            , m_result(result)
            , m_destinationDir(destinationDir)
        {
            if (!job.manifest)
                return;
            m_index = PlanIndex(job.settings, job.rows);
            for (const CopyRow& row : rows)
                if (row.hasFolder())
                    ++m_rowsLeft[row.folder];
            const IndexRead old = ReadIndex(m_destinationDir);
            std::vector<int> copied = job.volumes;
            if (copied.empty())
                for (int volume = 1; volume <= m_index.volumes; ++volume)
                    copied.push_back(volume);
            if (old.status == IndexRead::Status::Read)
                KeepUntouchedFolders(m_index, old.index, copied);
            write();
        }

        /// The outcome as reported, with a warning on a folder's last row when rows of it failed
        /// and so it got no manifest.
        CopyOutcome reported(std::int64_t folder, const CopyOutcome& outcome)
        {
            CopyOutcome shown = outcome;
            const auto left = m_rowsLeft.find(folder);
            if (left == m_rowsLeft.end())
                return shown;
            // A row a stop cut short leaves its folder unfinished; one the stop found whole and
            // flushed counts as copied.
            if (!outcome.copied() && m_cancel && m_cancel->load())
                return shown;
            if (!outcome.copied())
                ++m_failedRows[folder];
            if (--left->second > 0)
                return shown;
            IndexVolume& progress = m_index.progress[static_cast<std::size_t>(folder - 1)];
            progress.failedRows = m_failedRows[folder];
            progress.progress
                = progress.failedRows > 0 ? VolumeProgress::Failed : VolumeProgress::Complete;
            if (progress.failedRows > 0) {
                m_result.withoutManifest.push_back(
                    { static_cast<int>(folder), progress.failedRows });
                shown.warnings.push_back(
                    NoManifestText(static_cast<int>(folder), progress.failedRows));
            }
            write();
            return shown;
        }

        /// Lists the files that landed and writes the index a last time.
        void finish()
        {
            if (!m_job.manifest)
                return;
            ListDestinationFiles(m_destinationDir, m_index);
            write();
        }

    private:
        void write()
        {
            const WriteOutcome written = WriteIndex(m_destinationDir, m_index);
            m_result.indexProblem = written.ok ? std::string() : written.message;
        }

        const DestinationCopy& m_job;
        const std::atomic<bool>* m_cancel;
        DestinationCopyResult& m_result;
        VolumeIndex m_index;
        int m_destinationDir;
        std::map<std::int64_t, int> m_rowsLeft;
        std::map<std::int64_t, int> m_failedRows;
    };

} // namespace

IndexSettings IndexSettingsOf(const std::string& source, double splitSize, SizeUnit unit,
    bool manifest, std::string_view medium, std::int64_t clusterBytes, bool splitLarge,
    bool oneFileSystem, bool keepOrder, bool balance, bool hardLinks)
{
    IndexSettings settings;
    char* real = ::realpath(source.empty() ? "/" : source.c_str(), nullptr);
    settings.source = real ? real : source;
    std::free(real);
    settings.splitSize = splitSize;
    settings.unit = unit;
    if (manifest)
        settings.options.push_back("manifest");
    if (splitLarge)
        settings.options.push_back("split-large");
    if (oneFileSystem)
        settings.options.push_back("one-file-system");
    if (keepOrder)
        settings.options.push_back("keep-order");
    if (balance)
        settings.options.push_back("balance");
    if (hardLinks)
        settings.options.push_back("hard-links");
    settings.medium = medium;
    settings.clusterBytes = clusterBytes;
    return settings;
}

IndexSettings IndexSettingsOf(const Plan& plan)
{
    const PlanSettings& settings = plan.settings;
    IndexSettings index = IndexSettingsOf(settings.sourceRoot, settings.splitSize, settings.unit,
        settings.manifest, PresetOf(settings.mediumKind).cliName, settings.medium.clusterBytes,
        settings.splitLarge, settings.oneFileSystem, settings.keepOrder, settings.balance,
        settings.hardLinks);
    index.exclude = settings.exclude;
    // One word, so that an index of another list differs in its options.
    if (!settings.volumeSizes.empty())
        index.options.push_back("sizes=" + VolumeSizesText(settings.volumeSizes));
    if (settings.images)
        index.options.push_back("images");
    return index;
}

IndexCheck CheckDestinationIndex(const std::string& destination, const IndexSettings& settings,
    const std::vector<CopyRow>& rows, double splitLimit,
    const std::vector<std::int64_t>& volumeLimits)
{
    IndexCheck check;
    const Fd destinationDir = OpenDirectoryPath(destination);
    const IndexRead old = ReadIndex(destinationDir.get());
    if (old.status == IndexRead::Status::Absent)
        return check;
    check.difference = old.status == IndexRead::Status::Invalid
        ? old.message
        : SettingsDifferenceText(settings, old.index.settings);
    // Also on the same plan: a folder an earlier replan left over-full stays reported.
    if (old.status == IndexRead::Status::Read)
        check.overfilled = OverfilledByOldPlan(old.index, rows, splitLimit, volumeLimits);
    return check;
}

std::vector<CopyRow> DestinationCopy::rowsToCopy() const
{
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
    options.manifest = job.manifest;
    options.splitLimitBytes = job.splitLimitBytes;
    options.volumeLimitBytes = job.volumeLimitBytes;
    options.sourceIdentity = job.sourceIdentity;
    options.maxDepth = job.maxDepth;
    options.oneFileSystem = job.oneFileSystem;
    options.exclusion = Exclusion(job.exclude);
    options.hardLinks = job.hardLinks;
    const std::vector<CopyRow> rows = job.rowsToCopy();
    // Every change below goes through this descriptor and the numbered folders opened from it.
    const DestinationDir destination = DestinationDir::Open(job.destination);
    const Fd& destinationDir = destination.dir;
    auto problem = [&](const std::string& where, const std::string& reason) {
        result.removalProblems.push_back(where + ": " + reason);
        result.anyFailed = true;
    };
    // An index write that was cut short leaves its temporary at the top.
    if (destinationDir.valid())
        if (const std::string stale = RemoveStaleReplaceTemporaries(destinationDir.get());
            !stale.empty())
            problem(job.destination, stale);
    if (!job.volumes.empty() && destinationDir.valid()) {
        // Files that no longer match their manifest are copied anew, not left as they are.
        VerifyOptions beforeOptions = verifyOptions;
        // The index may call these folders unfinished; what they hold is checked all the same.
        beforeOptions.unfinishedFromIndex = false;
        const VerifyReport before = VerifyDestination(destination, job.volumes, beforeOptions);
        for (const VolumeVerdict& volume : before.volumes) {
            // A link standing for the numbered folder goes, as a link; the copy makes the folder.
            const VolumeDir dir = VolumeDir::Open(destinationDir.get(), volume.volume);
            if (!dir.valid()) {
                const RemoveOutcome removed
                    = RemoveLinkInPlace(destinationDir.get(), volume.folder);
                if (!removed.ok)
                    problem(volume.folder, removed.reason);
                continue;
            }
            for (const FileFinding& finding : volume.findings) {
                // Extra files go before the copy too, so that their folders get back their times.
                // A folder that could not be read or entered (a mount point) is left alone.
                if (finding.fault == FileFault::Missing || finding.path.empty()
                    || finding.path.back() == '/')
                    continue;
                const RemoveOutcome removed = dir.remove(finding.path);
                if (!removed.ok)
                    problem(volume.folder + "/" + finding.path, removed.reason);
            }
        }
    }
    IndexKeeper index(job, rows, destinationDir.get(), options.cancel, result);

    std::vector<CopyRow> copied;
    for (const CopyRow& row : rows) {
        if (!job.overfilled.count(row.folder)) {
            copied.push_back(row);
            continue;
        }
        result.anyFailed = true;
        CopyOutcome outcome;
        outcome.paths = RowPathsOf(row, job.sourceRoot, job.destination);
        rowDone(row.row, index.reported(row.folder, outcome));
    }
    std::map<int, std::int64_t> folderOfRow;
    for (const CopyRow& row : copied)
        folderOfRow[row.row] = row.folder;
    std::set<std::int64_t> failedFolders;
    CopyGroups(
        copied, job.sourceRoot, destination, options, [&](int row, const CopyOutcome& outcome) {
            if (!outcome.copied()) {
                result.anyFailed = true;
                failedFolders.insert(folderOfRow[row]);
            }
            rowDone(row, index.reported(folderOfRow[row], outcome));
        });
    if (options.cancel && options.cancel->load()) {
        result.cancelled = true;
        return result;
    }
    if (!job.manifest)
        return result;
    if (!job.volumes.empty()) {
        // What the plan no longer puts in a folder goes; then the folder is read back.
        for (int volume : job.volumes) {
            const VolumeDir dir = VolumeDir::Open(destinationDir.get(), volume);
            const ManifestRead manifest = dir.valid() ? ReadManifest(dir.get()) : ManifestRead {};
            const bool copiedHere = std::any_of(copied.begin(), copied.end(),
                [&](const CopyRow& row) { return row.folder == volume; });
            // A volume this run copied whole without a manifest holds no files of the plan.
            const bool noFiles = manifest.status == ManifestRead::Status::Absent && copiedHere;
            if (!dir.valid() || (manifest.status != ManifestRead::Status::Read && !noFiles)
                || failedFolders.count(volume))
                continue;
            std::unordered_set<std::string> keep;
            for (const ManifestEntry& entry : manifest.entries)
                keep.insert(entry.path);
            for (const FileFinding& failure : RemoveFilesOutside(dir.get(), keep).failures)
                problem(FolderLabel(volume) + "/" + failure.path, failure.detail);
        }
        result.verified = VerifyDestination(destination, job.volumes, verifyOptions);
        result.anyFailed = result.anyFailed || !result.verified->verified();
    }
    index.finish();
    result.anyFailed = result.anyFailed || !result.indexProblem.empty();
    return result;
}

} // namespace splitmere
