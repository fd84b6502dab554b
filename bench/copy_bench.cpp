// SPDX-License-Identifier: GPL-3.0-or-later
// The copy of a large-file tree and of a small-file tree against `cp -a SRC DST && sync`, with and
// without manifests, onto another file system first (an ext4 image on a loop device, an exFAT
// image through FUSE) and then onto the source's own, the source cold (caches dropped) and warm;
// then a re-run over a complete copy of the small tree against `rsync -a` over its own, warm and
// cold, with the system calls per file of both counted by `strace -c`.
// Runs are interleaved, each figure is the median of its rounds, and beside it stands the load:
// the cores the rest of the machine kept busy during that run (kernel threads that write for a
// loop device count as the rest; a FUSE daemon counts as the copy's own). Beside the copy with
// manifests stands its floor: the copy's own CPU without manifests plus SHA-256's over the same
// bytes in memory, spread over the cores the bench may use (taskset), timed in the same rounds;
// and the floor that sharing allows: the copy without manifests while a thread of the bench hashes
// as many bytes in memory on the same cores, which a copy whose writes wait on a FUSE daemon cannot
// spread as freely as the first floor assumes. The third floor reads the source once: the bare
// calls of a copy with manifests, each piece written and hashed from one read (or mapping), each
// file named once it is whole, with the copy's threads and flushes, the cheapest of the call
// sequences tried.
// SPLITMERE_BENCH_DIR: where the trees go (default /tmp); SPLITMERE_BENCH_LARGE_MB (default 2048)
// and SPLITMERE_BENCH_SMALL_FILES (default 100000) shrink the trees for a quick run;
// SPLITMERE_BENCH_THREADS sets the copy threads (default 2); SPLITMERE_BENCH_ROUNDS the rounds
// (default 3); SPLITMERE_BENCH_FLOOR the third floor's call sequences (copyfloor.h). Arguments pick
// trees, targets and sources: large, small, rerun, ext4, exfat, same, cold, warm (default all).
// Loop devices, FUSE and dropping caches need root; a case that cannot be set up says so.

#include "copyfloor.h"
#include "core/copy/copy.h"
#include "core/volume/sha256.h"
#include "support/benchenv.h"
#include "support/machineload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace splitmere;
using namespace splitmere::bench;
namespace fs = std::filesystem;

namespace {

long Rounds() { return std::max(1L, EnvNumber("SPLITMERE_BENCH_ROUNDS", 3)); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

/// Runs a shell command quietly: its standard output, or "" with ok false on failure.
std::string Shell(const std::string& command, bool* ok = nullptr)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        if (ok)
            *ok = false;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (ok)
        *ok = status == 0;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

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

/// Reads every file below root, so that a warm run finds them all in memory.
void Warm(const std::string& root)
{
    static std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) { }
        if (fd >= 0)
            ::close(fd);
    }
}

/// A file system the trees are copied onto: made afresh before every run, so that each peer
/// starts from the same empty volume.
struct Target
{
    std::string name;
    std::string folder; // where the copies go
    std::string image; // empty: the source's own file system
    std::string device;
    bool exfat = false;
    std::int64_t imageBytes = 0;
    std::vector<pid_t> helpers; // the FUSE daemon
    std::string skipped; // why it cannot be used here

    bool usable() const { return skipped.empty(); }
};

/// The process serving a FUSE mount at folder.
pid_t FuseDaemonOf(const std::string& device, const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(device) != std::string::npos && line.find(folder) != std::string::npos)
            return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

void Unmount(Target& target)
{
    if (target.image.empty())
        return;
    Shell("umount " + Quoted(target.folder));
    if (!target.device.empty())
        Shell("losetup -d " + target.device);
    target.device.clear();
    target.helpers.clear();
}

