// SPDX-License-Identifier: GPL-3.0-or-later
// Copy of a large-file tree and a small-file tree against `cp -a SRC DST && sync`, the copy
// writing a manifest on its volume against the copy without, and a re-run over a complete copy of
// the small tree against `rsync -a` over its own, warm and cold, same run.
// SPLITMERE_BENCH_DIR: where the trees go (default /tmp); SPLITMERE_BENCH_LARGE_MB (default 2048)
// and SPLITMERE_BENCH_SMALL_FILES (default 50000) shrink the trees for a quick run;
// SPLITMERE_BENCH_THREADS sets the copy threads (default 2); SPLITMERE_BENCH_ROUNDS the rounds,
// interleaved, of which the best counts (default 2). Arguments pick cases: large, small, rerun
// (default all).

#include "core/copy/copy.h"
#include "support/benchenv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace splitmere;
namespace fs = std::filesystem;

namespace {

using bench::EnvNumber;

long Rounds() { return std::max(1L, EnvNumber("SPLITMERE_BENCH_ROUNDS", 2)); }

void WriteData(const std::string& path, std::int64_t size, std::mt19937_64& random)
{
    static std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    while (size > 0) {
        for (auto& word : block)
            word = random();
        std::int64_t n = std::min<std::int64_t>(size, block.size() * sizeof block[0]);
        if (::write(fd, block.data(), n) != n) {
            std::perror(path.c_str());
            std::exit(1);
        }
        size -= n;
    }
    ::close(fd);
}

std::int64_t MakeLargeTree(const std::string& root, std::int64_t totalBytes)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> size(10 << 20, 100 << 20);
    fs::create_directories(root);
    std::int64_t made = 0;
    for (int i = 0; made < totalBytes; ++i) {
        std::int64_t bytes = std::min(size(random), totalBytes - made);
        WriteData(root + "/large-" + std::to_string(i) + ".bin", bytes, random);
        made += bytes;
    }
    return made;
}

std::int64_t MakeSmallTree(const std::string& root, long files)
{
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> size(1 << 10, 16 << 10);
    std::int64_t made = 0;
    for (long i = 0; i < files; ++i) {
        std::string folder
            = root + "/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10);
        if (i % 100 == 0)
            fs::create_directories(folder);
        std::int64_t bytes = size(random);
        WriteData(folder + "/f" + std::to_string(i) + ".dat", bytes, random);
        made += bytes;
    }
    return made;
}

/// Empties the page, dentry and inode caches; false where that is not permitted.
bool DropCaches()
{
    ::sync();
    FILE* caches = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!caches)
        return false;
    bool dropped = std::fputs("3\n", caches) >= 0;
    return std::fclose(caches) == 0 && dropped;
}

