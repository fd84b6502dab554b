// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images written straight from the source (copy --images: exact size, Rock Ridge, Joliet,
// level 3, manifest and MD5 records) against `xorriso -as mkisofs` making the same kind of image
// from a staged copy (`cp -a`). First as users meet it: the source cold (caches dropped) and the
// images written onto another file system (an ext4 image on a loop device), beside the floor: the
// source read once and the image's bytes written once. Then warm, on the source's file system.
// Each side ends with its bytes on the disk. Runs are interleaved, each figure is the median of
// its rounds, and beside it stands the load: the cores the rest of the machine kept busy.
// SPLITMERE_BENCH_DIR: where the tree goes (default /tmp); SPLITMERE_IMAGE_BENCH_MB: its size
// (default 512) in files of 4 KiB to 4 MiB; SPLITMERE_BENCH_ROUNDS: rounds (default 3).
// Loop devices and dropping caches need root; a case that cannot be set up says so.

#include "core/disc/imagewrite.h"
#include "core/jobs/imagejob.h"
#include "core/jobs/prepare.h"
#include "core/jobs/splitsession.h"
#include "support/benchenv.h"
#include "support/machineload.h"
#include "support/shell.h"
#include "support/surveyedplan.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace splitmere;
using namespace splitmere::bench;
namespace fs = std::filesystem;

namespace {

void MakeTree(const std::string& root, std::int64_t bytes)
{
    std::mt19937_64 random(11);
    std::vector<char> data(4 << 20);
    for (char& c : data)
        c = static_cast<char>(random());
    std::int64_t made = 0;
    for (int i = 0; made < bytes; ++i) {
        const std::string folder
            = root + "/group " + std::to_string(i % 24) + "/sub " + std::to_string(i % 5);
        fs::create_directories(folder);
        const std::int64_t size = std::min<std::int64_t>(bytes - made,
            i % 10 == 0 ? static_cast<std::int64_t>(data.size())
                        : 4096 + static_cast<std::int64_t>(random() % (256 << 10)));
        std::ofstream(folder + "/file " + std::to_string(i) + ".bin", std::ios::binary)
            .write(data.data() + (random() % 1024), size - (size > 1024 ? 1024 : 0));
        made += size;
    }
}

bool Succeeded(const std::string& command) { return test::RunShell(command).exitCode == 0; }

/// Where the images go: an ext4 image on a loop device made afresh before every run, or a folder
/// on the source's own file system.
struct Target
{
    explicit Target(std::string folderPath, std::string imagePath = {}, std::int64_t bytes = 0)
        : folder(std::move(folderPath))
        , image(std::move(imagePath))
        , imageBytes(bytes)
    {
    }

    std::string folder;
    std::string image; // empty: the source's file system
    std::string device;
    std::int64_t imageBytes = 0;
    std::string skipped; // why it cannot be used here

    void unmount()
    {
        if (device.empty())
            return;
        Succeeded("umount " + test::Quoted(folder));
        Succeeded("losetup -d " + device);
        device.clear();
    }

    /// An empty volume; false, with skipped set, when it cannot be made here.
    bool refresh()
    {
        if (image.empty()) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            return true;
        }
        unmount();
        fs::remove(image);
        if (!Succeeded("truncate -s " + std::to_string(imageBytes) + " " + test::Quoted(image))
            || !Succeeded("mkfs.ext4 -q -F -E lazy_itable_init=1,lazy_journal_init=1 "
                + test::Quoted(image))) {
            skipped = "mkfs.ext4 failed";
            return false;
        }
        // Direct I/O keeps the volume's bytes out of the page cache twice, as a real device would.
        for (const char* options : { "--direct-io=on ", "" }) {
            const test::ShellOutcome made = test::RunShell(
                std::string("losetup ") + options + "-f --show " + test::Quoted(image));
            if (made.exitCode == 0) {
                device = made.out.substr(0, made.out.find('\n'));
                break;
            }
        }
        if (device.empty()) {
            skipped = "no loop device here (needs root)";
            return false;
        }
        fs::create_directories(folder);
        if (!Succeeded("mount " + device + " " + test::Quoted(folder))) {
            skipped = "cannot mount the volume here";
            Succeeded("losetup -d " + device);
            device.clear();
            return false;
        }
        return true;
    }
};

/// Reads every file below root, so that a warm run finds them all in memory.
void Warm(const std::string& root)
{
    Succeeded("cat " + test::Quoted(root) + "/*/*/* > /dev/null");
}

/// Both sides start alike: an empty target, nothing dirty, the source cold or warm.
bool Settle(Target& target, const std::string& source, bool cold)
{
    if (!target.refresh())
        return false;
    ::sync();
    if (!cold)
        Warm(source);
    else if (!DropCaches())
        target.skipped = "caches cannot be dropped (needs root)";
    return target.skipped.empty();
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "image_bench: %s failed\n", what);
        std::exit(1);
    }
}

Timed TimeCommand(const std::string& command)
{
    LoadMeter meter;
    Check(Succeeded(command), command.c_str());
    return meter.stop();
}

