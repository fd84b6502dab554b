// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images of a plan: each fits the disc, reads back as the source through another program,
// passes that program's MD5 check, and a fault in it or in the source is caught.
#include "core/disc/image.h"
#include "core/disc/imageverify.h"
#include "core/disc/imagewrite.h"
#include "core/fs/fd.h"
#include "core/jobs/imagejob.h"
#include "core/jobs/prepare.h"
#include "core/jobs/runs.h"
#include "core/jobs/splitsession.h"
#include "core/survey/scan.h"
#include "core/text/verifytext.h"
#include "support/copyfixture.h"
#include "support/shell.h"
#include "support/surveyedplan.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace splitmere;
using namespace splitmere::test;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

bool HaveXorriso() { return RunShell("command -v xorriso && command -v osirrox").exitCode == 0; }

/// The plan copy --images --medium dvd --size megabytes makes of source.
std::shared_ptr<const Plan> ImagePlanOf(const std::string& source, double megabytes)
{
    PlanTarget target;
    target.mediumKind = MediumKind::DvdR;
    target.images = true;
    return SurveyedPlan(source, megabytes, target);
}

struct Written
{
    ImageRunResult result;
    std::vector<CopyOutcome> outcomes;
};

Written WriteImagesOf(const Plan& plan, const std::string& destination,
    const std::function<void(const CopyOutcome&)>& hook = {})
{
    const Preparation prepared = Prepare(plan, destination);
    Written written;
    written.result = WriteImages(
        ImagesOfPlan(plan, prepared.copy),
        [&](int, const CopyOutcome& outcome) {
            written.outcomes.push_back(outcome);
            if (hook)
                hook(outcome);
        },
        nullptr, nullptr);
    return written;
}

/// Random bytes, so that no two files and no two sectors of the image read alike.
void WriteRandom(const std::string& path, std::size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    WriteFile(path, data);
}

/// Twelve folders of about 1.5 MB: several 8 MB images. Names long and not ASCII, a folder
/// deeper than ISO 9660's eight levels, links, modes and whole-second times (what Rock Ridge
/// keeps of a time).
struct MixedTree
{
    TempDir temp;
    std::string path = temp / "src";

    MixedTree()
    {
        for (int folder = 0; folder < 12; ++folder) {
            const std::string top = path + "/folder " + std::to_string(folder) + " \u00e9t\u00e9";
            MakeDirs(top + "/sub");
            for (int file = 0; file < 6; ++file)
                WriteRandom(top + "/sub/file" + std::to_string(file), 250'000 + file * 1111,
                    static_cast<unsigned>(folder * 100 + file));
            WriteFile(top + "/" + std::string(120, 'n') + "\u65e5\u672c", "long name", 0600);
        }
        MakeDirs(path + "/deep/1/2/3/4/5/6/7/8/9", 0750);
        WriteFile(path + "/deep/1/2/3/4/5/6/7/8/9/bottom", "at the bottom", 0755);
        ::symlinkat("../folder 0 \u00e9t\u00e9/sub/file1", AT_FDCWD, (path + "/deep/link").c_str());
        WriteFile(path + "/root file", "in the root");
        RunShell("find " + Quoted(path) + " -type f -exec touch -m -d @1600000000 {} +");
        SetMtime(path + "/folder 3 \u00e9t\u00e9/sub/file0", 1'500'000'000, 0);
    }
};

/// The description of a tree with the times of its folders and links left out: merging images
/// into one folder touches the folders each one adds to, and a link's time is not set on Linux.
std::string WithoutFolderTimes(const std::string& description)
{
    std::string out;
    for (std::size_t pos = 0; pos < description.size();) {
        const std::size_t end = description.find('\n', pos);
        std::string line = description.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(" type=4 ") != std::string::npos
            || line.find(" type=12 ") != std::string::npos) {
            const std::size_t time = line.find(" mtime=");
            line.erase(time, line.find(' ', time + 1) - time);
        }
        out += line + '\n';
    }
    return out;
}

} // namespace

