// SPDX-License-Identifier: GPL-3.0-or-later
// Verify of a large-file and a small-file destination (two volumes each) against `sha256sum -c`
// of the same manifests, page cache dropped before each run of both; then the hasher's cost in a
// copy: buffered copy with and without hashing each write, and copy_file_range, warm, 2 threads.
// SPLITMERE_BENCH_DIR: where the trees go (default /tmp); SPLITMERE_BENCH_LARGE_MB (default 2048)
// and SPLITMERE_BENCH_SMALL_FILES (default 50000) shrink them for a quick run.

#include "core/fs/fd.h"
#include "core/volume/manifest.h"
#include "core/volume/sha256.h"
#include "core/volume/verify.h"
#include "support/benchenv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace splitmere;
using splitmere::bench::DropCaches;
namespace fs = std::filesystem;

namespace {

using bench::EnvNumber;

// Times the verification of a destination against sha256sum -c, and what hashing adds to a copy.
// MakeDestination builds a tree of two volumes with their manifests, CompareVerify runs the
// checkers over it and CompareHashing copies its files in three ways. Measurements travel as a
// Cost of wall and CPU seconds, of which the best of several rounds is printed. main handles the
// large files first and removes them before making the small ones.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// CPU seconds of `who` so far: unlike wall time, not stretched by other programs' load.
double CpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// perror adds the text of the current errno, so call this before anything that could change it.
// exit does not unwind the stack: the trees stay on disk until the next run's remove_all.
[[noreturn]] void Die(const std::string& what)
{
    std::perror(what.c_str());
    std::exit(1);
}

/// Writes a file of random bytes and returns its digest, as the copy would have computed it.
Sha256Digest WriteData(const std::string& path, std::int64_t size, std::mt19937_64& random)
{
    // 131,072 words of 8 bytes. Static, so it is allocated once for all files, which also means
    // that WriteData must not run on two threads at once.
    static std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        Die(path);
    Sha256 hasher;
    while (size > 0) {
        // The whole block is drawn even for a file of 1 KiB. File sizes come from the same
        // generator, so drawing fewer words here would change the sizes of the files that follow.
        for (auto& word : block)
            word = random();
        // A file of 2.5 MiB is written as 1, 1 and 0.5 MiB.
        const std::int64_t n = std::min<std::int64_t>(size, block.size() * sizeof block[0]);
        // A short write counts as a failure too, since the digest would no longer match the file.
        if (::write(fd.get(), block.data(), n) != n)
            Die(path);
        hasher.update(block.data(), static_cast<std::size_t>(n));
        size -= n;
    }
    return hasher.finish();
}

struct Tree
{
    std::int64_t bytes = 0;
    long files = 0;
    // Paths of all files made, in the small tree as well as the large one.
    std::vector<std::string> largeFiles;
};

/// Two numbered folders below dest, files dealt between them, each with its manifest.
Tree MakeDestination(const std::string& dest, long files, std::int64_t minBytes,
    std::int64_t maxBytes, std::int64_t totalBytes)
{
    // The fixed seed makes the same tree on each run with the same settings, so that runs can be
    // compared.
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::int64_t> size(minBytes, maxBytes);
    std::vector<ManifestEntry> entries[2];
    Tree tree;
    // Two modes: with files above zero that many are made and totalBytes is ignored; with files
    // zero they are made until totalBytes is reached.
    for (long i = 0; (files > 0 && i < files) || (files == 0 && tree.bytes < totalBytes); ++i) {
        const int volume = static_cast<int>(i % 2);
        // Appending rather than "d" + text, which trips GCC 12's false -Wrestrict.
        std::string folder = "d";
        // Each e folder covers 200 numbers, half of them on each volume. File 4650 goes to
        // "Directory 1" as d2/e3/f4650.dat: 4650 / 2000 is 2, 4650 / 200 % 10 is 3, and the even
        // number selects volume 0.
        folder += std::to_string(i / 2000);
        folder += "/e";
        folder += std::to_string(i / 200 % 10);
        const std::string relative = folder + "/f" + std::to_string(i) + ".dat";
        const std::string root = dest + "/Directory " + std::to_string(volume + 1);
        fs::create_directories(root + "/" + folder);
        std::int64_t bytes = size(random);
        // Trims the last file so that the total is exact: with 48 MiB left, a draw of 80 MiB
        // becomes 48.
        if (files == 0)
            bytes = std::min(bytes, totalBytes - tree.bytes);
        // The path is relative to the volume's folder, because sha256sum is started inside that
        // folder.
        entries[volume].push_back({ relative, WriteData(root + "/" + relative, bytes, random) });
        tree.bytes += bytes;
        ++tree.files;
        tree.largeFiles.push_back(root + "/" + relative);
    }
    for (int volume = 0; volume < 2; ++volume) {
        const Fd dir = OpenDirectoryPath(dest + "/Directory " + std::to_string(volume + 1));
        if (!WriteManifest(dir.get(), entries[volume]).ok)
            Die("manifest");
    }
    return tree;
}

struct Cost
{
    double wall = 0;
    double cpu = 0;
};

Cost TimeSha256sum(const std::string& dest, bool together)
{
    // Done before the clock starts, so that dropping the cache is not charged to the checker.
    DropCaches();
    const std::string check = "sha256sum --check --quiet SPLITMERE.SHA256";
    const std::string one = "(cd '" + dest + "/Directory 1' && " + check + ")";
    const std::string two = "(cd '" + dest + "/Directory 2' && " + check + ")";
    // For both at once, the first check runs in the background and the second in the foreground;
    // wait $! then returns the first one's status, so a failure of either reaches system().
    const std::string command = together ? one + " & " + two + " && wait $!" : one + " && " + two;
    const auto start = std::chrono::steady_clock::now();
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. The shell waits
    // for both checks and system() for the shell, so their CPU time is in when the difference is
    // taken.
    const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0)
        Die("sha256sum -c");
    return { Seconds(start), CpuSeconds(RUSAGE_CHILDREN) - cpuStart };
}

