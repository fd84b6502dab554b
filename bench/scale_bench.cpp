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
// Beside them stands the floor, timed in the same rounds warm and cold: the fewest calls that do
// the survey's work (open and getdents64 of every folder, fstatat of every other name) on the
// survey's two threads, each with a descriptor table of its own, nothing kept but the sum. Cold,
// the survey adds walkers while it waits on the disk, up to eight: the same calls on eight threads
// stand beside it. Each tree's line says how ours compares with them per file
// (SPLITMERE_SCALE_FLOOR=0 leaves them out).
// A warm run during which other work dropped the caches is redone (twice at most) and counted.
// Beside each figure stands what the walk read from the image's device: a warm run that read it
// found part of its inodes evicted.
// Ten million inodes take about 14 GB of the kernel's caches: where they do not stay, the warm
// figure of the large tree is partly cold.
//
// The trees are made once on an ext4 image with inodes for all of them (empty and sparse files,
// sizes set by truncation) and reused while the image's marker file matches.

#include "surveyfloor.h"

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
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

using Clock = std::chrono::steady_clock;

// The threads the survey walks with (ScanFolder's default), and as many as it walks with at most
// while it waits on the disk.
constexpr int SurveyThreads = 2;
constexpr int ColdWalkers = 8;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    const double cpuBefore = bench::ProcessCpu();
    const auto start = Clock::now();
    const ScanResult result = ScanFolder(root, listing);
    Measure m;
    m.surveyWall = Since(start);
    m.surveyCpu = bench::ProcessCpu() - cpuBefore;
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

double MiBReadSince(const std::string& folder, long long sectorsBefore)
{
    return static_cast<double>(SectorsRead(folder) - sectorsBefore) * 512.0 / 1048576.0;
}

