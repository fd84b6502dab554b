// SPDX-License-Identifier: GPL-3.0-or-later
// burn and verify --drive end to end, onto libburn's stdio: pseudo-drives.
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace splitmere::test;

TEST(CliBurn, AnImageIsBurnedCheckedAndRefusedOnANonBlankDisc)
{
    const TempDir dir;
    std::string image(64 * 2048, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 / 2048 + i);
    WriteFile(dir / "volume.iso", image);
    const std::string iso = Quoted(dir / "volume.iso");
    const std::string disc = Quoted("stdio:" + (dir / "disc"));

    struct Case
    {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        { "burned onto a blank disc", "burn --image " + iso + " --drive " + disc, 0,
            dir / "volume.iso" + ": Burned and read back: the disc holds what was written\n" },
        { "the disc holds the image", "verify --drive " + disc + " --image " + iso, 0,
            "stdio:" + (dir / "disc") + ": Verified against " + (dir / "volume.iso") + "\n" },
        { "the same disc again is not blank", "burn --image " + iso + " --drive " + disc, 2,
            dir / "volume.iso" + ": Not burned: the disc is not blank: it holds data\n" },
        { "no drive", "burn --image " + iso, 2, "" },
        { "an image and a source",
            "burn " + Quoted(dir.path()) + " --image " + iso + " --drive " + disc, 2, "" },
        { "an image with no drive to check", "verify --image " + iso, 2, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellOutcome o = RunCli(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
    EXPECT_TRUE(ReadFile(dir / "disc") == image);

    // A byte changed on the disc since is found.
    image[5000] = static_cast<char>(image[5000] ^ 0x10);
    WriteFile(dir / "disc", image);
    const ShellOutcome changed = RunCli("verify --drive " + disc + " --image " + iso);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(
        changed.out, "stdio:" + (dir / "disc") + ": differs from " + (dir / "volume.iso") + "\n");
}

TEST(CliBurn, AVolumeOfAPlanIsChosenAsCopyChoosesItAndRefusedWithoutAnImage)
{
    const TempDir dir;
    MakeFile(dir / "src/a/file", 700000, true);
    MakeFile(dir / "src/b/file", 700000, true);
    const std::string burn
        = "burn " + Quoted(dir / "src") + " --size 1 --drive " + Quoted("stdio:" + (dir / "disc"));

    struct Case
    {
        const char* name;
        std::string options;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        { "two volumes in a script", "", 2, "",
            "splitmere-cli: 2 volumes need a disc each; in a script burn one --volume per call\n" },
        { "a volume the plan does not have", " --volume 3", 2, "",
            "splitmere-cli: the plan has no Directory 3 (it fills 2)\n" },
        { "a volume of the plan", " --volume 2", 2,
            "Directory 2: Not burned: cannot make the disc image of Directory 2 from the source in "
            "this build; burn an image already written with --image\n",
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellOutcome o = RunCli(burn + c.options);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_FALSE(Exists(dir / "disc"));
}