/// The images as copy --images writes them.
Timed TimeOurs(const Plan& plan, const std::string& out)
{
    LoadMeter meter;
    const Preparation prepared = Prepare(plan, out);
    const ImageRunResult result
        = WriteImages(ImagesOfPlan(plan, prepared.copy), {}, nullptr, nullptr);
    Timed timed = meter.stop();
    Check(!result.anyFailed && result.imageBytes.size() == 1, "copy --images");
    return timed;
}

/// The cheapest way to the same bytes on the disk: every file read once, in the image's order,
/// and as many bytes as the image holds written once into one file, then flushed.
Timed TimeFloor(
    const std::vector<std::string>& files, std::int64_t imageBytes, const std::string& out)
{
    std::vector<char> buffer(1 << 20);
    LoadMeter meter;
    const int image = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::int64_t written = 0;
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            written += ::write(image, buffer.data(), static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    while (written < imageBytes)
        written += ::write(image, buffer.data(),
            static_cast<std::size_t>(std::min<std::int64_t>(imageBytes - written, 1 << 20)));
    Check(::fsync(image) == 0 && ::close(image) == 0, "the floor's image");
    return meter.stop();
}

std::string Figure(const Timed& timed)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6.2f s (load %4.1f)", timed.seconds, timed.foreignCores);
    return text;
}

/// Our images, cp -a staging with xorriso from the staging, and the floor, interleaved round by
/// round onto one target.
void Compare(const Plan& plan, const std::string& src, std::int64_t imageBytes,
    const std::vector<std::string>& files, Target& target, bool cold, const char* name)
{
    std::vector<Timed> runs[4];
    for (long round = 0; round < std::max(1L, EnvNumber("SPLITMERE_BENCH_ROUNDS", 3)); ++round) {
        if (!Settle(target, src, cold))
            break;
        runs[0].push_back(TimeOurs(plan, target.folder));
        if (!Settle(target, src, cold))
            break;
        const std::string stage = target.folder + "/stage";
        runs[1].push_back(
            TimeCommand("cp -a " + test::Quoted(src) + " " + test::Quoted(stage) + " && sync"));
        runs[2].push_back(TimeCommand("xorriso -as mkisofs -quiet -R -J -joliet-long -iso-level 3 "
                                      "--md5 -o "
            + test::Quoted(target.folder + "/peer.iso") + " " + test::Quoted(stage) + " && sync"));
        if (!Settle(target, src, cold))
            break;
        runs[3].push_back(TimeFloor(files, imageBytes, target.folder + "/floor.iso"));
    }
    if (!target.skipped.empty() || runs[3].empty()) {
        std::printf("%-34s skipped: %s\n", name, target.skipped.c_str());
        return;
    }
    const Timed ours = Median(runs[0]);
    const Timed staging = Median(runs[1]);
    const Timed peer = Median(runs[2]);
    const Timed floor = Median(runs[3]);
    std::printf("%-34s copy --images        %s\n", name, Figure(ours).c_str());
    std::printf("%-34s cp -a staging        %s\n", "", Figure(staging).c_str());
    std::printf("%-34s xorriso from staging %s\n", "", Figure(peer).c_str());
    std::printf("%-34s floor (read + write) %s\n", "", Figure(floor).c_str());
    std::printf("%-34s ratio %.2fx without the staging, %.2fx counting it; the floor is %.2fx "
                "of ours\n",
        "", peer.seconds / ours.seconds, (peer.seconds + staging.seconds) / ours.seconds,
        floor.seconds / ours.seconds);
    std::fflush(stdout);
}

} // namespace

int main()
{
    const char* base = std::getenv("SPLITMERE_BENCH_DIR");
    const std::string dir = std::string(base && *base ? base : "/tmp") + "/splitmere-image-bench";
    const std::int64_t bytes = EnvNumber("SPLITMERE_IMAGE_BENCH_MB", 512) << 20;
    fs::remove_all(dir);
    const std::string src = dir + "/src";
    MakeTree(src, bytes);

    // One image holding the whole tree: a plan for a disc bigger than it.
    PlanTarget planTarget;
    planTarget.images = true;
    const auto planned
        = test::SurveyedPlan(src, static_cast<double>(2 * bytes >> 20) + 64, planTarget);
    const Plan& plan = *planned;
    // The floor reads the files in the image's order: by path, as its folders are sorted.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::int64_t imageBytes = 0;
    {
        Target probe(dir + "/probe");
        probe.refresh();
        TimeOurs(plan, probe.folder);
        imageBytes = static_cast<std::int64_t>(fs::file_size(probe.folder + "/Directory 1.iso"));
        fs::remove_all(probe.folder);
    }
    std::printf("one image of %lld MiB (%zu files in %zu groups); load: cores the rest of the "
                "machine kept busy during the run\n",
        static_cast<long long>(bytes >> 20), files.size(), plan.rows.size());

    // Room for the staged copy and two images.
    Target ext4(dir + "/onto-ext4", dir + "/ext4.img", 3 * bytes + (256 << 20));
    Compare(plan, src, imageBytes, files, ext4, true, "cold source, onto another ext4");
    ext4.unmount();
    fs::remove(ext4.image);
    Target same(dir + "/out");
    Compare(plan, src, imageBytes, files, same, false, "warm source, same file system");
    fs::remove_all(dir);
    std::printf("goal: >= 1.0x without the staging, >= 1.8x counting it\n");
    return 0;
}