bool RunMeasure(const std::string& root, Measure& m)
{
    const long long sectorsBefore = SectorsRead(root);
    const bench::LoadProbe probe;
    const auto start = Clock::now();
    rusage usage {};
    const std::string text = bench::RunSelf("--measure", root, &usage);
    m.load = probe.foreignCores(bench::CpuOf(usage), Since(start));
    m.readMiB = MiBReadSince(root, sectorsBefore);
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

/// A peer's runs over one tree, in the same rounds as ours.
struct PeerRuns
{
    std::vector<double> wall, read; // seconds; MiB read from the image's device meanwhile
    std::vector<double> cpu, load; // the floor's only: its processor seconds, other work's cores
};

struct Tree
{
    std::string name;
    treegen::TreeShape shape;
    std::vector<Measure> runs, coldRuns;
    int disturbed = 0; // warm runs during which the caches were dropped
    PeerRuns du, duCold; // `du -sb`
    PeerRuns floor, floorCold; // the fewest calls on SurveyThreads
    PeerRuns floorColdWalkers; // on ColdWalkers
};

/// Nanoseconds of wall time per file of the tree, -1 without runs.
double NsPerFile(const Tree& t, const std::vector<double>& seconds)
{
    return seconds.empty() ? -1 : Median(seconds) / static_cast<double>(t.runs.front().files) * 1e9;
}

// The machine's own scaling: `du -sb`, one thread and one stat per name, over the same tree.
void TimeDu(const std::string& root, PeerRuns& du)
{
    const long long sectorsBefore = SectorsRead(root);
    const auto start = Clock::now();
    if (std::system(("du -sb '" + root + "' > /dev/null").c_str()) != 0)
        return;
    du.wall.push_back(Since(start));
    du.read.push_back(MiBReadSince(root, sectorsBefore));
}

// Timed in this process: it keeps nothing, so a fresh one would add only its start, which the
// survey's own figure leaves out too.
void TimeFloor(const std::string& root, int threads, PeerRuns& floor)
{
    const long long sectorsBefore = SectorsRead(root);
    const bench::WalkRun run = bench::runFewestCallsOnThreads(root, threads, true);
    if (run.wall < 0)
        return;
    floor.wall.push_back(run.wall);
    floor.read.push_back(MiBReadSince(root, sectorsBefore));
    floor.cpu.push_back(run.cpu);
    floor.load.push_back(run.load);
}

/// du's scaling from the small tree to the large one, per file.
void PrintDu(const char* what, const Tree& small, const Tree& large, const PeerRuns Tree::*du)
{
    if ((small.*du).wall.empty() || (large.*du).wall.empty())
        return;
    const double perFile[2]
        = { NsPerFile(small, (small.*du).wall), NsPerFile(large, (large.*du).wall) };
    std::printf("; du -sb %s %.2fx (%.0f and %.0f ns per file, read from the disk %.0f and %.0f "
                "MiB)",
        what, perFile[1] / perFile[0], perFile[0], perFile[1], Median((small.*du).read),
        Median((large.*du).read));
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

/// The floor's line below ours; ourPerFile: our survey's ns per file in the same rounds.
void PrintFloor(const Tree& t, const PeerRuns& floor, int threads, double ourPerFile)
{
    if (floor.wall.empty())
        return;
    const auto n = static_cast<double>(t.runs.front().files);
    const double perFile = NsPerFile(t, floor.wall);
    std::printf(
        "        the floor, fewest calls on %d threads with own tables: %.2f s (%.0f ns per "
        "file, cpu %.0f ns), load %.1f cores, read from the disk %.0f MiB; ours %.2fx the "
        "floor per file\n",
        threads, Median(floor.wall), perFile, Median(floor.cpu) / n * 1e9, Median(floor.load),
        Median(floor.read), ourPerFile / perFile);
}

/// Time per file of one contender on one tree, warm and cold; not above 0: not measured.
struct PerFile
{
    double warm = -1, cold = -1;
};

/// "warm 1.05x, cold 1.38x": how the time per file grows from the small tree to the large one.
std::string Growth(const PerFile& small, const PerFile& large)
{
    std::string text;
    char part[48];
    for (const auto& [name, from, to] : { std::tuple { "warm", small.warm, large.warm },
             std::tuple { "cold", small.cold, large.cold } }) {
        if (from <= 0 || to <= 0)
            continue;
        std::snprintf(part, sizeof part, "%s%s %.2fx", text.empty() ? "" : ", ", name, to / from);
        text += part;
    }
    return text.empty() ? "not measured" : text;
}

/// The floor's growth from the small tree to the large one, beside ours and du's.
void PrintFloorGrowth(
    const std::vector<Tree>& trees, const Figures (&warm)[2], const Figures (&cold)[2])
{
    PerFile ours[2], floors[2], walkers[2], du[2];
    for (std::size_t k = 0; k < 2; ++k) {
        const Tree& t = trees[k];
        ours[k] = { warm[k].perFile, cold[k].perFile };
        floors[k] = { NsPerFile(t, t.floor.wall), NsPerFile(t, t.floorCold.wall) };
        walkers[k].cold = NsPerFile(t, t.floorColdWalkers.wall);
        du[k] = { NsPerFile(t, t.du.wall), NsPerFile(t, t.duCold.wall) };
    }
    std::printf("  the floor's time per file, large against small: %s",
        Growth(floors[0], floors[1]).c_str());
    if (walkers[0].cold > 0 && walkers[1].cold > 0)
        std::printf("; on %d threads %s", ColdWalkers, Growth(walkers[0], walkers[1]).c_str());
    std::printf(
        "; ours %s; du -sb %s\n", Growth(ours[0], ours[1]).c_str(), Growth(du[0], du[1]).c_str());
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
    const bool timeFloor = bench::EnvNumber("SPLITMERE_SCALE_FLOOR", 1) != 0;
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
                        TimeDu(root, t.du);
                    if (timeFloor)
                        TimeFloor(root, SurveyThreads, t.floor);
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
                TimeDu(root, t.duCold);
            if (timeFloor && bench::DropCaches())
                TimeFloor(root, SurveyThreads, t.floorCold);
            if (timeFloor && bench::DropCaches())
                TimeFloor(root, ColdWalkers, t.floorColdWalkers);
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
        PrintFloor(t, t.floor, SurveyThreads, warm[k].perFile);
        if (t.disturbed)
            std::printf("        %d warm runs redone: other work dropped the caches during them\n",
                t.disturbed);
        if (!t.coldRuns.empty()) {
            cold[k] = Print("cold", t, t.coldRuns);
            PrintFloor(t, t.floorCold, SurveyThreads, cold[k].perFile);
            PrintFloor(t, t.floorColdWalkers, ColdWalkers, cold[k].perFile);
        }
    }
    std::printf(
        "  time per file, large against small: warm %.2fx", warm[1].perFile / warm[0].perFile);
    if (cold[0].perFile > 0 && cold[1].perFile > 0)
        std::printf(", cold %.2fx", cold[1].perFile / cold[0].perFile);
    std::printf(" (target <= 1.20); with the sort and the plan: warm %.2fx",
        warm[1].withPlanPerFile / warm[0].withPlanPerFile);
    if (cold[0].withPlanPerFile > 0 && cold[1].withPlanPerFile > 0)
        std::printf(", cold %.2fx", cold[1].withPlanPerFile / cold[0].withPlanPerFile);
    PrintDu("warm", trees[0], trees[1], &Tree::du);
    PrintDu("cold", trees[0], trees[1], &Tree::duCold);
    std::printf("; peak memory of the large run %.2f GiB (target <= 3)\n",
        static_cast<double>(std::max(warm[1].peakKiB, cold[1].peakKiB)) / 1048576.0);
    if (timeFloor)
        PrintFloorGrowth(trees, warm, cold);

    if (std::find(args.begin(), args.end(), "--remove") != args.end()) {
        umount(mountPoint.c_str());
        unlink(image.c_str());
    }
    return 0;
}