TEST(DiscImages, EveryImageFitsReadsBackAsTheSourceAndPassesItsMd5Check)
{
    if (!HaveXorriso())
        GTEST_SKIP() << "xorriso missing";
    const MixedTree source;
    const std::string out = source.temp / "out";
    MakeDirs(out);
    const auto plan = ImagePlanOf(source.path, 8);
    const Written written = WriteImagesOf(*plan, out);
    for (const CopyOutcome& outcome : written.outcomes)
        EXPECT_TRUE(outcome.copied()) << outcome.reason;
    ASSERT_FALSE(written.result.anyFailed);
    const std::vector<std::int64_t>& sizes = written.result.imageBytes;
    ASSERT_GE(sizes.size(), 2u);

    const std::string merged = source.temp / "merged";
    MakeDirs(merged);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::string image = out + "/" + ImageFileName(static_cast<int>(i + 1));
        struct stat st;
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, sizes[i]);
        EXPECT_LE(sizes[i], plan->settings.capacityBytes);
        const ShellOutcome check
            = RunShell("xorriso -md5 on -indev " + Quoted(image) + " -check_md5 FAILURE --");
        EXPECT_EQ(check.exitCode, 0) << check.err;
        // Each image's own manifest checks its own files, as sha256sum reads it.
        const std::string alone = source.temp / ("alone" + std::to_string(i));
        MakeDirs(alone);
        ASSERT_EQ(
            RunShell("osirrox -indev " + Quoted(image) + " -extract / " + Quoted(alone)).exitCode,
            0);
        EXPECT_EQ(
            RunShell("cd " + Quoted(alone) + " && sha256sum --quiet -c SPLITMERE.SHA256").exitCode,
            0);
        ASSERT_EQ(
            RunShell("osirrox -indev " + Quoted(image) + " -extract / " + Quoted(merged)).exitCode,
            0);
    }
    ::unlink((merged + "/SPLITMERE.SHA256").c_str());
    EXPECT_EQ(
        WithoutFolderTimes(DescribeTree(merged)), WithoutFolderTimes(DescribeTree(source.path)));
    EXPECT_TRUE(Leftovers(out).empty());

    const VerifyReport verified = RunVerify(out, {}, nullptr);
    EXPECT_TRUE(verified.verified());
    EXPECT_EQ(verified.volumes.size(), sizes.size());
    // The index names the image of every file.
    const std::string index = ReadFile(out + "/SPLITMERE-INDEX.txt");
    EXPECT_NE(index.find("options manifest images"), std::string::npos) << index;
    EXPECT_NE(index.find(" deep/1/2/3/4/5/6/7/8/9/bottom\n"), std::string::npos);
}

TEST(DiscImages, AVolumeWhoseImageWouldPassTheDiscGivesItsLastGroupsOn)
{
    const TempDir temp;
    const std::string src = temp / "src";
    for (const char* folder : { "a", "b", "c", "huge" })
        MakeDirs(src + "/" + folder);
    for (const char* folder : { "a", "b", "c" })
        MakeFile(src + "/" + folder + "/data", 3 * MiB);
    MakeFile(src + "/huge/data", 9 * MiB);
    // A plan that put everything on the first disc, as an estimate below the truth would.
    std::vector<CopyRow> rows;
    int row = 0;
    for (const char* folder : { "a", "b", "c", "huge" })
        rows.push_back({ ++row, std::string(folder) + "/", GroupKind::Subtree, 1, 3 * MiB });
    ImageSource source;
    source.sourceRoot = src + "/";
    const ImageFit fit = FitImages(rows, source, 8 * MiB);

    ASSERT_EQ(fit.images.size(), 2u);
    EXPECT_EQ(fit.rows[0].folder, 1);
    EXPECT_EQ(fit.rows[1].folder, 1);
    EXPECT_EQ(fit.rows[2].folder, 2);
    EXPECT_EQ(fit.rows[3].folder, TooLargeFolder);
    ASSERT_EQ(fit.refused.size(), 1u);
    EXPECT_EQ(fit.refused[0].first, 4);
    EXPECT_EQ(fit.refused[0].second, ImageTooLargeReason);
    EXPECT_EQ(fit.moved, 1);
    for (const auto& image : fit.images)
        EXPECT_LE(image->sizeBytes(), 8 * MiB);
}

TEST(DiscImages, FilesReadInChunksArriveWholeWithTheirManifest)
{
    if (!HaveXorriso())
        GTEST_SKIP() << "xorriso missing";
    // Files are read a MiB at a time and hashed beside the writer: sizes about those chunks.
    const TempDir temp;
    const std::string src = temp / "src";
    MakeDirs(src + "/sizes");
    unsigned seed = 20;
    for (const std::size_t bytes : { std::size_t(0), std::size_t(1), std::size_t(MiB - 1),
             std::size_t(MiB), std::size_t(MiB + 1), std::size_t(2 * MiB + MiB / 2 + 3) })
        WriteRandom(src + "/sizes/" + std::to_string(bytes), bytes, ++seed);
    const std::string out = temp / "out";
    MakeDirs(out);
    ASSERT_FALSE(WriteImagesOf(*ImagePlanOf(src, 8), out).result.anyFailed);
    EXPECT_TRUE(RunVerify(out, {}, nullptr).verified());
    const std::string extracted = temp / "extracted";
    ASSERT_EQ(RunShell("osirrox -indev " + Quoted(out + "/Directory 1.iso") + " -extract / "
                  + Quoted(extracted))
                  .exitCode,
        0);
    EXPECT_EQ(
        RunShell("cd " + Quoted(extracted) + " && sha256sum --quiet -c SPLITMERE.SHA256").exitCode,
        0);
    EXPECT_EQ(
        RunShell("diff -r " + Quoted(src + "/sizes") + " " + Quoted(extracted + "/sizes")).exitCode,
        0);
}

