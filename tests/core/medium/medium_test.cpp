// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/medium/medium.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;

TEST(Medium, FootprintGivesExactClusterSumsAtEveryUnit)
{
    // Against the obvious sum, on sizes around cluster edges and random ones.
    std::vector<std::uint64_t> sizes = { 0, 1, 511, 512, 513, 4095, 4096, 4097, 32 * MiB - 1,
        32 * MiB, 32 * MiB + 1, 5 * GiB + 3, std::uint64_t { 1 } << 50 };
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i)
        sizes.push_back(random() >> (random() % 60));
    FolderFootprint folder;
    std::uint64_t largest = 0;
    for (std::uint64_t s : sizes) {
        AddFile(folder, "f", s);
        largest = std::max(largest, s);
    }
    for (std::int64_t unit = 512; unit <= 32 * MiB; unit *= 2) {
        SCOPED_TRACE(unit);
        std::uint64_t expected = 0;
        for (std::uint64_t s : sizes)
            expected += s / unit + (s % unit != 0);
        EXPECT_EQ(ClustersAt(folder, unit), expected);
    }
    EXPECT_EQ(folder.files, sizes.size());
    EXPECT_EQ(folder.largestFile, largest);
}

TEST(Medium, NamesCountTheirDirectoryEntries)
{
    struct Case
    {
        const char* name;
        std::uint32_t units, fatSlots, exfatSlots;
    };
    const Case cases[] = {
        { "a", 1, 2, 3 },
        { "abcdefghijklm", 13, 2, 3 }, // one long-name entry holds 13 units
        { "abcdefghijklmn", 14, 3, 3 },
        { "abcdefghijklmnop", 16, 3, 4 }, // an exFAT name entry holds 15
        { "\xc3\xa9t\xc3\xa9", 3, 2, 3 }, // "été": bytes are not units
        { "\xf0\x9f\x93\xb7", 2, 2, 3 }, // one emoji: a surrogate pair
        { "\xff\xfe", 2, 2, 3 }, // not UTF-8: a unit per byte
        { "abcdefghij\xc3\xa9klmnop", 17, 3, 4 }, // past the first eight ASCII bytes
        { "abcdefgh\xffxyz", 12, 2, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderFootprint f;
        AddSubfolder(f, c.name);
        EXPECT_EQ(f.nameUnits, c.units);
        EXPECT_EQ(f.fatSlots, c.fatSlots);
        EXPECT_EQ(f.exfatSlots, c.exfatSlots);
        EXPECT_EQ(f.folders, 1u);
        EXPECT_EQ(f.files, 0u);
    }
}

TEST(Medium, DiscPresetsTakeTheSmallerFormat)
{
    struct Case
    {
        const char* cliName;
        std::int64_t capacity;
        double splitMB;
    };
    const Case cases[] = {
        { "cd-r-80", 737280000, 703.12 },
        { "dvd", 4700372992, 4482.62 },
        { "DVD-DL", 8543666176, 8147.87 },
        { "bd-25", 25025314816, 23866 },
        { "bd-50", 50050629632, 47732 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cliName);
        const MediumPreset* preset = FindMediumPreset(c.cliName);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->capacityBytes, c.capacity);
        const double split = DiscSplitSize(c.capacity, 1048576.0, 2);
        EXPECT_DOUBLE_EQ(split, c.splitMB);
        EXPECT_LE(split * 1048576.0, static_cast<double>(c.capacity));
        EXPECT_LE(DiscSplitSize(c.capacity, 1073741824.0, 2) * 1073741824.0,
            static_cast<double>(c.capacity));
    }
    EXPECT_EQ(FindMediumPreset("floppy"), nullptr);
    EXPECT_EQ(MediumPresets().front().kind, MediumKind::PlainSize);
}

TEST(Medium, PlainKeepsTodaysByteSums)
{
    FolderFootprint f;
    AddFile(f, "a", 1000);
    AddSubfolder(f, "sub");
    const MediumModel plain = ModelOf(MediumKind::PlainSize, 0);
    EXPECT_EQ(FolderBytesOnMedium(plain, f, 1000), 1000);
    EXPECT_EQ(GroupPathBytes(plain, "a/b/c/"), 0);
    EXPECT_EQ(VolumeRoomBytes(plain, 123456789), 123456789);
}

