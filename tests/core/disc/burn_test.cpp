// SPDX-License-Identifier: GPL-3.0-or-later
// Burning through libburn's stdio: pseudo-drives, which write a file through the same code path
// as a disc.
#include "core/disc/burn.h"
#include "core/disc/burnvolumes.h"
#include "core/disc/drive.h"
#include "core/fs/fd.h"
#include "core/volume/sha256.h"
#include "support/burnsource.h"
#include "support/child.h"
#include "support/copyfixture.h"
#include "support/extentmap.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <libburn/libburn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// The prefix makes libburn treat the rest as a file path: /tmp/t/disc becomes stdio:/tmp/t/disc.
std::string Drive(const std::string& path) { return "stdio:" + path; }

} // namespace

TEST(Burn, TheDiscHoldsTheImageAndIsReadBackFromIt)
{
    const TempDir dir;
    // 300 whole sectors of 2048 bytes, 614400 bytes in all, so the file written can equal the
    // image without any padding at its end.
    const std::string image = PatternBytes(300 * 2048);
    WriteFile(dir / "volume.iso", image);
    BurnLive live;
    const BurnOutcome outcome
        = BurnImageFile(Drive(dir / "disc"), dir / "volume.iso", &live, nullptr);
    // An assertion, not an expectation: everything below needs a disc that was written.
    ASSERT_EQ(outcome.status, BurnStatus::Burned) << outcome.reason;
    EXPECT_TRUE(ReadFile(dir / "disc") == image) << "the disc differs from the image";
    // The expected digest is taken from the image in memory, so it does not depend on what the
    // burn read or wrote.
    Sha256 sha;
    sha.update(image.data(), image.size());
    EXPECT_EQ(outcome.writtenDigest, HexOf(sha.finish()));
    EXPECT_EQ(live.phase.load(), BurnPhase::Done);
    EXPECT_EQ(live.bytesDone.load(), static_cast<std::int64_t>(image.size()));

    // Reading the disc on its own finds the same bytes, and a byte changed on it since.
    const DiscReading reading = ReadDisc(Drive(dir / "disc"), -1, nullptr, nullptr);
    ASSERT_TRUE(reading.ok) << reading.reason;
    EXPECT_EQ(reading.bytes, static_cast<std::int64_t>(image.size()));
    EXPECT_EQ(HexOf(reading.digest), outcome.writtenDigest);
    std::string flipped = image;
    // XOR with 1 changes the byte whatever its value. The length stays the same, so only the
    // digest can reveal the change. Byte 123457 is in sector 60, well inside the image.
    flipped[123457] = static_cast<char>(flipped[123457] ^ 1);
    WriteFile(dir / "disc", flipped);
    EXPECT_NE(
        HexOf(ReadDisc(Drive(dir / "disc"), -1, nullptr, nullptr).digest), outcome.writtenDigest);
}