TEST(DiscImages, AFlippedByteFailsVerifyNamingTheFile)
{
    const TempDir temp;
    const std::string src = temp / "src";
    MakeDirs(src + "/photos");
    const std::string marked = "a sector of its own " + std::string(4000, '#');
    WriteFile(src + "/photos/marked", marked);
    WriteRandom(src + "/photos/other", 100'000, 7);
    const std::string out = temp / "out";
    MakeDirs(out);
    ASSERT_FALSE(WriteImagesOf(*ImagePlanOf(src, 8), out).result.anyFailed);
    ASSERT_TRUE(RunVerify(out, {}, nullptr).verified());

    const std::string image = out + "/Directory 1.iso";
    std::string bytes = ReadFile(image);
    const std::size_t at = bytes.find(marked);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] ^= 0x20;
    WriteFile(image, bytes);

    const VerifyReport report = RunVerify(out, {}, nullptr);
    ASSERT_EQ(report.volumes.size(), 1u);
    const VolumeVerdict& verdict = report.volumes[0];
    EXPECT_FALSE(verdict.verified());
    EXPECT_EQ(verdict.changed, 1);
    ASSERT_EQ(verdict.findings.size(), 1u);
    EXPECT_EQ(FindingText(verdict, verdict.findings[0]), "Directory 1.iso/photos/marked: changed");
    EXPECT_EQ(report.exitCode(), 1);
}

TEST(DiscImages, AFailedOrCancelledImageLeavesNoIsoBehind)
{
    enum class Fault { SourceShrinks, Cancel };
    for (const Fault fault : { Fault::SourceShrinks, Fault::Cancel }) {
        SCOPED_TRACE(fault == Fault::Cancel ? "cancel" : "source shrinks");
        const TempDir temp;
        const std::string src = temp / "src";
        for (const char* folder : { "a", "b" }) {
            MakeDirs(src + "/" + folder);
            WriteRandom(src + "/" + folder + "/data", 5 * MiB, 3);
        }
        const std::string out = temp / "out";
        MakeDirs(out);
        const auto plan = ImagePlanOf(src, 8);
        const Preparation prepared = Prepare(*plan, out);
        std::atomic<bool> cancel { false };
        // Once the first image is written, the second one's file shrinks or the run is stopped.
        const ImageRunResult result = WriteImages(
            ImagesOfPlan(*plan, prepared.copy),
            [&](int, const CopyOutcome& outcome) {
                if (!outcome.copied())
                    return;
                if (fault == Fault::Cancel)
                    cancel = true;
                else
                    ::truncate((src + "/b/data").c_str(), 1000);
            },
            nullptr, nullptr, &cancel);
        EXPECT_TRUE(Exists(out + "/Directory 1.iso"));
        EXPECT_FALSE(Exists(out + "/Directory 2.iso"));
        EXPECT_TRUE(Leftovers(out).empty());
        EXPECT_EQ(result.cancelled, fault == Fault::Cancel);
        EXPECT_EQ(result.anyFailed, fault == Fault::SourceShrinks);
        const VerifyReport report = RunVerify(out, {}, nullptr);
        ASSERT_EQ(report.volumes.size(), 2u);
        EXPECT_TRUE(report.volumes[0].verified());
        EXPECT_FALSE(report.volumes[1].verified());
    }
}

// The file's chunks are read ahead of the image on another thread: a file that changes once part
// of it is in the image fails the image naming the file, and the reader stops with it.
TEST(DiscImages, ASourceFileThatChangesMidwayFailsTheImage)
{
    enum class Change { Shrinks, Grows };
    for (const Change change : { Change::Shrinks, Change::Grows }) {
        SCOPED_TRACE(change == Change::Shrinks ? "shrinks" : "grows");
        const TempDir temp;
        const std::string src = temp / "src";
        MakeDirs(src + "/a");
        const std::string file = src + "/a/data";
        WriteRandom(file, 24 * MiB, 5);
        const auto plan = ImagePlanOf(src, 64);
        const ImageJob job = ImagesOfPlan(*plan, Prepare(*plan, temp / "out").copy);
        ImageFit fit = FitImages(job.rows, job.source, job.capacityBytes);
        ASSERT_EQ(fit.images.size(), 1u);
        const Fd image(::open((temp / "image.iso").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        std::atomic<std::int64_t> written { 0 };
        std::atomic<bool> finished { false };
        // Well before the writer thread and the reader are through the file.
        std::thread changer([&] {
            while (written.load() < 2 * MiB && !finished.load())
                std::this_thread::yield();
            if (change == Change::Shrinks)
                ::truncate(file.c_str(), 3 * MiB);
            else
                std::ofstream(file, std::ios::app) << "more";
        });
        std::string error;
        const bool ok = fit.images[0]->write(image.get(), nullptr, &written, error);
        finished = true;
        changer.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(error,
            file
                + (change == Change::Shrinks ? ": shrank while the image was written"
                                             : ": grew while the image was written"));
        EXPECT_EQ(fit.images[0]->failure(), error);
    }
}
