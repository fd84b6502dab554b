// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progressline.h"

#include "core/jobs/splitsession.h"
#include "core/text/figuretext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace splitmere::cli {

// Draws a progress line on stderr from a thread of its own, started when stderr is a terminal,
// which reads the job's atomic counters without a lock. The thread keeps live, totalBytes and the
// two words by reference or pointer, so they must outlive stop(); the separator is copied into it.
ProgressLine::ProgressLine(const CopyLive& live, const std::atomic<std::int64_t>& totalBytes,
    std::string_view decimalSeparator, const char* one, const char* many)
{
    if (!::isatty(STDERR_FILENO))
        return;
    m_thread = std::thread([this, &live, &totalBytes, separator = std::string(decimalSeparator),
                               one, many] {
        const auto start = std::chrono::steady_clock::now();
        while (!m_finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::int64_t done = live.bytesDone.load();
            const std::int64_t total = totalBytes.load();
            const double elapsed
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double left = CopySecondsLeft(elapsed, done, total).value_or(0);
            const std::int64_t count = live.filesDone.load();
            std::fprintf(stderr, "\r\033[K%s of %s, %lld %s, %s left",
                FormatSize(done, separator).c_str(), FormatSize(total, separator).c_str(),
                static_cast<long long>(count), count == 1 ? one : many,
                DurationText(std::max(0.0, left)).c_str());
        }
        std::fputs("\r\033[K", stderr);
    });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop()
{
    // The flag must be set before the join, or the loop would not end. The thread may first sleep
    // out its 200 ms and draw once more; a second call finds nothing to join.
    m_finished = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace splitmere::cli
