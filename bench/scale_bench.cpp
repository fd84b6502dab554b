// SPDX-License-Identifier: GPL-3.0-or-later
// The survey and the plan of ten million files in a million folders against the same of a tenth
// of them: the time per file should stay within 20 % and the process's peak memory under 3 GB.
// Run on demand only (it takes minutes and an ext4 image): without --run it says so and ends.
//
//   scale_bench --run [--remove]   needs root (a loop mount); --remove deletes the image after
//   SPLITMERE_SCALE_FILES          files of the large tree (default 10000000), in a tenth as many
//                                  folders; the small tree has a tenth of both
//   SPLITMERE_SCALE_DIR            where the image and its mount point are kept between runs
//                                  (default /var/tmp/splitmere-scale)
//   SPLITMERE_SCALE_ROUNDS         timed warm rounds of each tree (default 3; the median counts)
//   SPLITMERE_SCALE_COLD_ROUNDS    rounds with the caches dropped first (default 1; 0: none)
//
// Beside the warm and the cold figures stands `du -sb` over the same trees in the same rounds: how
// the machine itself scales from one tree to the other (SPLITMERE_SCALE_WARM_DU=0 and
// SPLITMERE_SCALE_COLD_DU=0 leave them out: where the large tree's inodes do not stay cached, each
// takes minutes).
// A warm run during which other work dropped the caches is redone (twice at most) and counted.
// Beside each figure stands what the walk read from the image's device: a warm run that read it
// found part of its inodes evicted.
// Ten million inodes take about 14 GB of the kernel's caches: where they do not stay, the warm
// figure of the large tree is partly cold.
//
// The trees are made once on an ext4 image with inodes for all of them (empty and sparse files,
// sizes set by truncation) and reused while the image's marker file matches.

#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "support/benchenv.h"
#include "support/benchplan.h"
#include "support/treegen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ProcessCpu()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// What one fresh process measured of one tree.
struct Measure
{
    double surveyWall = 0, surveyCpu = 0, planWall = 0;
    long peakKiB = 0; // the whole process's peak resident size
    long long folders = 0, files = 0;
    double load = 0; // filled by the parent
    double readMiB = 0; // read from the image's device meanwhile, filled by the parent
};

// In a fresh process: survey the tree, sort the listing and plan it as the window does.
int MeasureTree(const std::string& root)
{
    DirectoryListing listing;
    const double cpuBefore = ProcessCpu();
    const auto start = Clock::now();
    const ScanResult result = ScanFolder(root, listing);
    Measure m;
    m.surveyWall = Since(start);
    m.surveyCpu = ProcessCpu() - cpuBefore;
    const auto planStart = Clock::now();
    listing.setSorted(true);
    bench::PlanSurvey(listing, result, 4700);
    m.planWall = Since(planStart);
    m.peakKiB = bench::StatusKiB("VmHWM:");
    std::printf("%f %f %f %ld %lld %lld\n", m.surveyWall, m.surveyCpu, m.planWall, m.peakKiB,
        static_cast<long long>(result.totals.FolderCount + 1),
        static_cast<long long>(result.totals.FileCount));
    return 0;
}

// Sectors read so far from the device holding `folder` (a loop device here): a warm walk that
// reads the device found its inodes gone from the kernel's caches.
long long SectorsRead(const std::string& folder)
{
    struct stat st
    {
    };
    if (stat(folder.c_str(), &st) != 0)
        return 0;
    std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":"
        + std::to_string(minor(st.st_dev)) + "/stat");
    long long readsDone = 0, readsMerged = 0, sectors = 0;
    in >> readsDone >> readsMerged >> sectors;
    return sectors;
}

