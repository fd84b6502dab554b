#include "core/copy/copy.h"

#include "copyfixture.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

// Each case runs in a forked child: it changes mounts in a namespace of its own or gives up root.
namespace {

using Results = std::map<int, std::string>;

Results Copy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, int threads = CopyOptions {}.threads)
{
    Results results;
    CopyOptions options;
    options.threads = threads;
    CopyGroups(rows, source, destination, options,
        [&](int row, const CopyOutcome& outcome) { results[row] = ResultText(outcome); });
    return results;
}

std::string Check(bool condition, const std::string& what) { return condition ? "" : what + "\n"; }

/// A mount namespace of this process's own, so that what it mounts vanishes with it.
std::string PrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("SKIP: cannot unshare the mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("SKIP: cannot make mounts private: ") + std::strerror(errno);
    return "";
}

void ExpectChild(const std::string& outcome)
{
    if (outcome.starts_with("SKIP"))
        GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

const std::string Big(2 << 20, 'x');

} // namespace

TEST(CopyFaults, AFullDiskFailsTheRowWithoutATruncatedFile)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/large");
    MakeDirs(src + "/small");
    MakeDirs(out);
    WriteFile(src + "/large/first", "fits");
    WriteFile(src + "/large/too-big", Big);
    WriteFile(src + "/large/zlast", "still copied");
    WriteFile(src + "/small/note", "fits");

    ExpectChild(RunInChild([&] {
        std::string setup = PrivateMounts();
        if (!setup.empty())
            return setup;
        if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1M") != 0)
            return std::string("SKIP: cannot mount a small tmpfs: ") + std::strerror(errno);
        // One copier: with two, a later file can meet the disk still full of the big file's
        // temporary, and which files fail would depend on timing.
        Results results = Copy({ { 1, "large/", GroupKind::Subtree, 1, 0 },
                                   { 2, "small/", GroupKind::Subtree, 2, 0 } },
            src, out, 0);
        return Check(results[1]
                       == "Error:Could Not Copy directory " + src + "/large to " + out
                           + "/Directory 1/large",
                   "row 1: " + results[1])
            + Check(
                results[2] == "Directory Copied " + src + "/small to " + out + "/Directory 2/small",
                "row 2: " + results[2])
            + Check(!Exists(out + "/Directory 1/large/too-big"), "truncated file left in place")
            + Check(ReadFile(out + "/Directory 1/large/zlast") == "still copied",
                "rest of the row not copied")
            + Check(Leftovers(out).empty(), "temporary file left");
    }));
}

TEST(CopyFaults, AReadOnlyDestinationFailsEveryRow)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/a");
    MakeDirs(out + "/Directory 1");
    WriteFile(src + "/a/file", "data");

    ExpectChild(RunInChild([&] {
        std::string setup = PrivateMounts();
        if (!setup.empty())
            return setup;
        if (::mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, out.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
                != 0)
            return std::string("SKIP: cannot mount read-only: ") + std::strerror(errno);
        Results results
            = Copy({ { 1, "a/", GroupKind::Subtree, 1, 0 }, { 2, "a/", GroupKind::Subtree, 2, 0 } },
                src, out);
        return Check(results[1]
                       == "Error:Could Not Copy directory " + src + "/a to " + out
                           + "/Directory 1/a",
                   "row 1: " + results[1])
            + Check(results[2]
                    == "Error:Could Not Copy directory " + src + "/a to " + out + "/Directory 2/a",
                "row 2: " + results[2]);
    }));
}

TEST(CopyFaults, AnUnreadableFileFailsItsRowOnly)
{
    TempDir dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
    MakeDirs(src + "/a");
    MakeDirs(src + "/b");
    MakeDirs(out);
    WriteFile(src + "/a/readable", "open", 0644);
    WriteFile(src + "/a/secret", "closed", 0600);
    WriteFile(src + "/b/other", "other", 0644);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);

    ExpectChild(RunInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return std::string("SKIP: cannot become nobody: ") + std::strerror(errno);
        Results results
            = Copy({ { 1, "a/", GroupKind::Subtree, 1, 0 }, { 2, "b/", GroupKind::Subtree, 2, 0 } },
                src, out);
        return Check(results[1]
                       == "Error:Could Not Copy directory " + src + "/a to " + out
                           + "/Directory 1/a",
                   "row 1: " + results[1])
            + Check(results[2] == "Directory Copied " + src + "/b to " + out + "/Directory 2/b",
                "row 2: " + results[2])
            + Check(ReadFile(out + "/Directory 1/a/readable") == "open", "readable file not copied")
            + Check(!Exists(out + "/Directory 1/a/secret"), "unreadable file made")
            + Check(Leftovers(out).empty(), "temporary file left");
    }));
}