TEST(Medium, SizesOnTheMedium)
{
    // One folder of three files (1 B, 5,000 B, 0 B) and a sub-folder.
    FolderFootprint f;
    AddFile(f, "a.txt", 1);
    AddFile(f, "b.txt", 5000);
    AddFile(f, "empty", 0);
    AddSubfolder(f, "sub");
    struct Case
    {
        FileSystemKind fs;
        std::int64_t unit;
        std::int64_t expected;
    };
    const Case cases[] = {
        // 1 + 1 clusters of data, the directory (2 + 4 * 2 entries of 32 bytes) in one cluster.
        { FileSystemKind::Fat, 32 * KiB, 3 * 32 * KiB },
        { FileSystemKind::Fat, 512, (1 + 10) * 512 + 512 },
        // Entry sets of 3, 12 entries: one cluster.
        { FileSystemKind::ExFat, 4 * KiB, (1 + 2) * 4 * KiB + 4 * KiB },
        // The larger of data blocks and a directory block (1 + 2 + 1) and an inode's share per
        // entry (4 * 16 KiB); with 64 KiB blocks the bytes are larger.
        { FileSystemKind::Ext4, 4 * KiB, 4 * 16 * KiB },
        { FileSystemKind::Ext4, 64 * KiB, (1 + 1 + 1) * 64 * KiB },
        // a.txt is resident; 4 file records; the index stays in the record.
        { FileSystemKind::Ntfs, 4 * KiB, 2 * 4 * KiB + 4 * 1024 },
        // 1 + 3 data sectors, 3 file entries, the folder's file entry, 3 directory extents,
        // path table records for the sub-folder.
        { FileSystemKind::DiscUdf, 2048, (4 + 3 + 1 + 3) * 2048 + 2 * (18 + 8 + 128) },
        { FileSystemKind::DiscIso, 2048, (4 + 2) * 2048 + 2 * (18 + 8 + 128) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fs));
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(FolderBytesOnMedium(MediumModel { c.fs, c.unit }, f, 5001), c.expected);
    }
}

TEST(Medium, VolumeReserveMatchesTheFormatters)
{
    // Room left by mkfs.fat -F 32 -s 64 on 300 MiB: 9,593 free clusters of 32 KiB; exfatprogs on
    // 64 MiB at 4 KiB: 15,868. The model may keep a little more, never less.
    const MediumModel fat { FileSystemKind::Fat, 32 * KiB };
    const std::int64_t fatRoom = VolumeRoomBytes(fat, 300 * MiB);
    EXPECT_LE(fatRoom, 9593 * 32 * KiB);
    EXPECT_GE(fatRoom, 9593 * 32 * KiB - 8 * 32 * KiB);
    const MediumModel exfat { FileSystemKind::ExFat, 4 * KiB };
    const std::int64_t exfatRoom = VolumeRoomBytes(exfat, 64 * MiB);
    EXPECT_LE(exfatRoom, 15868 * 4 * KiB);
    EXPECT_GE(exfatRoom, 15868 * 4 * KiB - 8 * 4 * KiB);
    // mkfs.ext4 -T default on 1 GiB leaves 249,189 free blocks, 13,107 of them reserved.
    const MediumModel ext4 { FileSystemKind::Ext4, 4 * KiB };
    const std::int64_t ext4Room = VolumeRoomBytes(ext4, GiB);
    EXPECT_LE(ext4Room, (249189 - 13107) * 4 * KiB);
    EXPECT_GE(ext4Room, (249189 - 13107) * 4 * KiB - 16 * 4 * KiB - 16 * KiB);
    for (const MediumPreset& preset : MediumPresets()) {
        if (preset.capacityBytes > 0) {
            const MediumModel disc = ModelOf(preset.kind, 0);
            EXPECT_GT(VolumeRoomBytes(disc, preset.capacityBytes), preset.capacityBytes - 2 * MiB);
        }
    }
}

// The group-by-group count ext4's reserve made before it was counted in closed form.
bool HasSuperblockCopy(std::int64_t group)
{
    if (group <= 1)
        return true;
    for (const std::int64_t base : { 3, 5, 7 }) {
        std::int64_t power = base;
        while (power < group)
            power *= base;
        if (power == group)
            return true;
    }
    return false;
}

