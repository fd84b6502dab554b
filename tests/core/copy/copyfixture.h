#pragma once

#include <functional>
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

/// Runs body in a forked child (so it may change mounts or drop privileges) and returns what it
/// returned: empty for success, "SKIP: why" when the test cannot run here, otherwise the fault.
std::string RunInChild(const std::function<std::string()>& body);

} // namespace splitmere::test
