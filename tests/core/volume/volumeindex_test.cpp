// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/volumeindex.h"

#include "core/fs/fd.h"
#include "core/jobs/destinationcopy.h"
#include "support/copyfixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace splitmere;
using namespace splitmere::test;

namespace {

// Checks the text form of the destination index and the decisions drawn from it. An index goes out
// through WriteIndex or IndexText and must come back equal through ReadIndex or ParseIndex, while
// text that is cut, malformed or of a newer version must be refused with a message naming the
// cause. This sample, full of awkward names and values, feeds both the round trip and the texts
// cut short. The remaining tests cover settings compared by SettingsDifferenceText, and sizes
// close to the 64-bit limit, in the index alone and together with a plan.
VolumeIndex SampleIndex()
{
    VolumeIndex index;
    index.settings = { "/home/me/odd\nsource\\ folder/", 4.7, SizeUnit::GB,
        { "manifest", "split-large" }, "dvd", 2048 };
    index.volumes = 3;
    // One entry for each of the three volumes, in order. The number is the count of failed rows,
    // so it is 2 only beside Failed.
    index.progress = { { VolumeProgress::Complete, 0 }, { VolumeProgress::Failed, 2 },
        { VolumeProgress::Planned, 0 } };
    index.groups = {
        { 1, 5, GroupKind::RootFiles, "" },
        { 1, 700, GroupKind::Subtree, " lead\\ing space/new\nline/" },
        { 2, 1 << 20, GroupKind::OwnFiles, "big/" },
        { 3, 9, GroupKind::FileRun, "big/" },
    };
    // The fields are path, volume, size, seconds and nanoseconds. The values sit at the edges: a
    // time of zero, one before 1970, one past what 32 bits hold, and a size above 2^40. The file
    // called "end 1" reads like the closing line and must not be taken for it.
    index.files = {
        { "a.txt", 1, 12, 1700000000, 123456789 },
        { "photos/with space/\xff\xfe.jpg", 1, 4 << 20, 0, 0 },
        { "new\nline\\back\rcr", 2, 0, -1, 999999999 },
        { "end 1", 3, (std::int64_t(1) << 40) + 3, 4102444800, 1 },
    };
    return index;
}

} // namespace

TEST(VolumeIndex, WrittenIndexReadsBackTheSame)
{
    TempDir dir;
    const Fd destination = OpenDirectoryPath(dir.path());
    // Both rounds use the same folder, so the much shorter empty index replaces the sample, and
    // anything left over from the longer text would make the second read fail.
    for (const VolumeIndex& index : { SampleIndex(), VolumeIndex {} }) {
        const WriteOutcome written = WriteIndex(destination.get(), index);
        ASSERT_TRUE(written.ok) << written.message;
        const IndexRead read = ReadIndex(destination.get());
        ASSERT_EQ(read.status, IndexRead::Status::Read) << read.message;
        EXPECT_EQ(read.index, index);
    }
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    // Looks in the folder that holds the temporary one and counts on no index lying there. No
    // index is a status of its own, apart from one that cannot be read.
    EXPECT_EQ(ReadIndex(OpenDirectoryPath(dir / "..").get()).status, IndexRead::Status::Absent);
}

