// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixture trees: made by the tests in a temporary folder, described for comparison, removed.

#include <cstdint>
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
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// Removes path and all below it through open folders, so that depth past PATH_MAX and folders
/// closed to their owner go too.
void RemoveTree(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
/// WriteFile with the file's folders made first.
void Put(const std::string& path, const std::string& content);
/// A file of size bytes, its folders made: sparse unless dense, in which case it is written with a
/// pattern.
void MakeFile(const std::string& path, std::int64_t size, bool dense = false);
std::string ReadFile(const std::string& path);
void SetMtime(
    const std::string& path, long long seconds, long nanoseconds, bool followLink = false);
bool Exists(const std::string& path);

/// One line per entry below root, sorted: relative name, type, mode, mtime, size, owner, and the
/// content or link target. Two trees copied faithfully describe alike.
std::string DescribeTree(const std::string& root);

/// One line per file below root, sorted: relative name, size and content; no metadata, so that a
/// copy on a target that keeps no modes or exact times still compares.
std::string DescribeContent(const std::string& root);

/// Bytes of all files below root.
long long TotalFileBytes(const std::string& root);

/// Relative names of the temporary files the copy may have left below root.
std::vector<std::string> Leftovers(const std::string& root);

} // namespace splitmere::test
