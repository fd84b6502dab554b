#pragma once

#include "core/copy/copy.h"
#include "core/fs/fd.h"

#include <condition_variable>
#include <deque>
#include <functional>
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
    /// keepName, when given, picks which of srcDir's own entries are copied (a run of files).
    bool copyTree(Fd srcDir, Fd dstDir, Scope scope, const struct stat* folderStat,
        const std::string& srcPath, std::int64_t levels, CopyFailure* failure = nullptr,
        const std::function<bool(std::string_view)>& keepName = {});

    bool cancelled() const;
    std::int64_t maxDepth() const { return m_options.maxDepth; }

private:
    struct Job
    {
        std::shared_ptr<CopyDirNode> dir;
        std::string name;
        Fd src;
    };

    void walk(const std::shared_ptr<CopyDirNode>& node, Scope scope,
        const std::function<bool(std::string_view)>* keepName = nullptr);
    void copySubfolder(const std::shared_ptr<CopyDirNode>& node, const std::string& name);
    void submit(Job job);
    void runJob(Job& job);
    void workerLoop();

    CopyOptions m_options;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::size_t m_outstanding = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace splitmere
