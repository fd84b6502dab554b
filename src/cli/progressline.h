// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace splitmere::cli {

/// The running figures of a copy or of the images on stderr, when it is a terminal: "X of Y,
/// N files, T left", redrawn five times a second from live (bytesDone against totalBytes, and
/// filesDone counted as `one` or `many`) until stop(), which every way out runs.
class ProgressLine
{
public:
    ProgressLine(const CopyLive& live, const std::atomic<std::int64_t>& totalBytes,
        std::string_view decimalSeparator, const char* one, const char* many);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void stop();

private:
    std::atomic<bool> m_finished { false };
    std::thread m_thread;
};

} // namespace splitmere::cli
