// SPDX-License-Identifier: GPL-3.0-or-later
/// The machine's load beside a figure: the CPU the rest of the machine spent while it was
/// measured, so that a noisy figure reads as noisy.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace splitmere::bench {

/// CPU seconds every processor spent busy since boot (/proc/stat, idle and iowait left out).
inline double MachineBusySeconds()
{
    FILE* stat = std::fopen("/proc/stat", "r");
    if (!stat)
        return 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    const int got = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
        &system, &idle, &iowait, &irq, &softirq, &steal);
    std::fclose(stat);
    if (got < 4)
        return 0;
    return static_cast<double>(user + nice + system + irq + softirq + steal)
        / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// CPU seconds of this process and of the children it has waited for.
inline double OwnCpuSeconds()
{
    double total = 0;
    for (int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
        rusage usage {};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

/// CPU seconds of a process that works for the measured one (a FUSE daemon); 0 when gone.
inline double ProcessCpuSeconds(pid_t pid)
{
    if (pid <= 0)
        return 0;
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat)
        return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // Fields 14 and 15 (utime, stime) follow the command name, which may hold spaces.
    const std::string line(text, n);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(line.c_str() + close + 1,
            " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime)
        != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// One timed run: its wall time and the cores the rest of the machine kept busy meanwhile.
struct Timed
{
    double seconds = 0;
    double foreignCores = 0;
    double cpuSeconds = 0; // of the measured process, its waited children and its helpers
};

/// Times the span from its construction to stop(); helpers are processes that work for the
/// measured one, whose CPU counts as its own.
class LoadMeter
{
public:
    explicit LoadMeter(std::vector<pid_t> helpers = {})
        : m_helpers(std::move(helpers))
        , m_busy(MachineBusySeconds())
        , m_own(ownNow())
        , m_start(std::chrono::steady_clock::now())
    {
    }
    Timed stop() const
    {
        Timed timed;
        timed.seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        timed.cpuSeconds = ownNow() - m_own;
        const double foreign = (MachineBusySeconds() - m_busy) - timed.cpuSeconds;
        timed.foreignCores = timed.seconds > 0 ? std::max(0.0, foreign / timed.seconds) : 0;
        return timed;
    }

private:
    double ownNow() const
    {
        double total = OwnCpuSeconds();
        for (pid_t pid : m_helpers)
            total += ProcessCpuSeconds(pid);
        return total;
    }

    std::vector<pid_t> m_helpers;
    double m_busy;
    double m_own;
    std::chrono::steady_clock::time_point m_start;
};

/// The median run by time, with its load.
inline Timed Median(std::vector<Timed> runs)
{
    if (runs.empty())
        return {};
    std::sort(runs.begin(), runs.end(),
        [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

} // namespace splitmere::bench