/// Gives the target an empty volume; false, with skipped set, when it cannot be made here.
bool Refresh(Target& target)
{
    if (target.image.empty()) {
        fs::remove_all(target.folder);
        fs::create_directories(target.folder);
        return true;
    }
    Unmount(target);
    fs::remove(target.image);
    bool ok = false;
    Shell("truncate -s " + std::to_string(target.imageBytes) + " " + Quoted(target.image), &ok);
    if (ok)
        Shell(target.exfat ? "mkfs.exfat " + Quoted(target.image)
                           : "mkfs.ext4 -q -F -E lazy_itable_init=1,lazy_journal_init=1 "
                    + Quoted(target.image),
            &ok);
    if (!ok) {
        target.skipped = target.exfat ? "mkfs.exfat failed or is missing" : "mkfs.ext4 failed";
        return false;
    }
    // Direct I/O keeps the image's bytes out of the page cache twice, as a real device would.
    target.device = Shell("losetup --direct-io=on -f --show " + Quoted(target.image), &ok);
    if (!ok)
        target.device = Shell("losetup -f --show " + Quoted(target.image), &ok);
    if (!ok || target.device.empty()) {
        target.skipped = "no loop device here (needs root)";
        return false;
    }
    fs::create_directories(target.folder);
    Shell((target.exfat ? "mount.exfat-fuse " : "mount ") + target.device + " "
            + Quoted(target.folder),
        &ok);
    if (!ok) {
        target.skipped = target.exfat ? "cannot mount through FUSE here (exfat-fuse, /dev/fuse)"
                                      : "cannot mount the image here";
        Shell("losetup -d " + target.device);
        target.device.clear();
        return false;
    }
    if (target.exfat)
        target.helpers = { FuseDaemonOf(target.device, target.folder) };
    return true;
}

/// Both peers start from the same state: an empty target, nothing dirty, the source cold or warm.
void Settle(Target& target, const std::string& source, bool cold)
{
    Refresh(target);
    ::sync();
    if (cold)
        DropCaches();
    else
        Warm(source);
}

Timed TimeCommand(const std::string& command, const std::vector<pid_t>& helpers = {})
{
    LoadMeter meter(helpers);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return meter.stop();
}

/// The cores this bench may run on (fewer under taskset).
int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

/// SHA-256 over bytes in memory, as many as given.
void HashInMemory(std::int64_t bytes)
{
    static const std::vector<char> block(1 << 20, 'x');
    Sha256 hash;
    for (std::int64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
        hash.update(block.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    hash.finish();
}

/// CPU seconds SHA-256 takes over bytes already in memory, on one thread: what hashing adds to a
/// copy at the least.
double HashCpuSeconds(std::int64_t bytes)
{
    timespec start {}, end {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    HashInMemory(bytes);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec)
        + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

/// The copy as the product runs it: one group planned at its size, in a folder of that size. With
/// hashBeside, a thread hashes as many bytes in memory meanwhile, and the run ends when both have.
Timed TimeSplitmere(const std::string& parent, const std::string& destination, std::int64_t bytes,
    bool manifest, const std::vector<pid_t>& helpers = {}, bool hashBeside = false)
{
    bool ok = false;
    LoadMeter meter(helpers);
    std::thread beside;
    if (hashBeside)
        beside = std::thread([bytes] { HashInMemory(bytes); });
    CopyOptions options;
    options.threads = static_cast<int>(EnvNumber("SPLITMERE_BENCH_THREADS", 2));
    options.manifest = manifest;
    options.splitLimitBytes = bytes;
    CopyGroups({ { 1, "tree/", GroupKind::Subtree, 1, bytes } }, parent, destination, options,
        [&](int, const CopyOutcome& outcome) { ok = outcome.copied(); });
    ::sync();
    if (beside.joinable())
        beside.join();
    const Timed run = meter.stop();
    if (!ok) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return run;
}

/// The floor of a copy with manifests from a warm source: every file read and hashed, as many
/// files at once as the copy has threads, nothing written.
Timed TimeHashing(const std::string& source)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    const auto threads
        = static_cast<std::size_t>(std::max(1L, EnvNumber("SPLITMERE_BENCH_THREADS", 2)));
    LoadMeter meter;
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<char> buffer(2 << 20);
            Sha256 hash;
            for (std::size_t i = t; i < files.size(); i += threads) {
                int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
                    hash.update(buffer.data(), static_cast<std::size_t>(n));
                if (fd >= 0)
                    ::close(fd);
                hash.finish();
            }
        });
    for (auto& worker : workers)
        worker.join();
    return meter.stop();
}

