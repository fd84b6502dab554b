// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/fs/fd.h"
#include "core/fs/volumedir.h"
#include "core/volume/manifest.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace splitmere {

/// Gives the owner full access to a folder being filled (an earlier run may have left it
/// read-only); its own mode comes back when its content is complete. Where that is refused, the
/// writes that follow fail on their own.
void MakeWritable(int dir);
/// As above, for a folder whose stat st was just read.
void MakeWritable(int dir, const struct stat& st);

/// Gives a copied folder the owner, mode and times of its source folder st: 0 when all were kept,
/// the error of the first the target refused to keep, or -1 with errno set on a failure.
int KeepFolderMetadata(int dir, const struct stat& st);

/// The row's warning when the target refused to keep some metadata with error.
std::string MetadataWarning(int error);

/// True when two modification times are the same as a target that keeps them in steps of stepNs
/// nanoseconds stores them (1: exact).
bool SameStoredTime(const struct timespec& a, const struct timespec& b, std::int64_t stepNs);

/// The step in which the file system holding dir keeps modification times: known from its type,
/// else read back from a probe file named probeName that is written and removed.
std::int64_t MtimeStepOf(int dir, const std::string& probeName);

/// True for a name the copy gives its temporary entries, of any run.
bool IsCopyTemporary(std::string_view name);

struct CopyRowState;
struct CopyDirNode;

/// A regular file as the count before a row's copy found it.
struct MeasuredFile
{
    std::string name;
    off_t size = 0;
    struct timespec mtime
    {
    };
};
class FileHasher;

/// What the copy knows of one destination file system.
struct CopyTarget
{
    std::atomic<bool> tmpFile { true }; // O_TMPFILE worked or was not tried yet
    std::int64_t mtimeStepNs = 1;
    bool caseInsensitive = false; // "A" and "a" name one entry (FAT, exFAT, NTFS through FUSE)
};

/// A name as a case-insensitive target compares it (ASCII letters folded).
std::string FoldCase(std::string_view name);

/// The first thing that failed in a row's tree: the system's error text and where.
struct CopyFailure
{
    std::string reason;
    std::string path;
};

/// Where the regular files of a row are recorded for its numbered folder's manifest.
struct ManifestSink
{
    ManifestBuilder* builder = nullptr;
    /// The folder's earlier manifest: digests of files a re-run finds already in place.
    const std::map<std::string, Sha256Digest>* previous = nullptr;
    /// Characters of a row's source paths before the path below the numbered folder.
    std::size_t sourcePrefix = 0;
};

/// Where each file with several names went first in one numbered folder, so that its other names
/// there become links of that one. Walker only.
struct LinkedNames
{
    const VolumeDir* folder = nullptr; // the numbered folder
    /// Characters of a row's source paths before the path below the numbered folder.
    std::size_t sourcePrefix = 0;
    struct First
    {
        std::string path; // below the numbered folder
        std::uint64_t round = 0; // the copier's idle round when it was handed out
    };
    std::map<std::pair<dev_t, ino_t>, First> first;
};

struct TreeCopyResult
{
    bool ok = false;
    std::int64_t bytes = 0; // of the regular files the row's folder now holds for it
    CopyFailure failure; // when not ok
    std::vector<std::string> warnings;
    int flushError = 0; // of a flush while the row was copied: the row is not on the device
};

/// Copies folder trees between directory handles: the calling thread walks and makes folders,
/// links and special files; regular files go to a small pool. One instance serves a whole run.
class TreeCopier
{
public:
    enum class Scope { Everything, FilesOnly };

    explicit TreeCopier(const CopyOptions& options);
    ~TreeCopier();
    TreeCopier(const TreeCopier&) = delete;
    TreeCopier& operator=(const TreeCopier&) = delete;

    /// Copies the entries of srcDir into dstDir (FilesOnly: no sub-folders), entering at most
    /// levels of sub-folders below srcDir. dstMade: this run made dstDir, so nothing stands in it.
    /// With folderStat, dstDir takes that owner, mode and times once its content is complete. ok
    /// when every entry arrived, no deeper folder was met and the copy was not cancelled, else the
    /// first fault; what the target could not keep (modes, owners, times) is a warning. Takes both
    /// descriptors.
    /// keepName, when given, picks which of srcDir's own entries are copied (a run of files).
    /// byteAllowance (when not negative): the most bytes of regular files the row may bring; a file
    /// that would pass it is not written and fails the row with overReason.
    TreeCopyResult copyTree(Fd srcDir, Fd dstDir, bool dstMade, Scope scope,
        const struct stat* folderStat, const std::string& srcPath, std::int64_t levels,
        std::int64_t byteAllowance = -1, std::string_view overReason = {},
        const std::function<bool(std::string_view)>& keepName = {});

