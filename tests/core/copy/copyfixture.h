// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"

#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace splitmere::test {

/// A fresh folder below $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void RemoveTree(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
void SetMtime(
    const std::string& path, long long seconds, long nanoseconds, bool followLink = false);
bool Exists(const std::string& path);

/// One line per entry below root, sorted: relative name, type, mode, mtime, size, owner, and the
/// content or link target. Two trees copied faithfully describe alike.
std::string DescribeTree(const std::string& root);

/// Relative names of the temporary files the copy may have left below root.
std::vector<std::string> Leftovers(const std::string& root);

/// Each reported row's result text, by table row; a row reported twice fails the test.
using Results = std::map<int, std::string>;
Results Copy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, CopyOptions options = {});

/// "" when condition holds, else what failed on a line of its own: a child's cases add these up.
std::string Check(bool condition, const std::string& what);
/// Passes on "", skips on "SKIP: why", and fails with anything else.
void ExpectChild(const std::string& outcome);

/// Runs body in a forked child (so it may change mounts or drop privileges) and returns what it
/// returned: empty for success, "SKIP: why" when the test cannot run here, otherwise the fault.
std::string RunInChild(const std::function<std::string()>& body);

/// A mount namespace of this process's own, so that what it mounts vanishes with it: "" or
/// "SKIP: why".
std::string PrivateMounts();

/// Makes a FAT image in imageDir and mounts it at mountPoint through FUSE (case-insensitive
/// names, 2-second times, no modes): "" or "SKIP: why". Unmount with UnmountFuse.
std::string MountFatImage(const std::string& imageDir, const std::string& mountPoint);
void UnmountFuse(const std::string& mountPoint);

/// A system call this process answers with an error from now on (seccomp), all of its calls or
/// only those whose argument argIndex has every bit of flags set.
struct RefusedCall
{
    long number;
    int error;
    int argIndex = -1;
    unsigned flags = 0;
};
/// "" or "SKIP: why".
std::string RefuseCalls(const std::vector<RefusedCall>& calls);

/// One line per file below root, sorted: relative name, size and content; no metadata, so that a
/// copy on a target that keeps no modes or exact times still compares.
std::string DescribeContent(const std::string& root);

/// Bytes of all files below root.
long long TotalFileBytes(const std::string& root);

} // namespace splitmere::test
