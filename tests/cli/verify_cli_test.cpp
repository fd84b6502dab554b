// SPDX-License-Identifier: GPL-3.0-or-later
#include "../core/volume/volumefixture.h"
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>

using namespace splitmere::test;

// Checks the verify command on two volumes built by hand, with manifests written by a test helper
// instead of a copy. The intact volumes and the usage errors come first, because the test then
// damages one file for good. From there on it expects exit code 1 for the whole set, while a
// volume without damage still verifies alone.
TEST(CliVerify, OneLinePerVolumeAndPerBadFileWithItsExitCode)
{
    TempDir dir;
    const std::string dest = dir / "out";
    MakeDirs(dest + "/Directory 1");
    MakeDirs(dest + "/Directory 2/photos");
    WriteFile(dest + "/Directory 1/a.txt", "alpha");
    // The line break in the name tests the output, which has to stay at one line per file.
    WriteFile(dest + "/Directory 2/photos/new\nline.jpg", std::string(100000, 'p'));
    WriteManifestFor(dest + "/Directory 1");
    WriteManifestFor(dest + "/Directory 2");
    const std::string quoted = "'" + dest + "'";

    struct Case
    {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> intact = {
        { "all", "verify " + quoted, 0, "Directory 1: Verified\nDirectory 2: Verified\n" },
        { "one volume", "verify --volume 2 " + quoted, 0, "Directory 2: Verified\n" },
        { "no DEST", "verify", 2, "" },
        { "two DESTs", "verify " + quoted + " " + quoted, 2, "" },
        { "bad volume", "verify --volume 0 " + quoted, 2, "" },
        { "unknown option", "verify --fast " + quoted, 2, "" },
        { "no volumes there", "verify '" + dir.path() + "'", 2, "" },
    };
    for (const Case& c : intact) {
        SCOPED_TRACE(c.name);
        const ShellOutcome o = RunCli(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.out, c.out);
    }

    // The file keeps its length, so only its content can give the change away.
    FlipBit(dest + "/Directory 2/photos/new\nline.jpg", 99999);
    const ShellOutcome damaged = RunCli("verify " + quoted);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.out,
        "Directory 1: Verified\n"
        "Directory 2: Not verified: 1 changed\n"
        "Directory 2/photos/new\\nline.jpg: changed\n");
    EXPECT_EQ(RunCli("verify --volume 1 " + quoted).exitCode, 0);
    // Volume 3 was never made; asking for it gives a line of its own and does not stop the report
    // on volume 1.
    EXPECT_EQ(RunCli("verify --volume 1,3 " + quoted).out,
        "Directory 1: Verified\nDirectory 3: Not verified: Directory 3 is missing\n");
}
