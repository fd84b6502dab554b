// The survey walk against `du -sb` on one generated tree, warm cache, in the same run.
//
//   survey_bench [DIR]        DIR defaults to $SPLITMERE_SURVEY_TREE or /tmp/splitmere-survey-<N>
//   SPLITMERE_SURVEY_FOLDERS  folders in the tree (default 100000; ten files per folder)
//   SPLITMERE_SURVEY_ROUNDS   timed rounds of each contender (default 3; the best counts)
//
// The tree is generated once into DIR/tree and reused while DIR/complete matches the shape.

#include "core/survey/scan.h"

#include "support/treegen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace splitmere;

namespace {

using Clock = std::chrono::steady_clock;

long EnvNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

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
    want << "treegen v1 folders=" << shape.folders << " files=" << shape.files
         << " seed=" << shape.seed << " links=" << shape.linkEvery << "\n";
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

// Processor seconds, user and system, of the last timed run: how much work it took, apart from
// how well it spread over the cores.
double lastCpu = 0;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double CpuOf(const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }

double TimeDu(const std::string& root)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("du", "du", "-sb", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    lastCpu = CpuOf(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? wall : -1;
}

// How often the kernel's caches were dropped so far (other programs may do it while we run).
long CacheDrops()
{
    std::ifstream in("/proc/vmstat");
    std::string name;
    long value = 0, total = 0;
    while (in >> name >> value) {
        if (name == "drop_pagecache" || name == "drop_slab")
            total += value;
    }
    return total;
}

struct ScanRun
{
    double seconds;
    ScanResult result;
};

ScanRun TimeScan(const std::string& root, int threads, bool ring)
{
    DirectoryListing listing;
    ScanOptions options;
    options.threads = threads;
    options.useIoUring = ring;
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    ScanResult result = ScanFolder(root, listing, options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after {};
    getrusage(RUSAGE_SELF, &after); // the ring's kernel workers are threads of this process
    lastCpu = CpuOf(after) - CpuOf(before);
    return { wall, std::move(result) };
}

long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Runs in a fresh process, its peak resident size reset first (ru_maxrss would carry the parent's
// peak across fork and exec), so the peak growth belongs to one walk alone.
int MeasureMemory(const std::string& root)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    DirectoryListing listing;
    const ScanResult result = ScanFolder(root, listing);
    const long peak = StatusKiB("VmHWM:");
    std::printf("%ld %lld %zu\n", peak - before,
        static_cast<long long>(result.totals.FolderCount + 1), listing.pathBytes());
    return 0;
}

bool PeakMemory(
    const std::string& root, long& growthKiB, long long& folders, std::size_t& pathBytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl("/proc/self/exe", "survey_bench", "--measure-memory", root.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[256] = {};
    const ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got > 0 && std::sscanf(text, "%ld %lld %zu", &growthKiB, &folders, &pathBytes) == 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--measure-memory")
        return MeasureMemory(argv[2]);

    treegen::TreeShape shape;
    shape.folders = static_cast<std::size_t>(EnvNumber("SPLITMERE_SURVEY_FOLDERS", 100000));
    shape.files = shape.folders * 10;
    shape.linkEvery = 500;
    int redone = 0;
    const int rounds = static_cast<int>(std::max(1L, EnvNumber("SPLITMERE_SURVEY_ROUNDS", 3)));
    std::string root = argc > 1 ? argv[1] : "";
    if (root.empty() && std::getenv("SPLITMERE_SURVEY_TREE"))
        root = std::getenv("SPLITMERE_SURVEY_TREE");
    if (root.empty())
        root = "/tmp/splitmere-survey-" + std::to_string(shape.folders);
    if (!EnsureTree(root, shape))
        return 1;
    root += "/tree";

    // Warm the cache with both walkers before anything is timed.
    TimeDu(root);
    const ScanRun warm = TimeScan(root, 2, true);
    std::printf("tree: %lld folders, %lld files, %lld bytes; io_uring %s\n",
        static_cast<long long>(warm.result.totals.FolderCount + 1),
        static_cast<long long>(warm.result.totals.FileCount),
        static_cast<long long>(warm.result.totals.TotalSize),
        warm.result.usedIoUring ? "used" : "refused, fstatat");

    struct Contender
    {
        const char* name;
        int threads;
        bool ring;
        double best = 1e300;
        double cpu = 1e300;
    };
    Contender contenders[] = {
        { "ScanFolder, 2 threads, io_uring", 2, true },
        { "ScanFolder, 2 threads, fstatat", 2, false },
        { "ScanFolder, 1 thread, io_uring", 1, true },
    };
    // A run during which somebody dropped the caches is not a warm run: warm again and redo it.
    auto warmTimed = [&](const auto& run) {
        for (int attempt = 0;; ++attempt) {
            const long drops = CacheDrops();
            const double wall = run();
            if (CacheDrops() == drops || attempt == 4 || wall < 0)
                return wall;
            ++redone;
            TimeScan(root, 2, true);
        }
    };
    double du = 1e300, duCpu = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const double wall = warmTimed([&] { return TimeDu(root); });
        if (wall < 0) {
            std::fprintf(stderr, "du -sb failed\n");
            return 1;
        }
        du = std::min(du, wall);
        duCpu = std::min(duCpu, lastCpu);
        for (Contender& c : contenders) {
            c.best = std::min(
                c.best, warmTimed([&] { return TimeScan(root, c.threads, c.ring).seconds; }));
            c.cpu = std::min(c.cpu, lastCpu);
        }
    }
    if (redone)
        std::printf("%d runs redone after the caches were dropped during them\n", redone);
    std::printf("best of %d rounds (wall; processor time, user + system):\n"
                "  %-36s %8.3f s %8.3f s cpu\n",
        rounds, "du -sb", du, duCpu);
    for (const Contender& c : contenders) {
        std::printf(
            "  %-36s %8.3f s %8.3f s cpu   %.2fx du -sb\n", c.name, c.best, c.cpu, du / c.best);
    }
    std::printf(
        "ratio du -sb / ScanFolder (2 threads): %.2fx (target >= 2x)\n", du / contenders[0].best);

    // The walk's fixed cost (threads, rings, buffers), measured on an empty folder, is reported
    // apart so that small trees give a fair figure per folder as well.
    long growthKiB = 0, fixedKiB = 0;
    long long folders = 0, none = 0;
    std::size_t pathBytes = 0, nonePath = 0;
    char emptyDir[] = "/tmp/splitmere-survey-empty-XXXXXX";
    const bool haveEmpty = mkdtemp(emptyDir) != nullptr;
    if (haveEmpty && PeakMemory(emptyDir, fixedKiB, none, nonePath)
        && PeakMemory(root, growthKiB, folders, pathBytes) && folders > 0) {
        const double growth = growthKiB * 1024.0;
        std::printf("peak memory of one walk: %.1f MiB for %lld folders (fixed cost %ld KiB); path "
                    "text %.1f MiB; %.0f bytes per folder beside the path text and the fixed cost "
                    "(target < 250)\n",
            growth / 1048576, folders, fixedKiB, pathBytes / 1048576.0,
            (growth - fixedKiB * 1024.0 - pathBytes) / folders);
    } else {
        std::printf("peak memory: not measured\n");
    }
    if (haveEmpty)
        rmdir(emptyDir);
    return 0;
}