TEST(Burn, ADiscThatCannotTakeTheImageIsRefusedBeforeAByteIsWritten)
{
    struct Case
    {
        const char* name;
        /// What the "disc" holds before; nullopt: no file there.
        std::optional<std::string> before;
        std::string address; // "{dir}" is the case's folder
        const char* reason;
        // Joined to the case's folder, so "." names the folder itself and missing.iso a file that
        // is never created.
        const char* image = "volume.iso";
    };
    const std::string data = PatternBytes(40 * 2048, 7);
    const std::vector<Case> cases = {
        { "a disc with data on it", std::string("an older image"), "stdio:{dir}/disc",
            "the disc is not blank" },
        { "a drive that cannot read back", std::nullopt, "stdio:/dev/null",
            "cannot read a disc back" },
        { "an image that is not there", std::nullopt, "stdio:{dir}/disc", "cannot read the image",
            "missing.iso" },
        { "an image that is a folder", std::nullopt, "stdio:{dir}/disc", "not a file", "." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        WriteFile(dir / "volume.iso", data);
        if (c.before)
            WriteFile(dir / "disc", *c.before);
        // The five characters of {dir} give way to the temporary folder, known only now. The
        // address of /dev/null has no such mark and stays as it is.
        std::string address = c.address;
        if (const auto at = address.find("{dir}"); at != std::string::npos)
            address.replace(at, 5, dir.path());
        const BurnOutcome outcome = BurnImageFile(address, dir / c.image, nullptr, nullptr);
        EXPECT_EQ(outcome.status, BurnStatus::Refused);
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        EXPECT_EQ(BurnOutcomeText(outcome), "Not burned: " + outcome.reason);
        EXPECT_TRUE(outcome.writtenDigest.empty());
        // A refusal must leave the target as it was: old data intact, and no file created where
        // there was none.
        if (c.before) {
            EXPECT_EQ(ReadFile(dir / "disc"), *c.before);
        } else {
            EXPECT_FALSE(Exists(dir / "disc"));
        }
    }
}

TEST(Burn, ATooSmallDiscIsRefusedBeforeWriting)
{
    const TempDir dir;
    // 600 sectors are 1228800 bytes, more than the 1048576 bytes of the file system mounted below.
    WriteFile(dir / "volume.iso", PatternBytes(600 * 2048));
    MakeDirs(dir / "small");
    ExpectChild(RunInChild([&] {
        // The mount is made in a child with mounts of its own, so the rest of the test program
        // does not see it. A setup that fails returns its message as the result.
        if (std::string setup = PrivateMounts(); !setup.empty())
            return setup;
        const std::string small = dir / "small";
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1M") != 0)
            return std::string("SKIP: cannot mount a small tmpfs: ") + std::strerror(errno);
        const BurnOutcome outcome
            = BurnImageFile(Drive(small + "/disc"), dir / "volume.iso", nullptr, nullptr);
        // Each failed check adds its text, so several can be reported together. An empty file left
        // on the small file system still counts as untouched.
        return Check(outcome.status == BurnStatus::Refused, "refused")
            + Check(outcome.reason.find("too small") != std::string::npos, outcome.reason)
            + Check(!Exists(small + "/disc") || ReadFile(small + "/disc").empty(), "untouched");
    }));
}

TEST(Burn, ACancelledBurnSaysSoAndClaimsNothing)
{
    const TempDir dir;
    BurnLive live;
    std::atomic<bool> cancel { false };
    // Waits until bytes are being written before it cancels. A cancel that came sooner would be
    // the other outcome, tested below, with a different text.
    std::thread canceller([&] {
        while (live.phase.load() != BurnPhase::Writing || live.bytesDone.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    // The slow source stretches these 20971520 bytes out, so that the canceller, which looks every
    // 5 ms, can act before the end.
    burn::burn_source* source = SlowBurnSource(20 << 20);
    const BurnOutcome outcome = BurnDisc(Drive(dir / "disc"), source, 20 << 20, &live, &cancel);
    burn::burn_source_free(source);
    // Joined before the results are checked, since the thread uses live and cancel, and a
    // std::thread destroyed while still joinable ends the program.
    canceller.join();
    EXPECT_EQ(outcome.status, BurnStatus::Cancelled);
    EXPECT_TRUE(outcome.writtenDigest.empty());
    EXPECT_EQ(BurnOutcomeText(outcome), "Cancelled: the disc cannot be used as it is");
    EXPECT_LT(live.bytesDone.load(), std::int64_t { 20 << 20 });

    // A cancel before the first byte leaves the disc as it was.
    source = SlowBurnSource(1 << 20);
    // The flag is still true from the burn above, so this one is cancelled from the start.
    const BurnOutcome early = BurnDisc(Drive(dir / "blank"), source, 1 << 20, nullptr, &cancel);
    burn::burn_source_free(source);
    EXPECT_EQ(BurnOutcomeText(early), "Cancelled before writing: the disc is still blank");
    EXPECT_FALSE(Exists(dir / "blank"));
}

namespace {

/// Answers the question between discs: "takes the disc out" by moving the file written aside.
struct FakeSwap : DiscSwap
{
    // Must be the path that the drive address names, or the rename would not clear the way for the
    // next disc.
    std::string disc;
    bool answer = true;
    std::vector<std::string> asked;

    bool insertBlankDisc(int volume, int count) override
    {
        // Recorded before the rename, so the count in the new name starts at 1: the first disc
        // becomes disc.1. The file is moved whatever the answer, and the path is then free, as a
        // blank disc would be.
        asked.push_back(InsertBlankDiscText(volume, count));
        std::rename(disc.c_str(), (disc + "." + std::to_string(asked.size())).c_str());
        return answer;
    }
};

} // namespace

TEST(Burn, VolumesGoOneDiscEachAndStopAtTheFirstNotBurned)
{
    struct Case
    {
        const char* name;
        bool answer;
        // Concerns the second volume burned, which is number 3.
        bool volumeTwoHasSource;
        std::vector<BurnStatus> expected;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        { "both burned, a blank disc asked for between", true, true,
            { BurnStatus::Burned, BurnStatus::Burned },
            { "Insert a blank disc for Directory 3 of 3" } },
        { "no second disc", false, true, { BurnStatus::Burned, BurnStatus::Cancelled },
            { "Insert a blank disc for Directory 3 of 3" } },
        { "no source for the second", true, false, { BurnStatus::Burned, BurnStatus::Refused },
            { "Insert a blank disc for Directory 3 of 3" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // Different patterns and lengths, 40960 and 61440 bytes, so volumes written in the wrong
        // order cannot pass for each other.
        WriteFile(dir / "1.iso", PatternBytes(20 * 2048, 1));
        WriteFile(dir / "3.iso", PatternBytes(30 * 2048, 3));
        FakeSwap swap;
        swap.disc = dir / "disc";
        swap.answer = c.answer;
        // Receives the volume's number, not its position in the list: 1 and then 3.
        const auto sourceFor = [&](int volume) {
            VolumeSource source;
            const std::string path = dir / (std::to_string(volume) + ".iso");
            if (volume == 3 && !c.volumeTwoHasSource) {
                source.error = "no image";
                return source;
            }
            source.source = burn::burn_file_source_new(path.c_str(), nullptr);
            source.size = static_cast<std::int64_t>(ReadFile(path).size());
            return source;
        };
        const std::vector<VolumeBurn> burns
            = BurnVolumes(Drive(swap.disc), { 1, 3 }, 3, sourceFor, swap, nullptr, nullptr);
        std::vector<BurnStatus> statuses;
        for (const VolumeBurn& burn : burns)
            statuses.push_back(burn.outcome.status);
        // Comparing whole lists also checks how many volumes were reported, not just their
        // statuses.
        EXPECT_EQ(statuses, c.expected);
        EXPECT_EQ(swap.asked, c.asked);
        EXPECT_TRUE(ReadFile(dir / "disc.1") == ReadFile(dir / "1.iso"));
        // The first disc was moved aside at the question, so a file here can only come from the
        // second burn.
        EXPECT_EQ(Exists(dir / "disc"), c.expected.back() == BurnStatus::Burned);
        if (Exists(dir / "disc")) {
            EXPECT_TRUE(ReadFile(dir / "disc") == ReadFile(dir / "3.iso"));
        }
    }
}

TEST(Burn, AVolumeWithoutAnImageIsRefusedNamingIt)
{
    const Plan plan;
    const VolumeSource source = BurnSourceForVolume(plan, 2);
    EXPECT_EQ(source.source, nullptr);
    EXPECT_NE(source.error.find("Directory 2"), std::string::npos) << source.error;
}

TEST(Burn, TheDiscIsReadFromTheMediumNotThePageCache)
{
    const TempDir dir;
    const std::string loopImage = dir / "medium.img", mountPoint = dir / "mnt";
    const std::string image = PatternBytes(200 * 2048, 5);
    WriteFile(dir / "volume.iso", image);
    MakeDirs(mountPoint);
    ExpectChild(RunInChild([&]() -> std::string {
        if (std::string setup = PrivateMounts(); !setup.empty())
            return setup;
        // The steps are chained with &&, so a failure in any of them gives a non-zero exit and the
        // test is skipped.
        const std::string make = "truncate -s 32M '" + loopImage + "' && mkfs.ext4 -q -F '"
            + loopImage + "' && mount -o loop '" + loopImage + "' '" + mountPoint + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0)
            return "SKIP: cannot mount an ext4 image through a loop device";
        const std::string disc = mountPoint + "/disc";
        const BurnOutcome burned = BurnImageFile(Drive(disc), dir / "volume.iso", nullptr, nullptr);
        if (!burned.burned())
            return "burn: " + burned.reason;

        // A byte of the disc changed in the loop image, below the file system and its cache.
        const std::optional<off_t> extent = FirstExtentOffset(disc);
        if (!extent)
            return std::string("SKIP: no extent map: ") + std::strerror(errno);
        const Fd medium(::open(loopImage.c_str(), O_RDWR));
        // Two sectors into the file's first extent, so within the 409600 bytes of the image and
        // clear of its first block.
        const off_t at = *extent + 4096;
        char byte = 0;
        if (::pread(medium.get(), &byte, 1, at) != 1)
            return "cannot read the loop image";
        byte = static_cast<char>(byte ^ 0x20);
        // The fsync brings the change to the medium, where a read that goes around the page cache
        // finds it.
        if (::pwrite(medium.get(), &byte, 1, at) != 1 || ::fsync(medium.get()) != 0)
            return "cannot change the loop image";

        // The stale pages are what a cached read sees, the premise of the test.
        if (ReadFile(disc) != image) {
            ::umount2(mountPoint.c_str(), MNT_DETACH);
            return "SKIP: the page cache was emptied under the test";
        }
        // volume.iso is unchanged and the cached pages still equal it, so a check that read the
        // cache would find no difference. Differs therefore shows that the medium was read.
        const DiscCheck check = CheckDisc(Drive(disc), dir / "volume.iso", nullptr, nullptr);
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        return Check(check.status == DiscCheckStatus::Differs, check.text);
    }));
}
