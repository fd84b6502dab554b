// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/copyfixture.h"

#include "core/fs/process.h"
#include "core/text/copytext.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace splitmere::test {

namespace {

    // The copy tests run in a process set up as the programs set theirs up.
    class ProcessSetUp : public ::testing::Environment
    {
    public:
        // GoogleTest calls this once per run of the tests, before the first of them starts.
        void SetUp() override { PrepareProcess(); }
    };
    // The initializer registers the environment before main runs, and GoogleTest then owns and
    // deletes the object.
    [[maybe_unused]] auto* const processSetUp
        = ::testing::AddGlobalTestEnvironment(new ProcessSetUp);

} // namespace

Results Copy(const std::vector<CopyRow>& rows, const std::string& source,
    const std::string& destination, const CopyOptions& options)
{
    Results results;
    // The callback fills the local map by reference. A row that is never reported has no entry,
    // and for a repeated one the later text replaces the earlier.
    CopyGroups(rows, source, destination, options, [&](int row, const CopyOutcome& outcome) {
        EXPECT_FALSE(results.count(row)) << "row reported twice";
        results[row] = ResultText(outcome);
    });
    return results;
}

void ExpectChild(const std::string& outcome)
{
    // GTEST_SKIP returns from this function only, so statements after the call in the test still
    // run.
    if (outcome.starts_with("SKIP"))
        GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

std::string MountFatImage(const std::string& imageDir, const std::string& mountPoint)
{
    const std::string image = imageDir + "/fat.img";
    MakeDirs(mountPoint);
    // The size is in KiB, so 32768 makes a 32 MiB image. A missing tool also gives a nonzero
    // status and so a skip.
    if (std::system(("mkfs.vfat -C '" + image + "' 32768 >/dev/null 2>&1").c_str()) != 0)
        return "SKIP: cannot make a FAT image (mkfs.vfat from dosfstools)";
    if (std::system(("fusefat -o rw+ '" + image + "' '" + mountPoint + "' >/dev/null 2>&1").c_str())
        != 0)
        return "SKIP: cannot mount a FAT image through FUSE (fusefat, /dev/fuse)";
    return "";
}

// MNT_DETACH takes the mount out of the tree even while it is in use.
void UnmountFuse(const std::string& mountPoint) { ::umount2(mountPoint.c_str(), MNT_DETACH); }

} // namespace splitmere::test