std::string Figure(const Timed& timed)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6.2f s (load %4.1f)", timed.seconds, timed.foreignCores);
    return text;
}

std::string Busy(const Timed& run)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f cores", run.cpuSeconds / std::max(run.seconds, 1e-9));
    return text;
}

/// cp, the copy and the copy with manifests, interleaved round by round, onto one target.
void Compare(const char* tree, const std::string& parent, std::int64_t bytes, long files,
    Target& target, bool cold)
{
    const std::string source = parent + "/tree";
    std::vector<Timed> cpRuns;
    std::vector<Timed> hashRuns;
    std::vector<Timed> copyRuns[2];
    std::vector<Timed> besideRuns;
    const std::vector<FloorCalls> floorCalls = FloorCallsFor(std::string(tree) == "large", cold);
    std::vector<std::vector<Timed>> floorRuns(floorCalls.size());
    std::vector<double> hashCpu;
    // Each round starts one run later in the order: on some targets a run is slower after some
    // runs than after others (a copy with manifests onto exFAT through FUSE took 2.2 s right
    // after the copy without, 1.7 s after another one with), and no run should always come next.
    std::vector<std::function<void()>> runs;
    runs.emplace_back([&] {
        cpRuns.push_back(TimeCommand(
            "cp -a " + Quoted(source) + " " + Quoted(target.folder + "/tree") + " && sync",
            target.helpers));
    });
    for (int manifest = 0; manifest < 2; ++manifest)
        runs.emplace_back([&, manifest] {
            copyRuns[manifest].push_back(
                TimeSplitmere(parent, target.folder, bytes, manifest != 0, target.helpers));
        });
    runs.emplace_back([&] {
        besideRuns.push_back(
            TimeSplitmere(parent, target.folder, bytes, false, target.helpers, true));
    });
    for (std::size_t calls = 0; calls < floorCalls.size(); ++calls)
        runs.emplace_back([&, calls] {
            floorRuns[calls].push_back(TimeFloor(source, target.folder, floorCalls[calls],
                static_cast<int>(EnvNumber("SPLITMERE_BENCH_THREADS", 2)), target.helpers,
                target.exfat));
        });
    for (long round = 0; round < Rounds() && target.usable(); ++round) {
        for (std::size_t i = 0; i < runs.size() && target.usable(); ++i) {
            Settle(target, source, cold);
            if (target.usable())
                runs[(i + static_cast<std::size_t>(round)) % runs.size()]();
        }
        if (!target.usable())
            break;
        if (!cold)
            hashRuns.push_back(TimeHashing(source));
        hashCpu.push_back(HashCpuSeconds(bytes));
    }
    if (!target.usable()) {
        std::printf("%-5s %-6s %-4s  skipped: %s\n", tree, target.name.c_str(),
            cold ? "cold" : "warm", target.skipped.c_str());
        return;
    }
    const Timed cp = Median(cpRuns);
    const Timed plain = Median(copyRuns[0]);
    const Timed manifest = Median(copyRuns[1]);
    std::sort(hashCpu.begin(), hashCpu.end());
    const double sha = hashCpu[hashCpu.size() / 2];
    const char* state = cold ? "cold" : "warm";
    std::printf("%-5s %-6s %-4s %7ld files %7.0f MB  cp -a && sync %s  splitmere %s  "
                "ratio %.2fx  %s\n",
        tree, target.name.c_str(), state, files, bytes / 1048576.0, Figure(cp).c_str(),
        Figure(plain).c_str(), cp.seconds / plain.seconds, Busy(plain).c_str());
    std::printf("%-5s %-6s %-4s %28s with manifests %s  ratio to cp %.2fx  to the copy without "
                "%.2fx  %s\n",
        tree, target.name.c_str(), state, "", Figure(manifest).c_str(),
        cp.seconds / manifest.seconds, plain.seconds / manifest.seconds, Busy(manifest).c_str());
    // Hashing cannot go faster than reading and hashing alone, the copy not faster than without
    // it, and the cores cannot do less than the copy's work and the hash's.
    const int cores = UsableCores();
    double floor = std::max(plain.seconds, (plain.cpuSeconds + sha) / cores);
    if (!cold) {
        const Timed hashing = Median(hashRuns);
        floor = std::max(floor, hashing.seconds);
        std::printf("%-5s %-6s %-4s %28s hashing alone %s\n", tree, target.name.c_str(), state, "",
            Figure(hashing).c_str());
    }
    std::printf("%-5s %-6s %-4s %28s floor with manifests %.2f s (CPU of the copy %.2f s and of "
                "SHA-256 %.2f s over %d cores): the copy reaches %.2fx of it, %.2fx the copy "
                "without at best\n",
        tree, target.name.c_str(), state, "", floor, plain.cpuSeconds, sha, cores,
        floor / manifest.seconds, plain.seconds / floor);
    const Timed beside = Median(besideRuns);
    std::printf(
        "%-5s %-6s %-4s %28s floor on shared cores: the copy without manifests with SHA-256 "
        "of as many bytes in memory beside it %s  %s: the copy with manifests reaches "
        "%.2fx of it, %.2fx the copy without at best\n",
        tree, target.name.c_str(), state, "", Figure(beside).c_str(), Busy(beside).c_str(),
        beside.seconds / manifest.seconds, plain.seconds / beside.seconds);
    std::size_t cheapest = 0;
    std::string others;
    for (std::size_t calls = 0; calls < floorCalls.size(); ++calls) {
        if (Median(floorRuns[calls]).seconds < Median(floorRuns[cheapest]).seconds)
            cheapest = calls;
    }
    for (std::size_t calls = 0; calls < floorCalls.size(); ++calls) {
        if (calls != cheapest)
            others += (others.empty() ? " (against " : "; ") + floorCalls[calls].name + " "
                + Figure(Median(floorRuns[calls]));
    }
    if (!others.empty())
        others += ")";
    const Timed once = Median(floorRuns[cheapest]);
    std::printf("%-5s %-6s %-4s %28s floor reading the source once: each file read, written and "
                "hashed by bare calls, the cheapest %s %s  %s%s: the copy with manifests reaches "
                "%.2fx of it, %.2fx the copy without at best\n",
        tree, target.name.c_str(), state, "", floorCalls[cheapest].name.c_str(),
        Figure(once).c_str(), Busy(once).c_str(), others.c_str(), once.seconds / manifest.seconds,
        plain.seconds / once.seconds);
    std::fflush(stdout);
}

