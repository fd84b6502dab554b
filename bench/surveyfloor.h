// SPDX-License-Identifier: GPL-3.0-or-later
/// The floor of a survey: the fewest calls that do the walk's work (open and getdents64 of every
/// folder, fstatat of every name that is not a folder), nothing kept but the sum unless asked,
/// timed in the calling process as the benches time the walk.
#pragma once

#include <string>
#include <sys/resource.h>

namespace splitmere::bench {

/// One timed walk.
struct WalkRun
{
    double wall = -1; // negative: failed
    double cpu = 0; // processor seconds, user and system
    double load = 0; // cores busy with other work meanwhile
};

/// Processor seconds, user and system, of a getrusage() result.
double CpuOf(const rusage& usage);

/// Processor seconds of this process so far, all its threads counted.
double ProcessCpu();

/// The fewest calls on one thread.
WalkRun runFewestCalls(const std::string& root);

/// The same calls on several threads: the tree read level by level until there are enough folders
/// to share, then each thread takes the next of them and walks it down alone. With ownTables each
/// thread first takes a descriptor table of its own, as the walk's threads do. With keepListing
/// each thread also keeps what the survey must: every folder's path and as many bytes as its
/// listing record and footprint, in fresh memory (the folders of the levels read first excepted).
WalkRun runFewestCallsOnThreads(
    const std::string& root, int threads, bool ownTables, bool keepListing = false);

} // namespace splitmere::bench