    /// Bytes of srcDir's entries as the survey counts them (everything but folders, at its size),
    /// entering at most levels of sub-folders (none with FilesOnly) and never a folder this run
    /// fills; counting stops once past most. -1 when that cannot be told (a folder moved while it
    /// was measured). keepName as for copyTree.
    std::int64_t measure(int srcDir, Scope scope, std::int64_t levels, std::int64_t most,
        const std::function<bool(std::string_view)>& keepName = {},
        const std::string& srcPath = {});

    /// Remembers dir as a folder this run fills, which the copy never enters as a source folder.
    void noteDestination(int dir);
    bool isDestination(int dir) const;
    bool isDestination(const struct stat& dir) const;

    /// The sink the rows copied from now on record their files in; null: none.
    void setManifestSink(const ManifestSink* sink) { m_manifest = sink; }
    /// The first names of linked files in the numbered folder the rows copied from now on go to;
    /// null: every name is written.
    void setLinkedNames(LinkedNames* names) { m_links = names; }

    /// Until the digest of every file copied so far is in its manifest: the last files of a row
    /// are hashed while the row is flushed. Not while a row is copied.
    void waitDigests();

    bool cancelled() const;
    std::int64_t maxDepth() const { return m_options.maxDepth; }
    /// With oneFileSystem, folder (open below parent) is a mount point the survey left out.
    bool leftOnOtherMount(int parent, int folder) const;
    /// The source folder the rows' paths (srcPath) start with, for the options' exclusion.
    void setSourceRoot(std::string_view sourceRoot);

private:
    struct Job
    {
        std::shared_ptr<CopyDirNode> dir;
        std::string name;
        Fd src;
        bool replace = false; // something stands at the name
        /// Files of dir a re-run compares with the destination and copies where they differ, in
        /// place of one file.
        std::vector<MeasuredFile> compare {};
    };

    CopyTarget& targetOf(int dstDir);

public:
    /// Fails when name, about to be made or entered below dir, lands on an entry of another
    /// letter case on a case-insensitive target: writing there would overwrite or merge.
    bool clashesByCase(int dir, const std::string& name);

private:
    void walk(const std::shared_ptr<CopyDirNode>& node, Scope scope,
        const std::function<bool(std::string_view)>* keepName = nullptr);
    void copyFile(
        const std::shared_ptr<CopyDirNode>& node, std::string name, const struct stat* srcStat);
    void compareFiles(Job& job, FileHasher* hasher);
    void copySubfolder(const std::shared_ptr<CopyDirNode>& node, const std::string& name);
    bool linkedToFirst(
        const std::shared_ptr<CopyDirNode>& node, const std::string& name, struct stat& st);
    void waitIdle();
    void keepWithinBudget();
    void submit(Job job);
    void runJob(Job& job, FileHasher* hasher);
    void workerLoop(FileHasher* hasher);
    void stopWorkers() noexcept;

    /// The path below the source folder of srcPath, a folder's: "" or ending in '/'.
    std::string belowSource(const std::string& srcPath) const;
    /// The entry name (of d_type type) of the open folder dir is one the exclusion leaves out.
    bool leftOut(int dir, const std::string& below, const char* name, unsigned char type) const;

    CopyOptions m_options;
    std::size_t m_sourcePrefix = 0;
    const ManifestSink* m_manifest = nullptr;
    LinkedNames* m_links = nullptr;
    // Counts the walker's waits for an idle pool: a first name handed out before the last wait
    // has been written.
    std::uint64_t m_idleRound = 0;
    std::string m_tempPrefix;
    int m_folderBudget = 0;
    std::atomic<int> m_openFolders { 0 };
    std::vector<CopyDirNode*> m_walkPath; // the walker's chain of folders, outermost first
    std::map<dev_t, std::unique_ptr<CopyTarget>> m_targets;
    std::set<std::pair<dev_t, ino_t>> m_destinations; // walker only
    /// What measure() read of the regular files of the row about to be copied, by folder and
    /// sorted by name: a re-run compares these with the destination instead of reading the source
    /// a second time. Walker only.
    std::map<std::pair<dev_t, ino_t>, std::vector<MeasuredFile>> m_measured;
    std::size_t m_measuredCount = 0;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::size_t m_outstanding = 0;
    bool m_stopping = false;
    /// With a manifest, one a copying thread: the walker's first, then the workers'.
    std::vector<std::unique_ptr<FileHasher>> m_hashers;
    std::vector<std::thread> m_workers;
};

} // namespace splitmere