Cost TimeVerify(const std::string& dest, MediumRead read)
{
    DropCaches();
    VerifyOptions options;
    options.read = read;
    const auto start = std::chrono::steady_clock::now();
    // The verify runs inside this process, hence the default RUSAGE_SELF, which includes its
    // threads.
    const double cpuStart = CpuSeconds();
    const VerifyReport report = VerifyDestination(dest, {}, options);
    // Taken before the report is examined, so that only the verification is timed.
    const Cost cost { Seconds(start), CpuSeconds() - cpuStart };
    if (report.exitCode() != 0)
        Die("verify found differences");
    return cost;
}

void CompareVerify(const char* name, const std::string& dest, const Tree& tree)
{
    // sha256sum -c one volume after the other, both at once, verify, verify dropping pages only.
    Cost best[4] = { { 1e9, 1e9 }, { 1e9, 1e9 }, { 1e9, 1e9 }, { 1e9, 1e9 } };
    // The minima of wall and CPU are kept apart and may come from different rounds.
    auto keep = [](Cost& best, const Cost& cost) {
        best.wall = std::min(best.wall, cost.wall);
        best.cpu = std::min(best.cpu, cost.cpu);
    };
    // The variants take turns within a round, so a slow spell of the machine is less likely to hit
    // just one of them.
    for (int round = 0; round < 2; ++round) {
        keep(best[0], TimeSha256sum(dest, false));
        keep(best[1], TimeSha256sum(dest, true));
        keep(best[2], TimeVerify(dest, MediumRead::Direct));
        keep(best[3], TimeVerify(dest, MediumRead::DropCache));
    }
    // The ratios divide the other tool's time by verify's, so above 1 verify is faster: 3.0 s
    // against 2.0 s prints 1.50x.
    std::printf(
        "%-6s %7ld files %8.1f MB, wall s (CPU s):  sha256sum -c %.2f (%.2f)   both volumes "
        "at once %.2f (%.2f)   verify %.2f (%.2f)   verify dropping pages only %.2f (%.2f)\n"
        "  verify against sha256sum -c %.2fx wall, %.2fx CPU; against both at once %.2fx "
        "wall; dropping pages only %.2fx wall\n",
        name, tree.files, tree.bytes / 1048576.0, best[0].wall, best[0].cpu, best[1].wall,
        best[1].cpu, best[2].wall, best[2].cpu, best[3].wall, best[3].cpu,
        best[0].wall / best[2].wall, best[0].cpu / best[2].cpu, best[1].wall / best[2].wall,
        best[0].wall / best[3].wall);
    std::fflush(stdout);
}

// Kernel uses copy_file_range, which passes no data through a user buffer; the other two share one
// read and write loop, so their difference is the hashing.
enum class CopyKind { Kernel, Buffered, BufferedHashed };

/// Copies the files into scratch on 2 threads, warm, without flushing: what the CPU costs.
Cost TimeCopy(const std::vector<std::string>& files, const std::string& scratch, CopyKind kind)
{
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        std::vector<char> buffer(1 << 20);
        Sha256 hasher;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            Fd in(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC));
            const std::string target = scratch + "/" + std::to_string(i);
            Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!in.valid() || !out.valid())
                Die(files[i]);
            if (kind == CopyKind::Kernel) {
                // With null offsets each call continues at the files' own positions, up to 32 MiB
                // at a time, and returns 0 at the end of the input.
                while (::copy_file_range(in.get(), nullptr, out.get(), nullptr, 32 << 20, 0) > 0) {
                }
                continue;
            }
            for (ssize_t n; (n = ::read(in.get(), buffer.data(), buffer.size())) > 0;) {
                if (::write(out.get(), buffer.data(), n) != n)
                    Die(target);
                if (kind == CopyKind::BufferedHashed)
                    hasher.update(buffer.data(), static_cast<std::size_t>(n));
            }
            // The digest is thrown away, but finishing it for each file belongs to the cost of
            // hashing.
            if (kind == CopyKind::BufferedHashed)
                hasher.finish();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    // Each thread gets a copy of work, but the lambda captures by reference, so both draw from the
    // same next and no file is copied twice.
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Read before scratch is removed, so the deletion is not timed.
    const Cost cost { Seconds(start), CpuSeconds() - cpuStart };
    fs::remove_all(scratch);
    return cost;
}