TEST(Medium, SuperblockCopiesMatchTheGroupByGroupCount)
{
    // Every count up to a few million groups (a 256 TiB volume of 4 KiB blocks), then the step
    // at each power up to the largest group count a volume can have.
    std::int64_t copies = 0;
    for (std::int64_t groups = 0; groups <= (std::int64_t { 1 } << 21); ++groups) {
        ASSERT_EQ(Ext4SuperblockCopies(groups), copies) << groups;
        copies += HasSuperblockCopy(groups) ? 1 : 0;
    }
    for (const std::int64_t base : { 3, 5, 7 }) {
        for (std::int64_t power = base; power < (std::int64_t { 1 } << 55); power *= base) {
            for (const std::int64_t group : { power - 1, power, power + 1 }) {
                SCOPED_TRACE(group);
                EXPECT_EQ(Ext4SuperblockCopies(group + 1) - Ext4SuperblockCopies(group),
                    HasSuperblockCopy(group) ? 1 : 0);
            }
        }
    }
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Ext4SuperblockCopies(max), 2 + 39 + 27 + 22); // powers of 3, 5, 7 below 2^63
    EXPECT_EQ(Ext4SuperblockCopies(-1), 0);
}

TEST(Medium, CeilDivNearInt64Max)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        std::int64_t a, b, expected;
    };
    const Case cases[] = {
        { max, 1, max },
        { max, 2, std::int64_t { 1 } << 62 },
        { max, 4096, std::int64_t { 1 } << 51 },
        { max - 1, max, 1 },
        { max, max, 1 },
        { max, 32 * MiB, std::int64_t { 1 } << 38 },
        { 7, 2, 4 },
        { 8, 2, 4 },
        { 0, 3, 0 },
        { -5, 3, 0 },
        { std::numeric_limits<std::int64_t>::min(), 3, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
        EXPECT_EQ(CeilDiv(c.a, c.b), c.expected);
    }
}

// A split size of thousands of TB reaches the medium models as INT64_MAX bytes; each must answer
// at once, and without overflow (the sanitized build aborts on one).
TEST(Medium, HugeVolumesAreModelledAtOnce)
{
    // A minute at most: the group-by-group count took hours here.
    test::ExpectChild(test::RunInChild(
        [] {
            const std::int64_t max = std::numeric_limits<std::int64_t>::max();
            std::string faults;
            for (const MediumPreset& preset : MediumPresets()) {
                for (const std::int64_t capacity :
                    { max, max - 1, max / 2 + 1, std::int64_t { 1 } << 62 }) {
                    for (std::int64_t unit = 512; unit <= 32 * MiB; unit *= 4) {
                        const MediumModel model { preset.fileSystem,
                            preset.fileSystem == FileSystemKind::Plain ? 1 : unit };
                        const std::int64_t room = VolumeRoomBytes(model, capacity);
                        faults += test::Check(room > 0 && room <= capacity,
                            std::string(preset.cliName) + " at " + std::to_string(capacity)
                                + ", unit " + std::to_string(unit) + ": room "
                                + std::to_string(room));
                    }
                }
            }
            return faults;
        },
        60));
}

TEST(Medium, DefaultUnitsAndFileLimits)
{
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::Fat, 64 * GiB), 32 * KiB);
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::Fat, 40 * MiB), 512); // FAT32's cluster minimum
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::ExFat, 16 * GiB), 32 * KiB);
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::ExFat, 64 * GiB), 128 * KiB);
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::Ntfs, 0), 4 * KiB);
    EXPECT_EQ(DefaultClusterBytes(FileSystemKind::Ext4, 0), 4 * KiB);
    EXPECT_TRUE(ValidClusterBytes(512));
    EXPECT_TRUE(ValidClusterBytes(32 * MiB));
    EXPECT_FALSE(ValidClusterBytes(3000));
    EXPECT_FALSE(ValidClusterBytes(64 * MiB));

    EXPECT_EQ(FileLimitReason(FileSystemKind::Fat, 4 * GiB - 1), "");
    EXPECT_EQ(
        FileLimitReason(FileSystemKind::Fat, 4 * GiB), "FAT32 cannot hold a file of 4 GiB or more");
    EXPECT_NE(FileLimitReason(FileSystemKind::DiscIso, 4 * GiB), "");
    EXPECT_EQ(FileLimitReason(FileSystemKind::DiscUdf, 40 * GiB), "");
    EXPECT_EQ(FileLimitReason(FileSystemKind::ExFat, 40 * GiB), "");
}

TEST(Medium, DestinationReportsItsFileSystem)
{
    const DestinationMedium here = ReadDestinationMedium("/tmp");
    ASSERT_TRUE(here.ok) << here.error;
    EXPECT_TRUE(ValidClusterBytes(here.clusterBytes));
    EXPECT_GT(here.totalBytes, 0);
    EXPECT_GE(here.freeBytes, 0);
    const DestinationMedium missing = ReadDestinationMedium("/nonexistent/folder");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

} // namespace
