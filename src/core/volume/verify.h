// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/volumedir.h"
#include "core/model/verifyreport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace splitmere {

/// Running figures of a verify in progress, written by the verify and polled by the window.
/// The totals are known once every volume's manifest was read and its folder listed.
struct VerifyLive
{
    std::atomic<std::int64_t> bytesDone { 0 };
    std::atomic<std::int64_t> filesDone { 0 };
    std::atomic<std::int64_t> bytesTotal { 0 };
    std::atomic<std::int64_t> filesTotal { 0 };
    std::mutex pathMutex;
    std::string currentPath;
};

/// How a file is read so that its bytes come from the medium, not from memory.
enum class MediumRead {
    /// Files over 1 MiB with O_DIRECT where the file system takes it; the rest as DropCache.
    Direct,
    /// The file's pages written out and dropped before reading, and dropped again after.
    DropCache,
    /// Whatever the cache holds: only for comparing speeds.
    Cached,
};

struct VerifyOptions
{
    /// Threads reading files; 0: the calling thread reads alone.
    int threads = 2;
    const std::atomic<bool>* cancel = nullptr;
    VerifyLive* live = nullptr;
    MediumRead read = MediumRead::Direct;
    /// A folder the destination's index calls unfinished is not verified, and not read.
    bool unfinishedFromIndex = true;
    /// Called with each folder's path ("Directory N/..." ending in '/') on the thread walking it as
    /// its files are queued, and each file's path on every thread that reads it; tests make it
    /// throw to see a failure reach the caller.
    std::function<void(std::string_view path)> entryHook {};
};

/// The numbers N of the "Directory N" folders directly inside a destination, ascending.
std::vector<int> NumberedFolders(int destinationDir);

/// Checks one numbered folder against its manifest: every listed file read back from the medium
/// and hashed, every file not listed counted as extra (the manifest and links aside).
VolumeVerdict VerifyVolume(int volumeDir, const VerifyOptions& options);

/// Checks the numbered folders of a destination: those given, or every one present together with
/// every one its index names (so a volume that is gone counts too). The volumes' files are read
/// by one pool, so a small volume does not leave a thread idle.
VerifyReport VerifyDestination(
    const std::string& destination, const std::vector<int>& volumes, const VerifyOptions& options);

/// As above, in a destination the caller opened once.
VerifyReport VerifyDestination(const DestinationDir& destination, const std::vector<int>& volumes,
    const VerifyOptions& options);

} // namespace splitmere
