// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/machineload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace splitmere::bench {

/// A whole number from the environment, for a benchmark's scale; fallback when unset or empty.
inline long EnvNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

/// The load beside a measured run: the cores kept busy by everybody else while it ran.
class LoadProbe
{
public:
    LoadProbe()
        : m_busy(MachineBusySeconds())
    {
    }
    /// ownCpu: the processor seconds of the run itself; wall: its length.
    double foreignCores(double ownCpu, double wall) const
    {
        if (wall <= 0)
            return 0;
        const double foreign = MachineBusySeconds() - m_busy - ownCpu;
        return foreign > 0 ? foreign / wall : 0;
    }

private:
    double m_busy;
};

/// How often the kernel's caches were dropped so far (other programs may do it while we run).
inline long CacheDrops()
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

/// Writes back and drops the page cache and the inode and dentry caches; needs root.
inline bool DropCaches()
{
    ::sync();
    FILE* caches = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!caches)
        return false;
    const bool dropped = std::fputs("3\n", caches) >= 0;
    return std::fclose(caches) == 0 && dropped;
}

/// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

/// Runs this program again as `program flag argument` in a fresh process and returns what it
/// printed (up to a few hundred bytes); usage, when given, gets the child's resource use.
inline std::string RunSelf(const char* flag, const std::string& argument, rusage* usage = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl("/proc/self/exe", "bench", flag, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[512] = {};
    const ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    rusage childUsage {};
    wait4(pid, &status, 0, &childUsage);
    if (usage)
        *usage = childUsage;
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

} // namespace splitmere::bench
