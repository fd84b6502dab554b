// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images written straight from the source (copy --images: exact size, Rock Ridge, Joliet,
// level 3, manifest and MD5 records) against `xorriso -as mkisofs` making the same kind of image
// from a staged copy (`cp -a`), warm, same run; the machine's load beside each figure. Each side
// ends with its bytes on the disk: the images are flushed, the peer's copy and image synced.
// SPLITMERE_BENCH_DIR: where the tree goes (default /tmp); SPLITMERE_IMAGE_BENCH_MB: its size
// (default 512) in files of 4 KiB to 4 MiB; SPLITMERE_BENCH_ROUNDS: rounds, interleaved, of which
// the best counts (default 3).

#include "core/disc/imagewrite.h"
#include "core/jobs/imagejob.h"
#include "core/jobs/prepare.h"
#include "core/jobs/splitsession.h"
#include "support/benchenv.h"
#include "support/shell.h"
#include "support/surveyedplan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace splitmere;
namespace fs = std::filesystem;

namespace {

using bench::EnvNumber;
using Clock = std::chrono::steady_clock;

double Load()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Seconds(const std::function<bool()>& run)
{
    const auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "image_bench: a run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

} // namespace

int main()
{
    const char* base = std::getenv("SPLITMERE_BENCH_DIR");
    const std::string dir = std::string(base && *base ? base : "/tmp") + "/splitmere-image-bench";
    const std::int64_t bytes = EnvNumber("SPLITMERE_IMAGE_BENCH_MB", 512) << 20;
    const long rounds = std::max(1L, EnvNumber("SPLITMERE_BENCH_ROUNDS", 3));
    fs::remove_all(dir);
    const std::string src = dir + "/src";
    const std::string stage = dir + "/stage";
    const std::string out = dir + "/out";
    MakeTree(src, bytes);
    test::RunShell("cat " + test::Quoted(src) + "/*/*/* > /dev/null");

    // One image holding the whole tree: a plan for a disc bigger than it.
    PlanTarget target;
    target.images = true;
    const auto planned = test::SurveyedPlan(src, static_cast<double>(2 * bytes >> 20) + 64, target);
    const Plan& plan = *planned;

    double ours = 1e9, peer = 1e9, staging = 1e9;
    double oursLoad = 0, peerLoad = 0;
    for (long round = 0; round < rounds; ++round) {
        fs::remove_all(out);
        fs::create_directories(out);
        oursLoad = Load();
        ours = std::min(ours, Seconds([&] {
            const Preparation prepared = Prepare(plan, out);
            const ImageRunResult result
                = WriteImages(ImagesOfPlan(plan, prepared.copy), {}, nullptr, nullptr);
            return !result.anyFailed && result.imageBytes.size() == 1;
        }));
        fs::remove_all(out);
        fs::create_directories(out);
        fs::remove_all(stage);
        staging = std::min(staging, Seconds([&] {
            return test::RunShell(
                       "cp -a " + test::Quoted(src) + " " + test::Quoted(stage) + " && sync")
                       .exitCode
                == 0;
        }));
        peerLoad = Load();
        peer = std::min(peer, Seconds([&] {
            return test::RunShell("xorriso -as mkisofs -quiet -R -J -joliet-long -iso-level 3 "
                                  "--md5 -o "
                       + test::Quoted(out + "/peer.iso") + " " + test::Quoted(stage) + " && sync")
                       .exitCode
                == 0;
        }));
    }
    std::printf("one image of %lld MiB in %zu groups: copy --images %.2f s (%.2f images/s, load "
                "%.1f); xorriso -as mkisofs from a staged copy %.2f s + cp -a %.2f s (load %.1f): "
                "%.2fx without the staging, %.2fx counting it\n",
        static_cast<long long>(bytes >> 20), plan.rows.size(), ours, 1 / ours, oursLoad, peer,
        staging, peerLoad, peer / ours, (peer + staging) / ours);
    fs::remove_all(dir);
    return 0;
}
