// SPDX-License-Identifier: GPL-3.0-or-later
// burn and verify --drive end to end, onto libburn's stdio: pseudo-drives.
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace splitmere::test;

// Runs burn and verify through the command line, with an ordinary file in the temporary folder
// taking the place of the disc. The first test burns a ready image and compares that file with it
// byte for byte; the second plans a source tree, burns one volume of it and verifies it by its own
// manifest. The file is the state the steps share, so their order matters: it is burned first,
// verified next, and then altered by one byte to see verify exit with 1. Refused commands exit
// with 2.
TEST(CliBurn, AnImageIsBurnedCheckedAndRefusedOnANonBlankDisc)
{
    const TempDir dir;
    std::string image(64 * 2048, '\0');
    // The division comes before the sum, so the byte at a given offset grows by 7 from one
    // 2048-byte block to the next: i = 0 gives 0, and i = 2048 gives 7 + 2048, which is 7 modulo
    // 256. With i alone all 64 blocks would be equal, and blocks written in the wrong order would
    // go unnoticed.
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
    // The order counts: the first case fills the disc that the second verifies and the third finds
    // no longer blank.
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
    // Compared after all the cases, so this also shows that the refused burns left the disc as it
    // was.
    EXPECT_TRUE(ReadFile(dir / "disc") == image);

    // A byte changed on the disc since is found.
    image[5000] = static_cast<char>(image[5000] ^ 0x10);
    WriteFile(dir / "disc", image);
    const ShellOutcome changed = RunCli("verify --drive " + disc + " --image " + iso);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(
        changed.out, "stdio:" + (dir / "disc") + ": differs from " + (dir / "volume.iso") + "\n");
}

TEST(CliBurn, AVolumeOfAPlanIsChosenAsCopyChoosesItAndBurnedFromTheSource)
{
    // Two files of 700000 bytes make 1400000, more than the 1048576 of --size 1, so a and b land
    // in separate volumes.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellOutcome o = RunCli(burn + c.options);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
    // A refusal must come before the drive is opened for writing, which would leave a file here.
    EXPECT_FALSE(Exists(dir / "disc"));

    // A volume of the plan goes onto the disc as the image copy --images would write, streamed
    // from the source, and the disc reads back as that volume.
    const ShellOutcome burned = RunCli(burn + " --volume 2");
    EXPECT_EQ(burned.exitCode, 0) << burned.err;
    EXPECT_EQ(burned.out.rfind("Directory 2: Burned", 0), 0u) << burned.out;
    // An independent reader lists the files, so the check does not rest on the program's own view
    // of the disc.
    const ShellOutcome listed
        = RunShell("xorriso -indev " + Quoted(dir / "disc") + " -find / -type f 2>/dev/null");
    EXPECT_NE(listed.out.find("/b/file"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("/a/file"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("SPLITMERE.SHA256"), std::string::npos) << listed.out;

    // The disc in the drive is checked against the manifest it holds; a changed byte names its
    // file.
    const std::string drive = " --drive " + Quoted("stdio:" + (dir / "disc"));
    const ShellOutcome verified = RunCli("verify" + drive);
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "stdio:" + (dir / "disc") + ": Verified\n");
    std::string disc = ReadFile(dir / "disc");
    // Finds where the file's data lies in the raw image by its first 4096 bytes; the byte changed
    // at offset 100 is then inside b/file and not in the file system's own records.
    const std::size_t at = disc.find(ReadFile(dir / "src/b/file").substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    disc[at + 100] = static_cast<char>(disc[at + 100] ^ 1);
    WriteFile(dir / "disc", disc);
    const ShellOutcome changed = RunCli("verify" + drive);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.out.find("b/file"), std::string::npos) << changed.out;
}
