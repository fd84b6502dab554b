// SPDX-License-Identifier: GPL-3.0-or-later
/// A row being copied as the walker and the pool share it: its state and first failure, its
/// folders in work, and the progress figures it feeds.
#pragma once

#include "core/copy/rowflush.h"
#include "core/copy/treecopy.h"
#include "core/fs/fd.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace splitmere {

/// What one row's copy shares between the walker and the pool.
struct CopyRowState
{
    const CopyOptions* options = nullptr;
    const ManifestSink* manifest = nullptr;
    CopyTarget* target = nullptr;
    const std::string* tempPrefix = nullptr;
    std::atomic<int>* openFolders = nullptr;
    int folderBudget = 0;
    std::int64_t byteAllowance = -1;
    std::string_view overReason;
    std::atomic<std::int64_t> bytesClaimed { 0 };
    std::atomic<std::int64_t> bytesWriting { 0 }; // of the files written, not kept
    RowFlusher* flusher = nullptr;
    std::atomic<bool> failed { false };
    std::atomic<int> metadataError { 0 }; // the first refusal of the target to keep metadata
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();

    std::mutex failureMutex;
    CopyFailure firstFailure;

    bool cancelled() const
    {
        return options->cancel && options->cancel->load(std::memory_order_relaxed);
    }
    /// Counts a file's bytes against the row's allowance: false (and the row failed) when it would
    /// pass it.
    bool claim(std::int64_t bytes, std::string_view dir, std::string_view name)
    {
        const std::int64_t total = bytesClaimed.fetch_add(bytes) + bytes;
        if (byteAllowance < 0 || total <= byteAllowance)
            return true;
        bytesClaimed.fetch_sub(bytes);
        failWith(dir, name, overReason);
        return false;
    }
    /// Counts a file's bytes that are about to be written, for the flushes while the row goes on.
    void writing(std::int64_t bytes)
    {
        const std::int64_t total = bytesWriting.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (flusher)
            flusher->writing(total);
    }
    /// Fails the row; the first failure keeps errno's text (read at once) and where it was.
    void fail(std::string_view dir = {}, std::string_view name = {}, int error = errno)
    {
        if (!failed.exchange(true))
            record(dir, name, error ? std::system_category().message(error) : std::string());
    }
    /// Fails the row with a text of our own.
    void failWith(std::string_view dir, std::string_view name, std::string_view reason)
    {
        if (!failed.exchange(true))
            record(dir, name, std::string(reason));
    }

private:
    void record(std::string_view dir, std::string_view name, std::string reason)
    {
        std::lock_guard lock(failureMutex);
        firstFailure.reason = std::move(reason);
        firstFailure.path.assign(dir);
        if (!name.empty()) {
            if (!firstFailure.path.empty() && firstFailure.path.back() != '/')
                firstFailure.path.push_back('/');
            firstFailure.path.append(name);
        }
    }
};

/// A folder being copied: open on both sides while anything below it is in work, unless the
/// descriptor budget closed it, in which case it is reopened by name from its parent. The last
/// owner (walker or a file job) gives the copied folder its metadata, after its content is
/// complete.
struct CopyDirNode
{
    CopyRowState* row = nullptr;
    std::shared_ptr<CopyDirNode> parent;
    std::string name; // below parent
    Fd src;
    Fd dst;
    bool dstMade = false;
    bool applyMetadata = false;
    std::int64_t levelsBelow = 0; // sub-folder levels that may still be entered
    struct stat srcStat
    {
    };
    dev_t dstDev = 0;
    ino_t dstIno = 0;
    MountIdentity dstMount; // of dst, once asked; a sub-folder shares its parent's
    std::string srcPath;

    bool isOpen() const { return src.valid(); }
    void opened() { row->openFolders->fetch_add(1, std::memory_order_relaxed); }
    void closeHandles();
    bool reopen();
    ~CopyDirNode();
};

inline void UpdateCurrentPath(CopyRowState& row, const std::string& dir, std::string_view name)
{
    CopyLive* live = row.options->live;
    if (!live)
        return;
    std::lock_guard lock(live->pathMutex);
    live->currentPath.assign(dir);
    if (!name.empty()) {
        if (live->currentPath.empty() || live->currentPath.back() != '/')
            live->currentPath.push_back('/');
        live->currentPath.append(name);
    }
}

inline void AddBytes(CopyRowState& row, std::int64_t bytes)
{
    if (row.options->live)
        row.options->live->bytesDone.fetch_add(bytes, std::memory_order_relaxed);
}

inline void AddFile(CopyRowState& row)
{
    if (row.options->live)
        row.options->live->filesDone.fetch_add(1, std::memory_order_relaxed);
}

} // namespace splitmere