/// One re-run of the copy over its own complete copy: what `strace -c` watches.
int RerunOnce(const std::string& parent, const std::string& destination, std::int64_t bytes)
{
    bool ok = false;
    CopyOptions options;
    options.threads = static_cast<int>(EnvNumber("SPLITMERE_BENCH_THREADS", 2));
    options.splitLimitBytes = bytes;
    CopyGroups({ { 1, "tree/", GroupKind::Subtree, 1, bytes } }, parent, destination, options,
        [&](int, const CopyOutcome& outcome) { ok = outcome.copied(); });
    return ok ? 0 : 1;
}

/// System calls by name from `strace -c -f`, for a command run once.
std::map<std::string, long> CountCalls(const std::string& command, const std::string& work)
{
    std::map<std::string, long> calls;
    const std::string log = work + "/strace.txt";
    bool ok = false;
    Shell("strace -c -f -o " + Quoted(log) + " " + command + " >/dev/null", &ok);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // "% time seconds usecs/call calls [errors] syscall"
        if (words.size() < 5 || words.back() == "total" || words.back() == "syscall"
            || !std::isdigit(static_cast<unsigned char>(words[0][0])))
            continue;
        calls[words.back()] = std::stol(words[3]);
    }
    fs::remove(log);
    return calls;
}

