// SPDX-License-Identifier: GPL-3.0-or-later
// Re-planning for a target medium from kept footprints, and how full real images end.
//
//   medium_bench                 1,000,000 groups re-planned for exFAT against a plain plan,
//                                then random trees built into real images per target
//   SPLITMERE_MEDIUM_GROUPS      groups of the re-plan run (default 1000000)
//   SPLITMERE_MEDIUM_FIT_MB      capacity of the FAT32/exFAT/disc images in MiB (default 64;
//                                ext4 gets four times that); 0 skips the image run
//   SPLITMERE_IMAGE_FIT_MB       capacity of the disc images of copy --images, as libisofs lays
//                                them out, in MiB (default 64); 0 skips them
//   SPLITMERE_IMAGE_FIT_TREES    random trees planned for those images (default 4)

#include "core/disc/imagewrite.h"
#include "core/jobs/splitsession.h"
#include "support/benchenv.h"
#include "support/mediumfit.h"
#include "support/surveyedplan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace splitmere;

namespace {

using bench::EnvNumber;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    // The steady clock never goes backwards, so a change of the system time during a run cannot
    // distort the result.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plans the same groups twice per round, once by plain byte sums and once by what they occupy on
// an exFAT volume, and prints the best time of each. The fixed seed makes the groups the same on
// every run with the same count.
void Replan(std::size_t count)
{
    // One folder per group, as a wide tree has: the footprints the survey keeps, made once.
    std::mt19937_64 random(5);
    std::vector<FolderFootprint> footprints(count);
    std::vector<std::int64_t> plainBytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int files = 1 + static_cast<int>(random() % 20);
        for (int f = 0; f < files; ++f) {
            // The shift of 20 to 63 bits spreads sizes over many magnitudes: a shift of 20 leaves
            // a size below 2^44, a shift of 63 leaves 0 or 1. Even 20 of the largest files stay
            // far within the signed 64-bit sum.
            const std::uint64_t size = random() >> (20 + random() % 44);
            AddFile(footprints[i], "IMG_0000.jpg", size);
            plainBytes[i] += static_cast<std::int64_t>(size);
        }
    }
    // The medium plan below starts from the same number as its volume capacity, so both plans
    // split at a comparable size.
    const double splitLimit = 4700372992.0;
    std::vector<PlanGroup> groups(count);
    for (std::size_t i = 0; i < count; ++i)
        groups[i] = PlanGroup { "group/", false, plainBytes[i] };

    double plainBest = 1e9, mediumBest = 1e9;
    std::int64_t plainFolders = 0, mediumFolders = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        // The medium pass overwrites these sizes, so each round must put the plain ones back
        // first. Doing it inside the timed part makes both plans pay for a walk over the groups.
        for (std::size_t i = 0; i < count; ++i)
            groups[i].bytes = plainBytes[i];
        auto folders = AssignFolders(groups, splitLimit);
        plainBest = std::min(plainBest, SecondsSince(start));
        // The highest folder number stands for the number of folders.
        plainFolders = *std::max_element(folders.begin(), folders.end());

        start = Clock::now();
        const MediumModel exfat { FileSystemKind::ExFat, 128 * 1024 };
        const double room = static_cast<double>(VolumeRoomBytes(exfat, 4700372992));
        // Sizes come from the kept footprints alone, so changing the medium needs no second look
        // at the files. The group's path is charged on top of its contents.
        for (std::size_t i = 0; i < count; ++i)
            groups[i].bytes = FolderBytesOnMedium(exfat, footprints[i], plainBytes[i])
                + GroupPathBytes(exfat, groups[i].path);
        folders = AssignFolders(groups, room);
        mediumBest = std::min(mediumBest, SecondsSince(start));
        mediumFolders = *std::max_element(folders.begin(), folders.end());
    }
    std::printf("re-plan %zu groups: plain %.3f s (%lld folders), exFAT 128 KiB %.3f s "
                "(%lld folders), ratio %.2fx; footprint %zu bytes per folder\n",
        count, plainBest, static_cast<long long>(plainFolders), mediumBest,
        static_cast<long long>(mediumFolders), mediumBest / plainBest, sizeof(FolderFootprint));
}

void fill(std::int64_t capacityMiB)
{
    constexpr std::int64_t MiB = 1048576;
    const std::int64_t c = capacityMiB * MiB;
    const test::FitTarget targets[] = {
        { "FAT32 512 B", FileSystemKind::Fat, 512, std::max<std::int64_t>(c, 40 * MiB) },
        { "exFAT 32 KiB", FileSystemKind::ExFat, 32 * 1024, c },
        { "NTFS 4 KiB", FileSystemKind::Ntfs, 4096, c },
        { "ISO+Joliet+UDF", FileSystemKind::DiscUdf, 2048, c },
        { "ext4 4 KiB", FileSystemKind::Ext4, 4096, 4 * c },
    };
    for (const test::FitTarget& target : targets) {
        const std::string missing = test::MissingTools(target.fs);
        if (!missing.empty()) {
            std::printf("%-16s skipped: %s\n", target.name.c_str(), missing.c_str());
            continue;
        }
        test::TempDir dir;
        test::GenerateTree(dir / "src", 23, target.capacityBytes * 4, target.capacityBytes / 6);
        const auto start = Clock::now();
        const test::FitReport report = test::RunFit(target, dir / "src", dir.path());
        if (!report.skipped.empty()) {
            std::printf("%-16s skipped: %s\n", target.name.c_str(), report.skipped.c_str());
            continue;
        }
        std::printf("%-16s %3d groups, %2d volumes of %lld MiB: fullest %.1f%%, mean %.1f%%, "
                    "estimate over real %+.1f to %+.1f points, %s (%.1f s)\n",
            target.name.c_str(), report.groups, report.volumes,
            static_cast<long long>(target.capacityBytes / MiB), 100 * report.fullest,
            100 * report.meanFill, 100 * report.leastSlack, 100 * report.mostSlack,
            report.failures.empty() ? "all fit" : report.failures.front().c_str(),
            SecondsSince(start));
    }
}

