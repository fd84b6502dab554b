// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/plan/balance.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <set>
#include <utility>

namespace splitmere {

namespace {

    // Largest first into the least full folder; false when one does not fit even there.
    bool LargestFirst(const std::vector<std::int64_t>& sizes, std::vector<std::int64_t>& loads,
        std::int64_t capacity, std::vector<std::size_t>& folders)
    {
        // Indexes are sorted instead of the sizes, so that folders can be filled in by item
        // number; the stable sort keeps equal sizes in input order.
        std::vector<std::size_t> order(sizes.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
        using Entry = std::pair<std::int64_t, std::size_t>;
        // A min-heap on (load, folder), so equal loads go to the lower folder number. Each folder
        // has one entry, popped and pushed again with its new load.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> leastFull;
        for (std::size_t f = 0; f < loads.size(); ++f)
            leastFull.emplace(loads[f], f);
        for (const std::size_t item : order) {
            const auto [load, folder] = leastFull.top();
            // The folders share one capacity, so an item that does not fit the least full one fits
            // none. With capacity 10 and two folders, sizes 5, 5, 4, 3, 3 reach loads 9 and 8 and
            // the last 3 fails, though 5+5 and 4+3+3 would fit. loads and folders are then left
            // partly filled, and the caller replaces both.
            if (load + sizes[item] > capacity)
                return false;
            leastFull.pop();
            folders[item] = folder;
            loads[folder] = load + sizes[item];
            leastFull.emplace(loads[folder], folder);
        }
        return true;
    }

    // The folders' items and loads, ordered by load, for the moves from the fullest folder.
    class Folders
    {
    public:
        // Holds references to all three vectors, so each move shows at once in the caller's loads
        // and folders. loads must already include the items where folders puts them; anything else
        // a folder holds counts in its load but cannot be moved.
        Folders(const std::vector<std::int64_t>& sizes, std::vector<std::int64_t>& loads,
            std::vector<std::size_t>& folders)
            : m_sizes(sizes)
            , m_loads(loads)
            , m_folders(folders)
            , m_items(loads.size())
            , m_at(sizes.size())
        {
            for (std::size_t item = 0; item < sizes.size(); ++item)
                add(item, folders[item]);
            for (std::size_t f = 0; f < loads.size(); ++f)
                m_byLoad.emplace(loads[f], f);
        }

        /// One move or swap out of the fullest folder that lowers it and leaves the folder it
        /// fills below its old load; false when there is none.
        bool improve()
        {
            if (m_byLoad.size() < 2)
                return false;
            const std::size_t fullest = m_byLoad.rbegin()->second;
            std::vector<std::int64_t> from = sortedSizes(fullest);
            // The least full folders first: they leave the most room to even out with.
            constexpr int FoldersTried = 4;
            int tried = 0;
            for (auto it = m_byLoad.begin(); it != m_byLoad.end() && tried < FoldersTried;
                 ++it, ++tried) {
                const std::size_t other = it->second;
                const std::int64_t gap = m_loads[fullest] - m_loads[other];
                // Loads rise along the set, so the gap only shrinks from here on. At a gap of 1 or
                // less no whole delta lies strictly between 0 and gap, for this folder or a later
                // one.
                if (other == fullest || gap <= 1)
                    break;
                if (moveBest(fullest, other, from, gap))
                    return true;
            }
            return false;
        }

    private:
        std::vector<std::int64_t> sortedSizes(std::size_t folder) const
        {
            std::vector<std::int64_t> sizes;
            sizes.reserve(m_items[folder].size());
            for (const std::size_t item : m_items[folder])
                sizes.push_back(m_sizes[item]);
            std::sort(sizes.begin(), sizes.end());
            return sizes;
        }

        // Moves what brings the two folders' loads closest to each other: an item of `from`
        // (delta its size) or a swap (delta the difference), 0 < delta < gap.
        bool moveBest(std::size_t full, std::size_t other, const std::vector<std::int64_t>& from,
            std::int64_t gap)
        {
            // Shifting half the gap evens the two loads: with 100 and 60 the gap is 40, and moving
            // a 20 or swapping a 50 for a 30 gives 80 and 80. A delta below gap keeps the receiver
            // under the fullest folder's old load, so moves need no capacity check of their own.
            const std::int64_t half = gap / 2;
            std::int64_t bestDelta = 0, bestGive = 0, bestTake = 0;
            const auto consider = [&](std::int64_t give, std::int64_t take) {
                const std::int64_t delta = give - take;
                if (delta <= 0 || delta >= gap)
                    return;
                // 0 stands for no choice yet, since accepted deltas are positive. The strict
                // comparison keeps the earlier candidate on a tie, so a plain move wins over an
                // equally good swap.
                if (bestDelta == 0 || std::abs(delta - half) < std::abs(bestDelta - half)) {
                    bestDelta = delta;
                    bestGive = give;
                    bestTake = take;
                }
            };
            // A move: the item nearest half the gap.
            auto near = std::lower_bound(from.begin(), from.end(), half);
            if (near != from.end())
                consider(*near, 0);
            if (near != from.begin())
                consider(*std::prev(near), 0);
            const std::vector<std::int64_t> to = sortedSizes(other);
            for (const std::int64_t give : from) {
                // The ideal partner has size give - half. Only its two neighbours in the sorted
                // list matter: sizes further out on either side are further from half, and are
                // rejected too if the neighbour is.
                auto take = std::lower_bound(to.begin(), to.end(), give - half);
                if (take != to.end())
                    consider(give, *take);
                if (take != to.begin())
                    consider(give, *std::prev(take));
            }
            if (bestDelta == 0)
                return false;
            const std::size_t given = find(full, bestGive);
            // Sizes are above 0, so a bestTake of 0 can only mean a plain move.
            if (bestTake > 0) {
                const std::size_t taken = find(other, bestTake);
                remove(taken);
                add(taken, full);
            }
            remove(given);
            add(given, other);
            setLoad(full, m_loads[full] - bestDelta);
            setLoad(other, m_loads[other] + bestDelta);
            return true;
        }

        std::size_t find(std::size_t folder, std::int64_t size) const
        {
            // Items of equal size are interchangeable here, so the first match will do; the size
            // was read from this same folder.
            for (const std::size_t item : m_items[folder])
                if (m_sizes[item] == size)
                    return item;
            return m_items[folder].front();
        }

        void add(std::size_t item, std::size_t folder)
        {
            m_folders[item] = folder;
            m_at[item] = m_items[folder].size();
            m_items[folder].push_back(item);
        }

        void remove(std::size_t item)
        {
            // The last item takes the freed place, so removal takes constant time but does not
            // keep the list's order. The folder is looked up in m_folders, which add overwrites,
            // so an item must be removed before it is added elsewhere.
            std::vector<std::size_t>& items = m_items[m_folders[item]];
            const std::size_t last = items.back();
            items[m_at[item]] = last;
            m_at[last] = m_at[item];
            items.pop_back();
        }

        void setLoad(std::size_t folder, std::int64_t load)
        {
            // The set entry is found by its old load, so it has to go before m_loads changes.
            m_byLoad.erase({ m_loads[folder], folder });
            m_loads[folder] = load;
            m_byLoad.emplace(load, folder);
        }

        const std::vector<std::int64_t>& m_sizes;
        std::vector<std::int64_t>& m_loads;
        std::vector<std::size_t>& m_folders;
        std::vector<std::vector<std::size_t>> m_items;
        std::vector<std::size_t> m_at; // each item's place in its folder's list
        std::set<std::pair<std::int64_t, std::size_t>> m_byLoad;
    };

} // namespace

std::vector<std::size_t> SpreadEvenly(const std::vector<std::int64_t>& sizes,
    std::vector<std::int64_t>& loads, std::int64_t capacity,
    const std::vector<std::size_t>& firstFit)
{
    std::vector<std::size_t> folders(sizes.size(), 0);
    // Without a folder there is nothing to spread over, and the minimum and maximum taken further
    // down need at least one load.
    if (loads.empty())
        return folders;
    // Worked out before LargestFirst adds to loads. firstFit must give each item a folder index
    // below loads.size().
    std::vector<std::int64_t> firstFitLoads = loads;
    for (std::size_t item = 0; item < sizes.size(); ++item)
        firstFitLoads[firstFit[item]] += sizes[item];
    if (!LargestFirst(sizes, loads, capacity, folders)) {
        loads = firstFitLoads;
        folders = firstFit;
    }
    // Each step lowers the fullest folder or the number of folders that full, so the loop ends;
    // the bound keeps a million groups within the planner's time.
    Folders spread(sizes, loads, folders);
    // The bound grows with the folders, not the items: 10 folders allow at most 104 steps.
    const std::size_t steps = 4 * loads.size() + 64;
    for (std::size_t step = 0; step < steps; ++step)
        if (!spread.improve())
            break;
    const auto fullestAndSpread = [](const std::vector<std::int64_t>& filled) {
        const auto [least, most] = std::minmax_element(filled.begin(), filled.end());
        return std::pair { *most, *most - *least };
    };
    const auto [fullest, spreadBytes] = fullestAndSpread(loads);
    const auto [firstFitFullest, firstFitSpread] = fullestAndSpread(firstFitLoads);
    // Being worse on either figure is enough to return to first-fit: a fullest folder of 90 on
    // both sides with a spread of 30 against 20 does so. A tie on both keeps the evened result.
    if (fullest > firstFitFullest || spreadBytes > firstFitSpread) {
        loads = std::move(firstFitLoads);
        return firstFit;
    }
    return folders;
}

} // namespace splitmere