/// Where the system calls of a re-run go, per file, for both peers side by side.
void ShowCalls(const std::string& self, const std::string& parent, const std::string& mine,
    const std::string& theirs, std::int64_t bytes, long files, const std::string& work)
{
    if (Shell("strace -f -qq -o /dev/null true >/dev/null 2>&1; echo $?") != "0") {
        std::printf("rerun  strace cannot trace here: no system call counts\n");
        return;
    }
    const auto ours = CountCalls(Quoted(self) + " rerun-once " + Quoted(parent) + " " + Quoted(mine)
            + " " + std::to_string(bytes),
        work);
    const auto rsync
        = CountCalls("rsync -a " + Quoted(parent + "/tree/") + " " + Quoted(theirs + "/"), work);
    std::map<std::string, std::pair<long, long>> both;
    long total[2] = { 0, 0 };
    for (const auto& [name, n] : ours) {
        both[name].first = n;
        total[0] += n;
    }
    for (const auto& [name, n] : rsync) {
        both[name].second = n;
        total[1] += n;
    }
    std::vector<std::pair<std::string, std::pair<long, long>>> rows(both.begin(), both.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::max(a.second.first, a.second.second)
            > std::max(b.second.first, b.second.second);
    });
    const double perFile = files > 0 ? 1.0 / static_cast<double>(files) : 0;
    std::printf("rerun  system calls per file (strace -c -f)   splitmere   rsync -a\n");
    std::printf("rerun    %-36s %9.2f  %9.2f\n", "all", total[0] * perFile, total[1] * perFile);
    for (std::size_t i = 0; i < rows.size() && i < 10; ++i)
        std::printf("rerun    %-36s %9.2f  %9.2f\n", rows[i].first.c_str(),
            rows[i].second.first * perFile, rows[i].second.second * perFile);
    std::fflush(stdout);
}

/// A pass over a complete copy, which copies nothing: splitmere over its own copy, rsync -a over
/// its own, interleaved, warm and then with caches dropped before each pass.
void CompareRerun(
    const std::string& self, const std::string& parent, std::int64_t bytes, long files)
{
    if (std::system("rsync --version >/dev/null 2>&1") != 0) {
        std::printf("rerun  rsync not found (scripts/install-deps.sh installs it)\n");
        return;
    }
    const std::string scratch = parent + "-rerun";
    const std::string mine = scratch + "/splitmere";
    const std::string theirs = scratch + "/rsync/tree";
    fs::remove_all(scratch);
    fs::create_directories(theirs);
    fs::create_directories(mine);
    const std::string rsync = "rsync -a " + Quoted(parent + "/tree/") + " " + Quoted(theirs + "/");
    TimeSplitmere(parent, mine, bytes, false);
    TimeCommand(rsync);
    bool dropped = true;
    for (bool cold : { false, true }) {
        std::vector<Timed> runs[2];
        for (long round = 0; round < Rounds(); ++round) {
            dropped = (!cold || DropCaches()) && dropped;
            runs[0].push_back(TimeCommand(rsync));
            dropped = (!cold || DropCaches()) && dropped;
            LoadMeter meter;
            if (RerunOnce(parent, mine, bytes) != 0) {
                std::fprintf(stderr, "re-run failed\n");
                std::exit(1);
            }
            runs[1].push_back(meter.stop());
        }
        const Timed peer = Median(runs[0]);
        const Timed ours = Median(runs[1]);
        std::printf("rerun  %7ld files %-4s  rsync -a %s cpu %.2f s  splitmere %s cpu %.2f s  "
                    "ratio %.2fx\n",
            files, cold ? "cold" : "warm", Figure(peer).c_str(), peer.cpuSeconds,
            Figure(ours).c_str(), ours.cpuSeconds, peer.seconds / ours.seconds);
        std::fflush(stdout);
    }
    if (!dropped)
        std::printf("rerun  caches could not be dropped (needs root): the cold figures are warm\n");
    ShowCalls(self, parent, mine, theirs, bytes, files, scratch);
    fs::remove_all(scratch);
}

