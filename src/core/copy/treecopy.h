#pragma once

#include "core/copy/copy.h"
#include "core/fs/fd.h"
#include "core/volume/manifest.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace splitmere {

/// Gives the owner full access to a folder being filled (an earlier run may have left it
/// read-only); its own mode comes back when its content is complete. Where that is refused, the
/// writes that follow fail on their own.
void MakeWritable(int dir);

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

struct CopyRowState;
struct CopyDirNode;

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
    /// levels of sub-folders below srcDir. With folderStat, dstDir takes that owner, mode and
    /// times once its content is complete. True when every entry arrived, no deeper folder was
    /// met and the copy was not cancelled; otherwise failure, when given, tells the first fault.
    /// Takes both descriptors.
    bool copyTree(Fd srcDir, Fd dstDir, Scope scope, const struct stat* folderStat,
        const std::string& srcPath, std::int64_t levels, CopyFailure* failure = nullptr);

    /// The sink the rows copied from now on record their files in; null: none.
    void setManifestSink(const ManifestSink* sink) { m_manifest = sink; }

    bool cancelled() const;
    std::int64_t maxDepth() const { return m_options.maxDepth; }

private:
    struct Job
    {
        std::shared_ptr<CopyDirNode> dir;
        std::string name;
        Fd src;
    };

    void walk(const std::shared_ptr<CopyDirNode>& node, Scope scope);
    void copySubfolder(const std::shared_ptr<CopyDirNode>& node, const std::string& name);
    void submit(Job job);
    void runJob(Job& job);
    void workerLoop();

    CopyOptions m_options;
    const ManifestSink* m_manifest = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::size_t m_outstanding = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace splitmere