void CompareHashing(const Tree& tree, const std::string& scratch)
{
    // One core's hashing speed on memory, by CPU time: the figure that decides whether hashing
    // can keep up with a copy.
    std::vector<char> block(64 << 20, 'h');
    Sha256 hasher;
    timespec before {}, after {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    // 16 passes over 64 MiB are 1024 MiB, so 0.5 s of CPU time gives 2048 MB/s. The block was
    // filled before the clock was read, which keeps its page faults out of the figure.
    for (int i = 0; i < 16; ++i)
        hasher.update(block.data(), block.size());
    hasher.finish();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double hashSeconds = static_cast<double>(after.tv_sec - before.tv_sec)
        + (after.tv_nsec - before.tv_nsec) / 1e9;
    const double hashRate = 16.0 * block.size() / 1048576.0 / hashSeconds;

    // One untimed copy of each file brings it into the page cache, so that the first kind measured
    // below does not pay for the disk.
    for (const std::string& file : tree.largeFiles) // warm
        TimeCopy({ file }, scratch, CopyKind::Buffered);
    Cost best[3] = { { 1e9, 1e9 }, { 1e9, 1e9 }, { 1e9, 1e9 } };
    for (int round = 0; round < 3; ++round) {
        // The order must match the indices of best in the printf below: 0 kernel, 1 plain, 2
        // hashed.
        const CopyKind kinds[3]
            = { CopyKind::Kernel, CopyKind::Buffered, CopyKind::BufferedHashed };
        for (int k = 0; k < 3; ++k) {
            const Cost cost = TimeCopy(tree.largeFiles, scratch, kinds[k]);
            best[k].wall = std::min(best[k].wall, cost.wall);
            best[k].cpu = std::min(best[k].cpu, cost.cpu);
        }
    }
    const double mb = tree.bytes / 1048576.0;
    std::printf("hashing: one core %.0f MB/s of CPU time\n", hashRate);
    std::printf("copy %.0f MB warm on 2 threads, wall MB/s (CPU s):  copy_file_range %.0f (%.2f)   "
                "read+write %.0f (%.2f)   read+write+hash %.0f (%.2f)\n"
                "  hashed against plain read+write %.2fx wall, %.2fx CPU; against copy_file_range "
                "%.2fx wall, %.2fx CPU\n",
        mb, mb / best[0].wall, best[0].cpu, mb / best[1].wall, best[1].cpu, mb / best[2].wall,
        best[2].cpu, best[1].wall / best[2].wall, best[1].cpu / best[2].cpu,
        best[0].wall / best[2].wall, best[0].cpu / best[2].cpu);
}

} // namespace

int main()
{
    const char* base = std::getenv("SPLITMERE_BENCH_DIR");
    // An empty variable counts as unset. The fixed sub-folder matters because remove_all below
    // deletes root with all its contents, which must not be the user's own folder.
    const std::string root = std::string(base && *base ? base : "/tmp") + "/splitmere-verify-bench";
    const long largeMb = EnvNumber("SPLITMERE_BENCH_LARGE_MB", 2048);
    const long smallFiles = EnvNumber("SPLITMERE_BENCH_SMALL_FILES", 50000);
    fs::remove_all(root);
    fs::create_directories(root);
    // Without the right to drop caches the bench still runs, but then both checkers read from
    // memory.
    if (!DropCaches())
        std::printf("the page cache could not be dropped (needs root): every figure is warm\n");

    // Zero files selects the mode by total size, with files of 10 to 100 MiB. largeMb is widened
    // to 64 bits before the shift turns it into bytes.
    const Tree large = MakeDestination(
        root + "/large", 0, 10 << 20, 100 << 20, static_cast<std::int64_t>(largeMb) << 20);
    CompareVerify("large", root + "/large", large);
    CompareHashing(large, root + "/scratch");
    // Frees the space before the small tree is written.
    fs::remove_all(root + "/large");

    const Tree small = MakeDestination(root + "/small", smallFiles, 1 << 10, 16 << 10, 0);
    CompareVerify("small", root + "/small", small);
    fs::remove_all(root);
    // The target is printed for the reader to compare; it does not affect the exit code.
    std::printf("target: verify >= 1.5x sha256sum -c\n");
    return 0;
}