std::string SelfPath(const char* argv0)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0) : self.string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "rerun-once")
        return RerunOnce(argv[2], argv[3], std::stoll(argv[4]));
    std::vector<std::string> cases(argv + 1, argv + argc);
    auto wanted = [&](const char* name, std::initializer_list<const char*> group) {
        bool any = std::any_of(cases.begin(), cases.end(), [&](const std::string& c) {
            return std::find_if(group.begin(), group.end(), [&](const char* g) { return c == g; })
                != group.end();
        });
        return !any || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    const std::initializer_list<const char*> trees = { "large", "small", "rerun" };
    const std::initializer_list<const char*> kinds = { "ext4", "exfat", "same" };
    const std::initializer_list<const char*> sources = { "cold", "warm" };
    const char* base = std::getenv("SPLITMERE_BENCH_DIR");
    const std::string root = std::string(base && *base ? base : "/tmp") + "/splitmere-copy-bench";
    const long largeMb = EnvNumber("SPLITMERE_BENCH_LARGE_MB", 2048);
    const long smallFiles = EnvNumber("SPLITMERE_BENCH_SMALL_FILES", 100000);
    const double smallMb = smallFiles * 8.5 / 1024;

    struct statvfs space;
    fs::create_directories(root);
    if (::statvfs(root.c_str(), &space) == 0) {
        double freeMb = static_cast<double>(space.f_bavail) * space.f_frsize / 1048576.0;
        // The trees, a copy beside them, and an image as large as the larger copy.
        double needMb = 3.2 * std::max<double>(largeMb, smallMb * 1.5) + smallMb * 1.5;
        std::printf("%s: %.0f MB free, about %.0f MB needed; load: cores the rest of the machine "
                    "kept busy during the run\n",
            root.c_str(), freeMb, needMb);
        if (freeMb < needMb) {
            std::fprintf(stderr, "not enough space\n");
            fs::remove_all(root);
            return 1;
        }
    }
    if (::geteuid() != 0)
        std::printf("not root: no loop devices, and the cold figures are warm\n");

    std::vector<Target> targets;
    for (const char* kind : kinds) {
        if (!wanted(kind, kinds))
            continue;
        Target target;
        target.name = kind;
        target.folder = root + "/onto-" + kind;
        if (target.name != "same") {
            target.image = root + "/" + kind + ".img";
            target.exfat = target.name == "exfat";
        }
        targets.push_back(target);
    }
    const std::string self = SelfPath(argv[0]);
    auto run = [&](const char* tree, const std::string& parent, std::int64_t bytes, long files) {
        for (Target& target : targets) {
            // Room for the copy with its file system's overhead: 32 KiB clusters on exFAT.
            target.imageBytes
                = std::max<std::int64_t>(bytes * 3 / 2, bytes + files * (40 << 10)) + (256 << 20);
            for (bool cold : { true, false })
                if (wanted(cold ? "cold" : "warm", sources))
                    Compare(tree, parent, bytes, files, target, cold);
            Unmount(target);
            fs::remove_all(target.folder);
            if (!target.image.empty())
                fs::remove(target.image);
            target.skipped.clear();
        }
    };
    if (wanted("large", trees)) {
        const std::string parent = root + "/large";
        std::int64_t bytes
            = MakeLargeTree(parent + "/tree", static_cast<std::int64_t>(largeMb) << 20);
        long files
            = std::distance(fs::directory_iterator(parent + "/tree"), fs::directory_iterator {});
        run("large", parent, bytes, files);
        fs::remove_all(parent);
    }
    if (wanted("small", trees) || wanted("rerun", trees)) {
        const std::string parent = root + "/small";
        std::int64_t bytes = MakeSmallTree(parent + "/tree", smallFiles);
        if (wanted("small", trees))
            run("small", parent, bytes, smallFiles);
        if (wanted("rerun", trees))
            CompareRerun(self, parent, bytes, smallFiles);
        fs::remove_all(parent);
    }
    fs::remove_all(root);
    std::printf("targets: onto another file system large >= 1.0x and small >= 1.3x cp, cold and "
                "warm; on the same file system large >= 1.0x; with manifests >= 0.95x the copy "
                "without; rerun >= 1.0x rsync, warm and cold\n");
    return 0;
}
