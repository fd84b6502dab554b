// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/imagecommand.h"

#include "cli/cellescape.h"
#include "core/jobs/splitsession.h"
#include "core/text/copytext.h"
#include "core/text/figuretext.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace splitmere::cli {

int WriteImagesCommand(
    const ImageJob& job, std::string_view decimalSeparator, const std::atomic<bool>* interrupted)
{
    CopyLive live;
    std::atomic<std::int64_t> totalBytes { 0 };
    // Stopped and joined on every way out, an exception from the images included.
    struct ProgressLine
    {
        std::atomic<bool> finished { false };
        std::thread thread;
        void stop()
        {
            finished = true;
            if (thread.joinable())
                thread.join();
        }
        ~ProgressLine() { stop(); }
    } progress;
    if (::isatty(STDERR_FILENO)) {
        progress.thread = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            while (!progress.finished.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const std::int64_t done = live.bytesDone.load();
                const std::int64_t total = totalBytes.load();
                const double elapsed
                    = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
                const double left = CopySecondsLeft(elapsed, done, total).value_or(0);
                const std::int64_t images = live.filesDone.load();
                std::fprintf(stderr, "\r\033[K%s of %s, %lld %s, %s left",
                    FormatSize(done, decimalSeparator).c_str(),
                    FormatSize(total, decimalSeparator).c_str(), static_cast<long long>(images),
                    images == 1 ? "image" : "images", DurationText(std::max(0.0, left)).c_str());
            }
            std::fputs("\r\033[K", stderr);
        });
    }
    const ImageRunResult result = WriteImages(
        job,
        [&](int, const CopyOutcome& outcome) {
            std::cout << EscapeCell(ResultText(outcome)) << std::endl;
            if (!outcome.reason.empty() && outcome.reason != CancelledReason)
                std::cerr << EscapeCell(outcome.reason) << std::endl;
        },
        &live, &totalBytes, interrupted);
    progress.stop();
    if (!result.problem.empty()) {
        std::cerr << "splitmere-cli: " << EscapeCell(result.problem) << '\n';
        return 1;
    }
    if (result.moved > 0)
        std::cerr << result.moved << (result.moved == 1 ? " group moves" : " groups move")
                  << " to a later image than planned, so that every image fits the disc\n";
    if (!result.indexProblem.empty())
        std::cerr << "splitmere-cli: " << EscapeCell(result.indexProblem) << '\n';
    if (result.cancelled) {
        std::cerr << "splitmere-cli: the images were stopped; run it again to write them\n";
        return 1;
    }
    return result.anyFailed ? 1 : 0;
}

} // namespace splitmere::cli