bool RunMeasure(const std::string& root, Measure& m)
{
    const long long sectorsBefore = SectorsRead(root);
    const bench::LoadProbe probe;
    const auto start = Clock::now();
    rusage usage {};
    const std::string text = bench::RunSelf("--measure", root, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.load = probe.foreignCores(cpu, Since(start));
    m.readMiB = static_cast<double>(SectorsRead(root) - sectorsBefore) * 512.0 / 1048576.0;
    return std::sscanf(text.c_str(), "%lf %lf %lf %ld %lld %lld", &m.surveyWall, &m.surveyCpu,
               &m.planWall, &m.peakKiB, &m.folders, &m.files)
        == 6;
}

bool Shell(const std::string& command)
{
    std::printf("  $ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str()) == 0;
}

bool IsMounted(const std::string& folder)
{
    struct stat here
    {
    }, parent {};
    return stat(folder.c_str(), &here) == 0 && stat((folder + "/..").c_str(), &parent) == 0
        && here.st_dev != parent.st_dev;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Tree
{
    std::string name;
    treegen::TreeShape shape;
    std::vector<Measure> runs, coldRuns;
    int disturbed = 0; // warm runs during which the caches were dropped
    std::vector<double> duWall, duRead; // `du -sb` of the same tree in the same rounds
    std::vector<double> duColdWall, duColdRead;
};

// The machine's own scaling: `du -sb`, one thread and one stat per name, over the same tree.
void TimeDu(const std::string& root, std::vector<double>& wall, std::vector<double>& read)
{
    const long long sectorsBefore = SectorsRead(root);
    const auto start = Clock::now();
    if (std::system(("du -sb '" + root + "' > /dev/null").c_str()) != 0)
        return;
    wall.push_back(Since(start));
    read.push_back(static_cast<double>(SectorsRead(root) - sectorsBefore) * 512.0 / 1048576.0);
}

/// du's scaling from the small tree to the large one, per file.
void PrintDu(const char* what, const Tree& small, const Tree& large,
    const std::vector<double> Tree::*wall, const std::vector<double> Tree::*read)
{
    if ((small.*wall).empty() || (large.*wall).empty())
        return;
    const double perFile[2] = {
        Median(small.*wall) / static_cast<double>(small.runs.front().files),
        Median(large.*wall) / static_cast<double>(large.runs.front().files),
    };
    std::printf("; du -sb %s %.2fx (%.0f and %.0f ns per file, read from the disk %.0f and %.0f "
                "MiB)",
        what, perFile[1] / perFile[0], perFile[0] * 1e9, perFile[1] * 1e9, Median(small.*read),
        Median(large.*read));
}

struct Figures
{
    double perFile = 0; // survey wall time per file, ns
    double withPlanPerFile = 0; // survey, sort and plan, ns per file
    long peakKiB = 0;
};

Figures Print(const char* what, const Tree& t, const std::vector<Measure>& runs)
{
    std::vector<double> wall, cpu, plan, load, read;
    Figures f;
    for (const Measure& m : runs) {
        wall.push_back(m.surveyWall);
        cpu.push_back(m.surveyCpu);
        plan.push_back(m.planWall);
        load.push_back(m.load);
        read.push_back(m.readMiB);
        f.peakKiB = std::max(f.peakKiB, m.peakKiB);
    }
    const auto n = static_cast<double>(runs.front().files);
    f.perFile = Median(wall) / n * 1e9;
    f.withPlanPerFile = (Median(wall) + Median(plan)) / n * 1e9;
    std::printf("  %-5s %-4s %lld folders, %lld files: survey %.2f s (%.0f ns per file, cpu %.0f "
                "ns), sort and plan %.2f s, peak memory %.2f GiB, load %.1f cores, read from the "
                "disk %.0f MiB\n",
        t.name.c_str(), what, runs.front().folders, runs.front().files, Median(wall), f.perFile,
        Median(cpu) / n * 1e9, Median(plan), static_cast<double>(f.peakKiB) / 1048576.0,
        Median(load), Median(read));
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--measure")
        return MeasureTree(argv[2]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--run") == args.end()) {
        std::printf(
            "scale_bench runs on demand (minutes, an ext4 image, root): scale_bench --run\n");
        return 0;
    }
    if (geteuid() != 0) {
        std::printf("scale_bench needs root for its loop mount; skipped\n");
        return 0;
    }
    const auto files = static_cast<std::size_t>(
        std::max(1000L, bench::EnvNumber("SPLITMERE_SCALE_FILES", 10'000'000)));
    const int rounds
        = static_cast<int>(std::max(1L, bench::EnvNumber("SPLITMERE_SCALE_ROUNDS", 3)));
    std::string dir = std::getenv("SPLITMERE_SCALE_DIR") ? std::getenv("SPLITMERE_SCALE_DIR") : "";
    if (dir.empty())
        dir = "/var/tmp/splitmere-scale";
    mkdir(dir.c_str(), 0755);
    const std::string image = dir + "/ext4.img";
    const std::string mountPoint = dir + "/mnt";
    mkdir(mountPoint.c_str(), 0755);

    std::vector<Tree> trees(2);
    trees[0].name = "small";
    trees[0].shape.files = files / 10;
    trees[0].shape.folders = files / 100;
    trees[1].name = "large";
    trees[1].shape.files = files;
    trees[1].shape.folders = files / 10;
    for (Tree& t : trees)
        t.shape.threads = 3;

    std::ostringstream want;
    want << "scale v1 files=" << files << "\n";
    const std::string marker = mountPoint + "/complete";
    if (!IsMounted(mountPoint) && access(image.c_str(), F_OK) == 0)
        Shell("mount -o loop,noatime,noinit_itable " + image + " " + mountPoint);
    {
        std::ifstream in(marker);
        std::stringstream have;
        have << in.rdbuf();
        if (!in || have.str() != want.str()) {
            std::printf(
                "making the image and its trees (%zu + %zu files) ...\n", files / 10, files);
            if (IsMounted(mountPoint))
                umount(mountPoint.c_str());
            unlink(image.c_str());
            // Inodes for every file and folder of both trees and some spare; directories take a
            // block each, the files none.
            const std::size_t inodes = (files + files / 10) * 11 / 10 + 100000;
            const std::size_t gib = 4 + (inodes * 256 + (files / 5) * 4096) / (1ULL << 30) * 2;
            const auto start = Clock::now();
            if (!Shell("truncate -s " + std::to_string(gib) + "G " + image)
                || !Shell("mkfs.ext4 -q -F -O ^has_journal -N " + std::to_string(inodes)
                    + " -E lazy_itable_init=1,lazy_journal_init=1 " + image)
                || !Shell("mount -o loop,noatime,noinit_itable " + image + " " + mountPoint))
                return 1;
            for (const Tree& t : trees) {
                const std::string root = mountPoint + "/" + t.name;
                mkdir(root.c_str(), 0755);
                treegen::TreeTotals totals;
                std::string error;
                if (!treegen::GenerateTree(root, t.shape, totals, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
            }
            std::ofstream(marker) << want.str();
            sync();
            std::printf("made in %.0f s\n", Since(start));
        }
    }

    const int coldRounds
        = static_cast<int>(std::max(0L, bench::EnvNumber("SPLITMERE_SCALE_COLD_ROUNDS", 1)));
    const bool warmDu = bench::EnvNumber("SPLITMERE_SCALE_WARM_DU", 1) != 0;
    const bool coldDu = bench::EnvNumber("SPLITMERE_SCALE_COLD_DU", 1) != 0;
    for (Tree& t : trees) {
        const std::string root = mountPoint + "/" + t.name;
        Measure warmUp;
        RunMeasure(root, warmUp);
        for (int r = 0; r < rounds; ++r) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                const long drops = bench::CacheDrops();
                Measure m;
                if (!RunMeasure(root, m))
                    break;
                if (bench::CacheDrops() == drops || attempt == 2) {
                    t.runs.push_back(m);
                    if (warmDu)
                        TimeDu(root, t.duWall, t.duRead);
                    break;
                }
                ++t.disturbed;
                RunMeasure(root, warmUp);
            }
        }
        for (int r = 0; r < coldRounds; ++r) {
            Measure m;
            if (bench::DropCaches() && RunMeasure(root, m))
                t.coldRuns.push_back(m);
            if (coldDu && bench::DropCaches())
                TimeDu(root, t.duColdWall, t.duColdRead);
        }
    }
    std::printf("survey and plan, median of %d fresh processes each (load: cores busy with other "
                "work meanwhile):\n",
        rounds);
    Figures warm[2], cold[2];
    for (std::size_t k = 0; k < trees.size(); ++k) {
        const Tree& t = trees[k];
        if (t.runs.empty()) {
            std::printf("  %s: failed\n", t.name.c_str());
            return 1;
        }
        warm[k] = Print("warm", t, t.runs);
        if (t.disturbed)
            std::printf("        %d warm runs redone: other work dropped the caches during them\n",
                t.disturbed);
        if (!t.coldRuns.empty())
            cold[k] = Print("cold", t, t.coldRuns);
    }
    std::printf(
        "  time per file, large against small: warm %.2fx", warm[1].perFile / warm[0].perFile);
    if (cold[0].perFile > 0 && cold[1].perFile > 0)
        std::printf(", cold %.2fx", cold[1].perFile / cold[0].perFile);
    std::printf(" (target <= 1.20); with the sort and the plan: warm %.2fx",
        warm[1].withPlanPerFile / warm[0].withPlanPerFile);
    if (cold[0].withPlanPerFile > 0 && cold[1].withPlanPerFile > 0)
        std::printf(", cold %.2fx", cold[1].withPlanPerFile / cold[0].withPlanPerFile);
    PrintDu("warm", trees[0], trees[1], &Tree::duWall, &Tree::duRead);
    PrintDu("cold", trees[0], trees[1], &Tree::duColdWall, &Tree::duColdRead);
    std::printf("; peak memory of the large run %.2f GiB (target <= 3)\n",
        static_cast<double>(std::max(warm[1].peakKiB, cold[1].peakKiB)) / 1048576.0);

    if (std::find(args.begin(), args.end(), "--remove") != args.end()) {
        umount(mountPoint.c_str());
        unlink(image.c_str());
    }
    return 0;
}