/// Both peers start from the same state: no earlier copy, nothing dirty, source not cached.
void Settle(const std::string& scratch)
{
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    DropCaches();
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimeCp(const std::string& source, const std::string& scratch)
{
    Settle(scratch);
    std::string command = "cp -a '" + source + "' '" + scratch + "/tree' && sync";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

/// The copy as the product runs it: one group planned at its size, in a folder of that size.
double TimeSplitmere(const std::string& parent, const std::string& scratch, std::int64_t bytes,
    bool fresh = true, bool manifest = false)
{
    if (fresh)
        Settle(scratch);
    bool ok = false;
    auto start = std::chrono::steady_clock::now();
    CopyOptions options;
    options.threads = static_cast<int>(EnvNumber("SPLITMERE_BENCH_THREADS", 2));
    options.manifest = manifest;
    options.splitLimitBytes = bytes;
    CopyGroups({ { 1, "tree/", GroupKind::Subtree, 1, bytes } }, parent, scratch, options,
        [&](int, const CopyOutcome& outcome) { ok = outcome.copied(); });
    ::sync();
    double seconds = Seconds(start);
    if (!ok) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return seconds;
}

double TimeRsync(const std::string& source, const std::string& target)
{
    std::string command = "rsync -a '" + source + "/' '" + target + "/'";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "rsync failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

/// A pass over a complete copy, which copies nothing: splitmere over its own copy, rsync -a over
/// its own, with warm caches and then with caches dropped before each pass.
void CompareRerun(const std::string& parent, std::int64_t bytes, long files)
{
    if (std::system("rsync --version >/dev/null 2>&1") != 0) {
        std::printf("rerun  rsync not found (scripts/install-deps.sh installs it)\n");
        return;
    }
    const std::string scratch = parent + "-rerun";
    const std::string mine = scratch + "/splitmere";
    const std::string theirs = scratch + "/rsync/tree";
    Settle(scratch);
    fs::create_directories(theirs);
    TimeSplitmere(parent, mine, bytes);
    TimeRsync(parent + "/tree", theirs);
    bool dropped = true;
    for (bool cold : { false, true }) {
        double best[2] = { 1e9, 1e9 };
        for (long round = 0; round < Rounds(); ++round) {
            dropped = (!cold || DropCaches()) && dropped;
            best[0] = std::min(best[0], TimeRsync(parent + "/tree", theirs));
            dropped = (!cold || DropCaches()) && dropped;
            best[1] = std::min(best[1], TimeSplitmere(parent, mine, bytes, false));
        }
        std::printf("rerun  %8ld files %-5s        rsync -a %7.2f s          splitmere %7.2f s   "
                    "ratio %.2fx\n",
            files, cold ? "cold" : "warm", best[0], best[1], best[0] / best[1]);
        std::fflush(stdout);
    }
    if (!dropped)
        std::printf("rerun  caches could not be dropped (needs root): the cold figures are warm\n");
    fs::remove_all(scratch);
}

void Compare(const char* name, const std::string& parent, std::int64_t bytes, long files)
{
    const std::string scratch = parent + "-out";
    double best[3] = { 1e9, 1e9, 1e9 };
    for (long round = 0; round < Rounds(); ++round) {
        best[0] = std::min(best[0], TimeCp(parent + "/tree", scratch));
        best[1] = std::min(best[1], TimeSplitmere(parent, scratch, bytes));
        best[2] = std::min(best[2], TimeSplitmere(parent, scratch, bytes, true, true));
    }
    fs::remove_all(scratch);
    std::printf(
        "%-6s %8ld files %9.1f MB   cp -a && sync %7.2f s   splitmere %7.2f s   ratio %.2fx\n",
        name, files, bytes / 1048576.0, best[0], best[1], best[0] / best[1]);
    std::printf("%-6s with manifests %7.2f s   ratio to cp %.2fx   to the copy without %.2fx\n",
        name, best[2], best[0] / best[2], best[1] / best[2]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> cases(argv + 1, argv + argc);
    auto wanted = [&](const char* name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    const char* base = std::getenv("SPLITMERE_BENCH_DIR");
    const std::string root = std::string(base && *base ? base : "/tmp") + "/splitmere-copy-bench";
    const long largeMb = EnvNumber("SPLITMERE_BENCH_LARGE_MB", 2048);
    const long smallFiles = EnvNumber("SPLITMERE_BENCH_SMALL_FILES", 50000);

    struct statvfs space;
    fs::create_directories(root);
    if (::statvfs(root.c_str(), &space) == 0) {
        double freeMb = static_cast<double>(space.f_bavail) * space.f_frsize / 1048576.0;
        double needMb = 2.2 * (largeMb + smallFiles * 8.5 / 1024 * 1.5);
        std::printf("%s: %.0f MB free, about %.0f MB needed\n", root.c_str(), freeMb, needMb);
        if (freeMb < needMb) {
            std::fprintf(stderr, "not enough space\n");
            fs::remove_all(root);
            return 1;
        }
    }

    if (wanted("large")) {
        const std::string parent = root + "/large";
        std::int64_t bytes
            = MakeLargeTree(parent + "/tree", static_cast<std::int64_t>(largeMb) << 20);
        long files
            = std::distance(fs::directory_iterator(parent + "/tree"), fs::directory_iterator {});
        Compare("large", parent, bytes, files);
        fs::remove_all(parent);
    }
    if (wanted("small") || wanted("rerun")) {
        const std::string parent = root + "/small";
        std::int64_t bytes = MakeSmallTree(parent + "/tree", smallFiles);
        if (wanted("small"))
            Compare("small", parent, bytes, smallFiles);
        if (wanted("rerun"))
            CompareRerun(parent, bytes, smallFiles);
        fs::remove_all(parent);
    }
    fs::remove_all(root);
    std::printf("targets: large >= 1.0x, small >= 1.3x, rerun >= 1.0x warm and cold; with "
                "manifests >= 0.9x the copy without\n");
    return 0;
}
