// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace splitmere {

/// What a stat costs per name on the ring and inline, as one walk has measured it, so that a batch
/// goes the cheaper way. Walkers update it without a lock: a lost sample is harmless.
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
        if (m_ringSamples.load(std::memory_order_relaxed) < MeasureFirst)
            return true;
        if (m_inlineSamples.load(std::memory_order_relaxed) < MeasureFirst)
            return false;
        const bool cheaper = m_ringCost.load(std::memory_order_relaxed)
            < m_inlineCost.load(std::memory_order_relaxed);
        const bool explore = m_decisions.fetch_add(1, std::memory_order_relaxed) % ExploreEvery
            == ExploreEvery - 1;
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
    static void add(std::atomic<std::int64_t>& average, std::atomic<int>& samples, std::int64_t ns,
        std::size_t names)
    {
        if (names == 0)
            return;
        const std::int64_t sample = ns * 16 / static_cast<std::int64_t>(names);
        const int seen = samples.load(std::memory_order_relaxed);
        if (seen < MeasureFirst)
            samples.store(seen + 1, std::memory_order_relaxed);
        const std::int64_t old = average.load(std::memory_order_relaxed);
        average.store(seen == 0 ? sample : old + (sample - old) / 8, std::memory_order_relaxed);
    }

    std::atomic<std::int64_t> m_ringCost { 0 };
    std::atomic<std::int64_t> m_inlineCost { 0 };
    std::atomic<int> m_ringSamples { 0 }; // counted up to MeasureFirst
    std::atomic<int> m_inlineSamples { 0 };
    std::atomic<unsigned> m_decisions { 0 };
};

} // namespace splitmere
