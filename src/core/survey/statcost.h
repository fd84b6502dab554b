// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/resource.h>

namespace splitmere {

/// The clock StatCost's samples are timed by, in nanoseconds.
inline std::int64_t StatClockNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

/// The calling thread's voluntary context switches so far: its waits, on the disk or a lock.
inline long VoluntarySwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

/// What a stat costs per name on the ring and inline, as one walking thread has measured it, so
/// that a batch goes the cheaper way. Each thread keeps its own: nothing shared is written per
/// folder.
class StatCost
{
public:
    /// Batches measured each way before the averages decide.
    static constexpr int MeasureFirst = 4;
    /// One batch in this many goes the dearer way, so that a change in the costs is seen.
    static constexpr unsigned ExploreEvery = 32;

    /// Whether the next batch big enough for the ring should go there. The first batches do, to
    /// measure it, then as many go inline.
    bool ringPays()
    {
        if (m_ringSamples < MeasureFirst)
            return true;
        if (m_inlineSamples < MeasureFirst)
            return false;
        const bool cheaper = m_ringCost < m_inlineCost;
        const bool explore = m_decisions++ % ExploreEvery == ExploreEvery - 1;
        return cheaper != explore;
    }

    void ringBatch(std::int64_t ns, std::size_t names)
    {
        add(m_ringCost, m_ringSamples, ns, names);
    }
    void inlineRun(std::int64_t ns, std::size_t names)
    {
        add(m_inlineCost, m_inlineSamples, ns, names);
    }

private:
    // Per name in 1/16 ns, averaged over about the last eight samples.
    static void add(std::int64_t& average, int& samples, std::int64_t ns, std::size_t names)
    {
        if (names == 0)
            return;
        const std::int64_t sample = ns * 16 / static_cast<std::int64_t>(names);
        average = samples == 0 ? sample : average + (sample - average) / 8;
        if (samples < MeasureFirst)
            ++samples;
    }

    std::int64_t m_ringCost = 0;
    std::int64_t m_inlineCost = 0;
    int m_ringSamples = 0; // counted up to MeasureFirst
    int m_inlineSamples = 0;
    unsigned m_decisions = 0;
};

} // namespace splitmere
