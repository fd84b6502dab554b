// SPDX-License-Identifier: GPL-3.0-or-later
/// The floor of a copy with manifests that reads the source once: the bare calls that copy and
/// hash every file, with the copy's flushes while the row goes on, timed as copy_bench times the
/// product's copy.
#pragma once

#include "support/machineload.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace splitmere::bench {

/// One call sequence for the floor: each piece read into memory or mapped, then written and
/// hashed from there, on a thread beside the copying one or inline.
struct FloorCalls
{
    std::string name;
    bool mapped = false;
    std::size_t pieceBytes = 512 << 10;
    bool hashInline = false;
    bool writeback = false; // starts writing out every few MiB, as a long file's copy may
    bool readAhead = false; // opens files as listed and asks for their bytes ahead, as the copy
    bool whole = true; // names each file once it is whole, as the copy; else creates it named
};

/// The sequences tried for a tree of large or of small files, read ahead from a cold source;
/// SPLITMERE_BENCH_FLOOR replaces them ("read:256:wb,mmap:512:ahead,read:64:inline": KiB per
/// piece, then what is added; "named" creates each file under its name, not named once whole).
std::vector<FloorCalls> FloorCallsFor(bool largeFiles, bool cold);

/// Copies every folder and regular file below source into a new numbered folder of destination
/// with calls, threads files at once, their manifest written beside them, and ends with the
/// flushes of the product's copy run; helpers' CPU counts as the run's own. timesAfterClose: the
/// target stamps a file's time when it is closed, so it is set after.
Timed TimeFloor(const std::string& source, const std::string& destination, const FloorCalls& calls,
    int threads, const std::vector<pid_t>& helpers, bool timesAfterClose);

} // namespace splitmere::bench
