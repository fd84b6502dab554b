// SPDX-License-Identifier: GPL-3.0-or-later
// The survey walk against `du -sb` (and gdu when installed) on the tree shapes users have, each
// measured in the same run, interleaved, the median of several rounds counting.
//
//   survey_bench [--generate] [SHAPE...]   shapes: flat deep wide onefolder cold scaling
//                               (default: all); --generate only makes the trees
//   SPLITMERE_BENCH_TREES       where the trees are kept between runs
//                               (default /var/tmp/splitmere-bench-trees)
//   SPLITMERE_BENCH_FILES       files of the 1M shapes (default 1000000); smaller for quick runs
//   SPLITMERE_BENCH_ROUNDS      timed rounds of each contender (default 5; the median counts)
//
//   flat       FILES files in FILES/10 folders, a random tree about ln(n) levels deep
//   deep       FILES files in FILES/10 folders hanging in chains 40 levels long
//   wide       FILES top-level folders with one file each
//   onefolder  FILES/5 files in one folder
//   cold       the flat tree with the kernel's caches dropped before every run (needs root)
//   scaling    the survey's memory per folder on wide trees of FILES/10, 3*FILES/10 and FILES
//              top-level folders, which should not grow with the count
//
// Beside each figure: the processor time (user + system) and the load, the cores that everybody
// else kept busy during the run (from /proc/stat). "fewest calls" is the floor: one thread making
// only the calls the walk needs (open, getdents64, fstatat of every name that is not a folder),
// timed in the same rounds; each walk's line says how its processor time compares with it, and
// how its wall ratio against du varied from round to round. On warm trees the same calls also run
// on two threads, once sharing the process's descriptor table as threads do and once with a table
// of their own each: the floor of the two-thread walk's processor time.
//
// Each tree is generated once into its own folder and reused while its marker file matches.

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
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

using bench::CacheDrops;
using bench::CpuOf;
using bench::DropCaches;
using bench::EnvNumber;
using bench::LoadProbe;
using bench::ProcessCpu;
using bench::runFewestCalls;
using bench::runFewestCallsOnThreads;
using bench::StatusKiB;
using bench::WalkRun;

using Clock = std::chrono::steady_clock;