// Random trees of files much smaller than the disc, with long and non-ASCII names, planned for
// disc images and laid out by libisofs: how full the images end (the last of each tree aside, it
// holds the rest), and how often the exact size moved a group on.
void imageFill(std::int64_t capacityMiB, int trees)
{
    constexpr std::int64_t MiB = 1048576;
    const std::int64_t capacity = capacityMiB * MiB;
    double fillSum = 0;
    double least = 1;
    double overSum = 0; // the plan's estimate over the real size, in parts of the capacity
    double overLeast = 1;
    double overMost = -1;
    int images = 0;
    int moved = 0;
    int groups = 0;
    bool allFit = true;
    const auto start = Clock::now();
    for (int tree = 0; tree < trees; ++tree) {
        test::TempDir dir;
        const std::string src = dir / "src";
        test::GenerateTree(src, 40 + static_cast<unsigned>(tree), capacity * 4, capacity / 32);
        // Names Joliet and Rock Ridge hold differently: long, and not ASCII.
        std::mt19937_64 random(static_cast<unsigned>(tree));
        for (const auto& entry : std::filesystem::directory_iterator(src)) {
            if (!entry.is_directory() || random() % 3 != 0)
                continue;
            for (int i = 0; i < 40; ++i)
                test::MakeFile(entry.path().string() + "/\u00e9t\u00e9 \u65e5\u672c "
                        + std::string(20 + random() % 60, 'x') + std::to_string(i),
                    static_cast<std::int64_t>(random() % 16385), true);
        }
        PlanTarget target;
        target.mediumKind = MediumKind::DvdR;
        target.images = true;
        const auto planned = test::SurveyedPlan(src, static_cast<double>(capacityMiB), target);
        const Plan& plan = *planned;
        ImageSource source;
        source.sourceRoot = plan.settings.sourceRoot;
        source.maxDepth = plan.settings.maxDepth;
        const ImageFit fit = FitImages(CopyRowsOf(plan), source, plan.settings.capacityBytes);
        moved += fit.moved;
        groups += static_cast<int>(plan.rows.size());
        std::vector<std::int64_t> estimates(
            fit.images.size(), plan.settings.capacityBytes - plan.settings.roomBytes);
        for (const CopyRow& row : fit.rows)
            if (row.hasFolder())
                estimates[static_cast<std::size_t>(row.folder - 1)] += row.bytes;
        for (std::size_t i = 0; i < fit.images.size(); ++i) {
            const std::int64_t size = fit.images[i] ? fit.images[i]->sizeBytes() : 0;
            allFit = allFit && size <= plan.settings.capacityBytes;
            const double over = static_cast<double>(estimates[i] - size)
                / static_cast<double>(plan.settings.capacityBytes);
            overSum += over;
            overLeast = std::min(overLeast, over);
            overMost = std::max(overMost, over);
            if (i + 1 == fit.images.size())
                continue;
            const double fill
                = static_cast<double>(size) / static_cast<double>(plan.settings.capacityBytes);
            fillSum += fill;
            least = std::min(least, fill);
            ++images;
        }
    }
    std::printf("disc images      %d trees, %d groups, %d full images of %lld MiB: mean fill "
                "%.2f%%, least %.2f%%, estimate over real %+.2f to %+.2f points (mean %+.2f), %d "
                "groups moved on by the exact size, %s (%.1f s)\n",
        trees, groups, images, static_cast<long long>(capacityMiB),
        images ? 100 * fillSum / images : 0.0, 100 * least, 100 * overLeast, 100 * overMost,
        images ? 100 * overSum / (images + trees) : 0.0, moved,
        allFit ? "all fit" : "AN IMAGE PASSED THE DISC", SecondsSince(start));
}

} // namespace

int main()
{
    Replan(static_cast<std::size_t>(EnvNumber("SPLITMERE_MEDIUM_GROUPS", 1000000)));
    if (const long mb = EnvNumber("SPLITMERE_MEDIUM_FIT_MB", 64); mb > 0)
        fill(mb);
    if (const long mb = EnvNumber("SPLITMERE_IMAGE_FIT_MB", 64); mb > 0)
        imageFill(mb, static_cast<int>(EnvNumber("SPLITMERE_IMAGE_FIT_TREES", 4)));
    return 0;
}