TEST(VolumeIndex, RefusesWhatItDidNotWriteWhole)
{
    const std::string text = IndexText(SampleIndex());
    const std::string head
        = "splitmere-index 1\nsource /s\nsplit-size 650 MB\noptions\nvolumes 1\n";
    // Version 2 adds the medium line and allows volume and group lines; the cases below put each
    // of these in the wrong version or form.
    const std::string v2
        = "splitmere-index 2\nsource /s\nsplit-size 650 MB\nmedium plain 1\noptions\nvolumes 1\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    // The sample closes with "end 4" and a newline, six characters, so dropping eight also damages
    // the last file line. Dropping just the newline must be refused too, since "end 4" could be
    // the start of a longer number. In "count off" the closing line claims one file where none is
    // listed.
    const Case cases[] = {
        { "cut short", text.substr(0, text.size() - 8), "cut short" },
        { "last newline cut", text.substr(0, text.size() - 1), "cut short" },
        { "count off", head + "end 1\n", "number of files" },
        { "newer version", "splitmere-index 3\n", "newer version" },
        { "no medium", "splitmere-index 2\nsource /s\nsplit-size 650 MB\noptions\n", "medium" },
        { "volume out of order", v2 + "volume 2 complete\nend 0\n", "volume before it" },
        { "failed without a count", v2 + "volume 1 failed\nend 0\n", "not a volume line" },
        { "unknown state", v2 + "volume 1 done\nend 0\n", "not a volume line" },
        { "unknown group kind", v2 + "group 1 5 tree a/\nend 0\n", "not a group line" },
        { "volume line in version 1", head + "volume 1 complete\nend 0\n", "not a file line" },
        { "someone else's file", "shopping list\n", "not a Splitmere index" },
        { "no unit", "splitmere-index 1\nsource /s\nsplit-size 650\n", "split size" },
        { "bad time", head + "file 1 5 12 a\nend 1\n", "not a file line" },
        { "bad escape", head + "file 1 5 12.000000000 a\\q\nend 1\n", "cannot be read" },
        { "text after the end", head + "end 0\nmore\n", "follows the end" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexRead read = ParseIndex(c.text);
        EXPECT_EQ(read.status, IndexRead::Status::Invalid);
        // Only a fragment of the message is compared, enough to show that the text was refused for
        // the intended reason and not for an earlier one.
        EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
    }
}

TEST(VolumeIndex, ReadsTheFirstVersionWithoutProgressOrMedium)
{
    // The file line gives volume 2, size 3 and a time of 4 seconds and 5 nanoseconds. The nine
    // digits after the point matter: read as a plain fraction without its zeros, 5 would be
    // something else.
    const IndexRead read
        = ParseIndex("splitmere-index 1\nsource /s\nsplit-size 650 MB\n"
                     "options manifest\nvolumes 2\nfile 2 3 4.000000005 a/b\nend 1\n");
    ASSERT_EQ(read.status, IndexRead::Status::Read) << read.message;
    VolumeIndex expected;
    expected.settings = { "/s", 650, SizeUnit::MB, { "manifest" }, "", 0 };
    expected.volumes = 2;
    expected.files = { { "a/b", 2, 3, 4, 5 } };
    EXPECT_EQ(read.index, expected);
    // It recorded no medium, cluster or split-large: a plan with any of them may be its own.
    EXPECT_EQ(SettingsDifferenceText(
                  { "/s", 650, SizeUnit::MB, { "split-large", "manifest" }, "dvd", 2048 },
                  read.index.settings),
        "");
    // Version 1 did record the manifest option, so its absence from the plan is still a
    // difference.
    EXPECT_EQ(SettingsDifferenceText({ "/s", 650, SizeUnit::MB, {} }, read.index.settings),
        "options none here, manifest in the index");
    EXPECT_EQ(UnfinishedText({ VolumeProgress::Complete, 0 }), "");
    EXPECT_EQ(
        UnfinishedText({ VolumeProgress::Failed, 2 }), "2 rows failed to copy; copy it again");
}

// Sizes are summed over the index (what an old plan leaves in a folder), so an index whose sizes
// are negative or add up past INT64_MAX is refused; one that reaches INT64_MAX is read and summed
// with the plan's bytes without overflow.
TEST(VolumeIndex, SizesNeverSumPastWhatTheyCanHold)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> sizes;
        const char* message; // "" when read
    };
    // max / 8 is 2^60 - 1. Eight of them make 2^63 - 8 and still fit; the ninth passes the limit,
    // so the running sum has to be checked at each file and not just once for large values. The
    // last case lands exactly on the limit, which is allowed.
    const Case cases[] = {
        { "negative", { 5, -1 }, "not a file line" },
        { "past INT64_MAX", { max, 1 }, "larger than any volume holds" },
        { "many large ones", std::vector<std::int64_t>(9, max / 8), "larger than any volume" },
        { "exactly INT64_MAX", { max - 1, 1 }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeIndex index;
        index.volumes = 1;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            index.files.push_back({ "f" + std::to_string(i), 1, c.sizes[i], 0, 0 });
        const IndexRead read = ParseIndex(IndexText(index));
        // An empty expected message marks the case that must be read.
        if (*c.message == 0) {
            EXPECT_EQ(read.status, IndexRead::Status::Read) << read.message;
        } else {
            EXPECT_EQ(read.status, IndexRead::Status::Invalid);
            EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
        }
    }

    TempDir dir;
    VolumeIndex old;
    old.settings = IndexSettingsOf(dir.path(), 1, SizeUnit::MB, true);
    old.volumes = 1;
    old.files = { { "gone/huge", 1, max, 0, 0 } };
    ASSERT_TRUE(WriteIndex(OpenDirectoryPath(dir.path()).get(), old).ok);
    const std::vector<CopyRow> rows { { 1, "kept/", GroupKind::Subtree, 1, 10 } };
    // The old file alone takes up INT64_MAX bytes of volume 1, and the row for kept/ comes on top,
    // so adding the two as 64-bit integers would overflow. The settings passed are the index's
    // own, which leaves the sizes as the one thing to object to.
    const IndexCheck check = CheckDestinationIndex(dir.path(), old.settings, rows, 1e300);
    EXPECT_EQ(check.overfilled, std::set<std::int64_t> { 1 });
}

TEST(VolumeIndex, NamesEachSettingThatDiffers)
{
    const IndexSettings index { "/data/", 700, SizeUnit::MB, { "manifest" } };
    struct Case
    {
        const char* name;
        IndexSettings here;
        std::string text;
    };
    // Limits are compared by amount, not as written: 700 / 1024 GB is 0.68359375 GB, the same as
    // 700 MB, while 700 GB is not. A closing slash on the source is ignored and left out of the
    // message. This index lacks a medium and split-large, and unlike one read from version 1 text,
    // that counts as a difference. When the medium differs, the cluster size is not named as well.
    const Case cases[] = {
        { "same", index, "" },
        { "same folder without the slash", { "/data", 700, SizeUnit::MB, { "manifest" } }, "" },
        { "same limit in another unit", { "/data/", 700.0 / 1024, SizeUnit::GB, { "manifest" } },
            "" },
        { "split size", { "/data/", 650, SizeUnit::MB, { "manifest" } },
            "split size 650 MB here, 700 MB in the index" },
        { "unit", { "/data/", 700, SizeUnit::GB, { "manifest" } },
            "split size 700 GB here, 700 MB in the index" },
        { "source and options", { "/other", 700, SizeUnit::MB, {} },
            "source /other here, /data in the index; options none here, manifest in the index" },
        { "medium", { "/data/", 700, SizeUnit::MB, { "manifest" }, "ext4", 4096 },
            "medium ext4 here, plain in the index" },
        { "split-large", { "/data/", 700, SizeUnit::MB, { "split-large", "manifest" } },
            "options split-large manifest here, manifest in the index" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsDifferenceText(c.here, index), c.text);
    }
    // With the same medium on both sides, the cluster size is compared and named by itself.
    EXPECT_EQ(SettingsDifferenceText({ "/data", 700, SizeUnit::MB, {}, "ext4", 65536 },
                  { "/data", 700, SizeUnit::MB, {}, "ext4", 4096 }),
        "cluster 65536 bytes here, 4096 bytes in the index");
}