void RemoveTree(int fd)
{
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(dup(fd))) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        if (unlinkat(fd, name.c_str(), 0) == 0)
            continue;
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            RemoveTree(sub);
            close(sub);
        }
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// Leaves a complete tree of the shape at root/tree, generating it unless root's marker file says
// it is there. The marker lies beside the tree so that it is not walked.
bool EnsureTree(const std::string& root, const treegen::TreeShape& shape)
{
    std::ostringstream want;
    want << "treegen v2 layout=" << static_cast<int>(shape.layout) << " chain=" << shape.chainLength
         << " folders=" << shape.folders << " files=" << shape.files << " seed=" << shape.seed
         << " links=" << shape.linkEvery << "\n";
    const std::string marker = root + "/complete";
    const std::string tree = root + "/tree";
    {
        std::ifstream in(marker);
        std::stringstream have;
        have << in.rdbuf();
        if (in && have.str() == want.str())
            return true;
    }
    if (const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        std::printf("removing the incomplete or outdated tree at %s\n", root.c_str());
        RemoveTree(fd);
        close(fd);
    } else if (mkdir(root.c_str(), 0755) != 0) {
        std::perror(root.c_str());
        return false;
    }
    if (mkdir(tree.c_str(), 0755) != 0) {
        std::perror(tree.c_str());
        return false;
    }
    std::printf("generating %zu files in %zu folders at %s ...\n", shape.files, shape.folders,
        tree.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    treegen::TreeTotals totals;
    std::string error;
    if (!treegen::GenerateTree(tree, shape, totals, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::ofstream(marker) << want.str();
    std::printf(
        "generated in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    return true;
}

WalkRun runCommand(const std::vector<std::string>& argv)
{
    const LoadProbe probe;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    WalkRun run;
    run.cpu = CpuOf(usage);
    // du exits 1 when it met something it could not read; the walk was still whole.
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
        run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.load = probe.foreignCores(run.cpu, run.wall);
    return run;
}

WalkRun runScan(const std::string& root, int threads, ScanResult* out = nullptr)
{
    DirectoryListing listing;
    ScanOptions options;
    options.threads = threads;
    const LoadProbe probe;
    const double cpuBefore = ProcessCpu();
    const auto start = Clock::now();
    ScanResult result = ScanFolder(root, listing, options);
    WalkRun run;
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = ProcessCpu() - cpuBefore;
    run.load = probe.foreignCores(run.cpu, run.wall);
    if (out)
        *out = std::move(result);
    return run;
}

// Runs in a fresh process, its peak resident size reset first (ru_maxrss would carry the parent's
// peak across fork and exec): the peak growth of one walk, of the sort of its listing, then of one
// plan of what it found; and the time of the walk and of the sort, which the window waits for too.
int MeasureMemory(const std::string& root)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    DirectoryListing listing;
    const auto walkStart = Clock::now();
    const ScanResult result = ScanFolder(root, listing);
    const double walkWall = std::chrono::duration<double>(Clock::now() - walkStart).count();
    const long surveyPeak = StatusKiB("VmHWM:") - before;

    std::ofstream("/proc/self/clear_refs") << "5";
    const long sortBefore = StatusKiB("VmRSS:");
    const auto sortStart = Clock::now();
    listing.setSorted(true);
    const double sortWall = std::chrono::duration<double>(Clock::now() - sortStart).count();
    const long sortPeak = StatusKiB("VmHWM:") - sortBefore;
    // What the sort freed is handed back, so that the plan's reuse of it is counted.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long planBefore = StatusKiB("VmRSS:");
    bench::PlanSurvey(listing, result, 100);
    const long planPeak = StatusKiB("VmHWM:") - planBefore;
    std::printf("%ld %ld %lld %zu %ld %f %f\n", surveyPeak, planPeak,
        static_cast<long long>(result.totals.FolderCount + 1), listing.pathBytes(), sortPeak,
        walkWall, sortWall);
    return 0;
}

struct Memory
{
    long surveyKiB = 0, planKiB = 0;
    long long folders = 0;
    std::size_t pathBytes = 0;
    long sortKiB = 0;
    double walkSeconds = 0, sortSeconds = 0;
};

bool PeakMemory(const std::string& root, Memory& m)
{
    const std::string text = bench::RunSelf("--measure-memory", root);
    return std::sscanf(text.c_str(), "%ld %ld %lld %zu %ld %lf %lf", &m.surveyKiB, &m.planKiB,
               &m.folders, &m.pathBytes, &m.sortKiB, &m.walkSeconds, &m.sortSeconds)
        == 7;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? -1 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

enum class Floor { None, OneThread, TwoThreads, TwoThreadsOwnTables, TwoThreadsKeeping };

struct Contender
{
    std::string name;
    // A command, a walk with this many threads, or (neither) the fewest calls.
    std::vector<std::string> command;
    int threads = 0;
    std::vector<double> walls, cpus, loads;
    Floor floor = Floor::None;
};

struct Shape
{
    std::string name;
    std::string folder; // tree folder below the trees' location
    treegen::TreeShape tree;
    bool cold = false;
};

bool HaveCommand(const char* name)
{
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// Times every contender `rounds` times, a different one first in each round, and prints medians.
void BenchShape(const Shape& shape, const std::string& root, int rounds, bool gdu)
{
    std::vector<Contender> contenders;
    contenders.push_back({ "du -sb", { "du", "-sb", root }, 0, {}, {}, {} });
    if (gdu)
        contenders.push_back({ "gdu", { "gdu", "-n", "-p", "-s", "-a", root }, 0, {}, {}, {} });
    contenders.push_back({ "ScanFolder, 2 threads", {}, 2, {}, {}, {} });
    contenders.push_back({ "ScanFolder, 1 thread", {}, 1, {}, {}, {} });
    contenders.push_back({ "fewest calls, 1 thread", {}, 0, {}, {}, {}, Floor::OneThread });
    // A cold walk adds walkers of its own; the two-thread floors are of a warm one.
    if (!shape.cold) {
        contenders.push_back({ "fewest calls, 2 threads", {}, 0, {}, {}, {}, Floor::TwoThreads });
        contenders.push_back(
            { "  the same, own tables", {}, 0, {}, {}, {}, Floor::TwoThreadsOwnTables });
        contenders.push_back(
            { "  and keeping a listing", {}, 0, {}, {}, {}, Floor::TwoThreadsKeeping });
    }

    ScanResult seen;
    if (!shape.cold) {
        runCommand({ "du", "-sb", root });
        runScan(root, 2, &seen);
    } else {
        runScan(root, 2, &seen);
        if (!DropCaches()) {
            std::printf("== %s: dropping the caches is not permitted here (needs root); skipped\n",
                shape.name.c_str());
            return;
        }
    }
    std::printf("== %s: %lld folders, %lld files, %lld bytes; io_uring %s\n", shape.name.c_str(),
        static_cast<long long>(seen.totals.FolderCount + 1),
        static_cast<long long>(seen.totals.FileCount),
        static_cast<long long>(seen.totals.TotalSize),
        seen.usedIoUring ? "used" : "not used (refused or not worth it)");
    std::fflush(stdout);

    int redone = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
            WalkRun run;
            for (int attempt = 0; attempt < 4; ++attempt) {
                if (shape.cold)
                    DropCaches();
                const long drops = CacheDrops();
                run = !c.command.empty() ? runCommand(c.command)
                    : c.threads > 0      ? runScan(root, c.threads)
                    : c.floor == Floor::OneThread
                    ? runFewestCalls(root)
                    : runFewestCallsOnThreads(
                        root, 2, c.floor != Floor::TwoThreads, c.floor == Floor::TwoThreadsKeeping);
                // A warm run during which somebody dropped the caches is redone, warm again.
                if (shape.cold || CacheDrops() == drops || run.wall < 0)
                    break;
                ++redone;
                runScan(root, 2);
            }
            if (run.wall < 0) {
                std::printf("  %s failed\n", c.name.c_str());
                continue;
            }
            c.walls.push_back(run.wall);
            c.cpus.push_back(run.cpu);
            c.loads.push_back(run.load);
        }
    }
    if (redone)
        std::printf("  %d runs redone after the caches were dropped during them\n", redone);
    const double du = Median(contenders[0].walls);
    const double duCpu = Median(contenders[0].cpus);
    const double gduWall = gdu ? Median(contenders[1].walls) : -1;
    const auto floorCpuOf = [&](Floor floor) {
        for (const Contender& c : contenders)
            if (c.floor == floor)
                return Median(c.cpus);
        return -1.0;
    };
    const double floorCpu = floorCpuOf(Floor::OneThread);
    const double twoThreadFloorCpu = floorCpuOf(Floor::TwoThreads);
    const double ownTablesFloorCpu = floorCpuOf(Floor::TwoThreadsOwnTables);
    const double keepingFloorCpu = floorCpuOf(Floor::TwoThreadsKeeping);
    std::printf("  median of %d (wall, processor time user + system, other work's load during the "
                "runs; slowest/fastest):\n",
        rounds);
    for (const Contender& c : contenders) {
        const double wall = Median(c.walls);
        const double cpu = Median(c.cpus);
        const auto [low, high] = std::minmax_element(c.walls.begin(), c.walls.end());
        std::printf("  %-24s %8.3f s %8.3f s cpu  load %4.1f cores  spread %.2f", c.name.c_str(),
            wall, cpu, Median(c.loads), c.walls.empty() ? 0.0 : *high / *low);
        if (c.command.empty()) {
            std::printf("   %.2fx du -sb (cpu %.2fx less", du / wall, duCpu / cpu);
            // The ratio of each round, du and this contender timed side by side in it.
            std::vector<double> ratios;
            for (std::size_t r = 0; r < std::min(c.walls.size(), contenders[0].walls.size()); ++r)
                ratios.push_back(contenders[0].walls[r] / c.walls[r]);
            if (!ratios.empty()) {
                const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
                std::printf(
                    ", ratio %.2f-%.2fx, slowest/fastest %.2f", *least, *most, *most / *least);
            }
            std::printf(")");
            if (gdu && c.threads > 0)
                std::printf("   %.2fx gdu", gduWall / wall);
            if (c.threads > 0)
                std::printf("   cpu %.2fx the floor", cpu / floorCpu);
            if (c.threads == 2 && twoThreadFloorCpu > 0 && ownTablesFloorCpu > 0)
                std::printf(", %.2fx the 2-thread floor (%.2fx with own tables, %.2fx keeping a "
                            "listing)",
                    cpu / twoThreadFloorCpu, cpu / ownTablesFloorCpu, cpu / keepingFloorCpu);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// The survey's peak bytes per folder beyond the folders' path text and the walk's fixed cost.
double SurveyBytesPerFolder(const Memory& m, const Memory& fixed)
{
    return ((m.surveyKiB - fixed.surveyKiB) * 1024.0 - static_cast<double>(m.pathBytes))
        / static_cast<double>(m.folders);
}

void PrintMemory(const Shape& shape, const std::string& root, const Memory& fixed)
{
    Memory m;
    if (shape.cold && !DropCaches()) {
        std::printf("  peak memory: not measured cold (needs root)\n");
        return;
    }
    if (!PeakMemory(root, m) || m.folders <= 0) {
        std::printf("  peak memory: not measured\n");
        return;
    }
    const double plan = (m.planKiB - fixed.planKiB) * 1024.0;
    std::printf("  peak memory%s: survey %.1f MiB, plan %.1f MiB for %lld folders (path text %.1f "
                "MiB, fixed cost %ld KiB); per folder beside the path text: survey %.0f bytes "
                "(target <= 250), plan %.0f bytes\n",
        shape.cold ? " (cold)" : "", m.surveyKiB / 1024.0, m.planKiB / 1024.0, m.folders,
        m.pathBytes / 1048576.0, fixed.surveyKiB, SurveyBytesPerFolder(m, fixed),
        plan / static_cast<double>(m.folders));
    // The window sorts the listing on one thread after the walk, before it plans.
    std::printf(
        "  the listing's sort after that walk: %.3f s on one thread beside the walk's %.3f s "
        "(%.2fx), %.1f MiB beside the listing (%.0f bytes per folder)\n",
        m.sortSeconds, m.walkSeconds, m.walkSeconds > 0 ? m.sortSeconds / m.walkSeconds : 0.0,
        m.sortKiB / 1024.0, m.sortKiB * 1024.0 / static_cast<double>(m.folders));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--measure-memory")
        return MeasureMemory(argv[2]);

    const std::size_t files
        = static_cast<std::size_t>(std::max(100L, EnvNumber("SPLITMERE_BENCH_FILES", 1000000)));
    const int rounds = static_cast<int>(std::max(1L, EnvNumber("SPLITMERE_BENCH_ROUNDS", 5)));
    std::string trees = std::getenv("SPLITMERE_BENCH_TREES") ? std::getenv("SPLITMERE_BENCH_TREES")
                                                             : "/var/tmp/splitmere-bench-trees";
    if (trees.empty())
        trees = "/var/tmp/splitmere-bench-trees";
    mkdir(trees.c_str(), 0755);
    const std::string scale = std::to_string(files);

    std::vector<Shape> shapes;
    {
        Shape flat { "flat", "flat-" + scale, {}, false };
        flat.tree.folders = files / 10;
        flat.tree.files = files;
        flat.tree.linkEvery = 500;
        Shape deep { "deep", "deep-" + scale, {}, false };
        deep.tree.layout = treegen::Layout::Chains;
        deep.tree.folders = files / 10;
        deep.tree.files = files;
        Shape wide { "wide", "wide-" + scale, {}, false };
        wide.tree.layout = treegen::Layout::Wide;
        wide.tree.folders = files + 1;
        wide.tree.files = files;
        Shape one { "onefolder", "onefolder-" + std::to_string(files / 5), {}, false };
        one.tree.folders = 1;
        one.tree.files = files / 5;
        Shape cold = flat;
        cold.name = "cold";
        cold.cold = true;
        shapes = { flat, deep, wide, one, cold };
    }
    std::vector<std::string> wanted(argv + 1, argv + argc);
    const bool generateOnly = !wanted.empty() && wanted.front() == "--generate";
    if (generateOnly)
        wanted.erase(wanted.begin());
    const bool gdu = HaveCommand("gdu");
    if (!gdu)
        std::printf("gdu is not installed: compared with du -sb only\n");
    std::printf("trees at %s; %d rounds\n", trees.c_str(), rounds);

    char emptyDir[] = "/tmp/splitmere-survey-empty-XXXXXX";
    Memory fixed;
    if (mkdtemp(emptyDir)) {
        PeakMemory(emptyDir, fixed);
        rmdir(emptyDir);
    }
    for (const Shape& shape : shapes) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end())
            continue;
        const std::string location = trees + "/" + shape.folder;
        if (!EnsureTree(location, shape.tree))
            return 1;
        const std::string root = location + "/tree";
        if (generateOnly)
            continue;
        BenchShape(shape, root, rounds, gdu);
        PrintMemory(shape, root, fixed);
    }
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), "scaling") != wanted.end()) {
        std::vector<double> perFolder;
        for (const std::size_t folders : { files / 10, files * 3 / 10, files }) {
            treegen::TreeShape wide;
            wide.layout = treegen::Layout::Wide;
            wide.folders = folders + 1;
            wide.files = folders;
            const std::string location = trees + "/wide-" + std::to_string(folders);
            if (!EnsureTree(location, wide))
                return 1;
            Memory m;
            if (generateOnly || !PeakMemory(location + "/tree", m) || m.folders <= 0)
                continue;
            perFolder.push_back(SurveyBytesPerFolder(m, fixed));
            std::printf("== scaling: %lld top-level folders: survey %.1f MiB, %.0f bytes per "
                        "folder beside the path text\n",
                m.folders - 1, m.surveyKiB / 1024.0, perFolder.back());
        }
        if (perFolder.size() == 3) {
            const auto [low, high] = std::minmax_element(perFolder.begin(), perFolder.end());
            std::printf("  most/least bytes per folder over the three counts: %.2f (target: flat, "
                        "<= 250 each)\n",
                *high / *low);
        }
    }
    return 0;
}
