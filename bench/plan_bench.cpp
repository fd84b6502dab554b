// SPDX-License-Identifier: GPL-3.0-or-later
// The planner on a million groups, and the first-fit against the pass-per-folder assignment.
//
//   plan_bench                  1,000,000 groups into about 10,000 folders: plan, sort, table fill;
//                               the same spread evenly, and the spread of fills on random trees;
//                               the same into volumes of different sizes (--sizes)
//   SPLITMERE_PLAN_GROUPS       groups of the large run (default 1000000)
//   SPLITMERE_PLAN_PEER_GROUPS  groups of the run against the passes (default 100000)
//   SPLITMERE_PLAN_ROUNDS       timed rounds of each contender (default 3; the best counts)

#include "core/plan/planner.h"
#include "core/plan/volumesizes.h"
#include "core/text/figuretext.h"
#include "support/benchenv.h"

#include "support/passreference.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>

using namespace splitmere;

namespace {

using bench::EnvNumber;
using bench::StatusKiB;

using Clock = std::chrono::steady_clock;
constexpr std::int64_t MiB = 1048576;
constexpr double SplitSizeMB = 100;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall time and the process's CPU time, the best of rounds each: the machine is shared, and the
// CPU time shows what the run costs when it has a core to itself.
struct Timing
{
    double wall = 1e300;
    double cpu = 1e300;
};

template <typename F> Timing Timed(int rounds, F&& run)
{
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        run();
        best.cpu = std::min(best.cpu, CpuSeconds() - cpuStart);
        best.wall = std::min(best.wall, SecondsSince(start));
    }
    return best;
}

template <typename F> double Best(int rounds, F&& run)
{
    double fastest = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, SecondsSince(start));
    }
    return fastest;
}

// The machine's load over the last minute, printed beside a figure measured on a shared machine.
std::string LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string minute;
    loadavg >> minute;
    return minute.empty() ? "unknown" : minute;
}

// A surveyed tree of `groups` top folders below /home/user/archive/, every fifth with a sub-folder,
// about 1 MiB each on average so that 100 MB folders take about a hundred groups; a few are empty
// and a few larger than the split size.
struct Survey
{
    DirectoryListing listing;
    std::string rootPath = "/home/user/archive/";
    std::int64_t total = 0;
};

Survey MakeSurvey(
    long groups, bool accented = false, unsigned seed = 42, std::int64_t largest = 2 * MiB)
{
    Survey s;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> size(0, largest);
    auto add = [&](const std::string& path, std::int64_t bytes) {
        s.listing.append(path, bytes);
        s.total += bytes;
    };
    add(s.rootPath, 4096);
    for (long g = 0; g < groups; ++g) {
        // With accented, every tenth name is not ASCII, which the collation handles the slow way.
        const char* name = accented && g % 10 == 3 ? "dossier d\xc3\xa9t\xc3\xa9 " : "folder ";
        const std::string folder = s.rootPath + name + std::to_string(1000000 + g) + "/";
        std::int64_t bytes = size(random);
        if (g % 97 == 0)
            bytes = 0;
        else if (g % 100003 == 1)
            bytes = 150 * MiB;
        if (g % 5 == 0) {
            add(folder, bytes / 2);
            add(folder + "Sub Folder/", bytes - bytes / 2);
        } else {
            add(folder, bytes);
        }
    }
    s.listing.setSorted(true);
    return s;
}

PlanInput InputOf(const Survey& s)
{
    PlanInput input;
    input.listing = &s.listing;
    input.rootPath = s.rootPath;
    input.totalSize = s.total;
    input.splitSize = SplitSizeMB;
    input.unit = SizeUnit::MB;
    return input;
}

// The same run with the passes in place of the first-fit: rows filled, then labelled pass by pass.
void PlanByPasses(const PlanInput& input, AllocationTable& table, const Collator& collator)
{
    ResetAllocationTable(table);
    const std::vector<PlanGroup> groups = GroupListing(*input.listing, input.rootPath);
    table.setRowCount(static_cast<int>(groups.size()) + 1);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        table.setCell(0, row, std::string(groups[i].path));
        table.setCell(1, row, FormatSize(groups[i].bytes));
        table.setCell(3, row, std::to_string(groups[i].bytes));
    }
    reference::AssignByPasses(table, input.splitSize * UnitFactor(input.unit));
    SortGridByColumn(table, 2, collator);
}

// Most full less least full numbered folder, in bytes.
std::int64_t FillSpread(const Plan& plan)
{
    std::vector<std::int64_t> filled;
    for (const PlanRow& row : plan.rows)
        if (row.hasFolder()) {
            filled.resize(std::max(filled.size(), static_cast<std::size_t>(row.folder)));
            filled[static_cast<std::size_t>(row.folder - 1)] += row.bytes;
        }
    if (filled.empty())
        return 0;
    const auto [least, most] = std::minmax_element(filled.begin(), filled.end());
    return *most - *least;
}

std::int64_t FolderCount(const AllocationTable& table)
{
    std::int64_t most = 0;
    for (int r = 1; r < table.rowCount(); ++r) {
        const std::string& label = table.cell(2, r);
        if (label.starts_with("Directory "))
            most = std::max<std::int64_t>(most, std::stoll(label.substr(10)));
    }
    return most;
}

// The peak growth of the resident size while run runs, in bytes. Freed heap memory is handed
// back first, so that what the run allocates is counted even where it reuses it.
template <typename F> long long PeakGrowth(F&& run)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS:");
    run();
    return (StatusKiB("VmHWM:") - before) * 1024LL;
}

} // namespace

int main()
{
    const long groups = EnvNumber("SPLITMERE_PLAN_GROUPS", 1000000);
    const long peerGroups = EnvNumber("SPLITMERE_PLAN_PEER_GROUPS", 100000);
    const int rounds = static_cast<int>(std::max(1L, EnvNumber("SPLITMERE_PLAN_ROUNDS", 3)));
    const auto collator = MakeCollator("en_US.UTF-8");

    for (const bool accented : { false, true }) {
        const Survey s = MakeSurvey(groups, accented);
        const PlanInput input = InputOf(s);
        AllocationTable table;
        Plan plan;
        // The first run also pays for the table's own memory; later runs reuse it, as re-planning
        // does.
        Timing first;
        const long long planPeak = PeakGrowth(
            [&] { first = Timed(1, [&] { PlanAllocation(input, table, plan, *collator); }); });
        const Timing whole = Timed(rounds, [&] { PlanAllocation(input, table, plan, *collator); });
        std::vector<PlanGroup> grouped;
        const double grouping
            = Best(rounds, [&] { grouped = GroupListing(s.listing, s.rootPath); });
        const double assigning = Best(rounds, [&] { AssignFolders(grouped, SplitSizeMB * MiB); });
        const double sorting
            = Best(rounds, [&] { SortRowsByLabel(plan, input.decimalSeparator, *collator); });
        std::printf("plan %ld groups (%zu listing entries%s) into %lld folders of %.0f MB: %.3f s "
                    "(CPU %.3f s), first run on a fresh table %.3f s (CPU %.3f s); alone: grouping "
                    "%.3f s, first-fit %.3f s, sort %.3f s\n",
            groups, s.listing.count(), accented ? ", every tenth name not ASCII" : "",
            static_cast<long long>(FolderCount(table)), SplitSizeMB, whole.wall, whole.cpu,
            first.wall, first.cpu, grouping, assigning, sorting);
        std::printf("  target under 2 s: %s\n",
            std::max(first.wall, whole.wall) < 2.0 ? "met"
                : std::max(first.cpu, whole.cpu) < 2.0
                ? "met in CPU time, missed in wall time on a busy machine"
                : "MISSED");
        std::printf("  peak memory of the first run: %.1f MiB, %.0f bytes per group (target <= "
                    "350)\n",
            static_cast<double>(planPeak) / MiB,
            static_cast<double>(planPeak) / static_cast<double>(groups));
    }

    {
        const Survey s = MakeSurvey(groups);
        PlanInput input = InputOf(s);
        input.balance = true;
        AllocationTable table;
        Plan plan;
        const Timing first = Timed(1, [&] { PlanAllocation(input, table, plan, *collator); });
        const Timing whole = Timed(rounds, [&] { PlanAllocation(input, table, plan, *collator); });
        std::printf("plan %ld groups spread evenly over %zu folders of %.0f MB: %.3f s (CPU %.3f "
                    "s), first run %.3f s (CPU %.3f s); spread of fills %.2f MB\n",
            groups, plan.filledBytes.size(), SplitSizeMB, whole.wall, whole.cpu, first.wall,
            first.cpu, static_cast<double>(FillSpread(plan)) / MiB);
        std::printf("  target under 2 s: %s\n",
            std::max(first.wall, whole.wall) < 2.0 ? "met"
                : std::max(first.cpu, whole.cpu) < 2.0
                ? "met in CPU time, missed in wall time on a busy machine"
                : "MISSED");
    }

    // A stick, a disc, then as many larger discs as it takes; a group too large for the first
    // volumes goes on to a later one.
    for (const bool keepOrder : { false, true }) {
        const Survey s = MakeSurvey(groups);
        PlanInput input = InputOf(s);
        const char* const sizes = "30MB,100MB,250MB";
        input.volumeSizes = ReadVolumeSizes(sizes).sizes;
        input.keepOrder = keepOrder;
        AllocationTable table;
        Plan plan;
        std::string caption;
        const Timing first
            = Timed(1, [&] { caption = PlanAllocation(input, table, plan, *collator); });
        const Timing whole = Timed(rounds, [&] { PlanAllocation(input, table, plan, *collator); });
        std::printf("plan %ld groups%s into %lld folders of --sizes %s: %.3f s (CPU %.3f s), "
                    "first run %.3f s (CPU %.3f s); %s; load %s\n",
            groups, keepOrder ? " in listing order" : "",
            static_cast<long long>(FolderCount(table)), sizes, whole.wall, whole.cpu, first.wall,
            first.cpu, caption.c_str(), LoadAverage().c_str());
        std::printf("  target under 2 s: %s\n",
            std::max(first.wall, whole.wall) < 2.0 ? "met"
                : std::max(first.cpu, whole.cpu) < 2.0
                ? "met in CPU time, missed in wall time on a busy machine"
                : "MISSED");
    }

    // The spread of fills (most full less least full folder) first-fit and spreading leave, on
    // random trees of folders up to a tenth, a quarter and a half of the split size.
    for (const std::int64_t largest : { 10 * MiB, 25 * MiB, 50 * MiB }) {
        for (const unsigned seed : { 1U, 2U, 3U }) {
            const long count = 200L * seed + 50;
            const Survey s = MakeSurvey(count, false, seed, largest);
            PlanInput input = InputOf(s);
            AllocationTable table;
            Plan firstFit, balanced;
            PlanAllocation(input, table, firstFit, *collator);
            input.balance = true;
            PlanAllocation(input, table, balanced, *collator);
            std::printf("spread of fills, %ld groups up to %lld MB into %zu folders: first-fit "
                        "%.2f MB, spread evenly %.2f MB\n",
                count, static_cast<long long>(largest / MiB), balanced.filledBytes.size(),
                static_cast<double>(FillSpread(firstFit)) / MiB,
                static_cast<double>(FillSpread(balanced)) / MiB);
        }
    }

    {
        const Survey s = MakeSurvey(peerGroups);
        const PlanInput input = InputOf(s);
        std::vector<PlanGroup> grouped = GroupListing(s.listing, s.rootPath);
        AllocationTable fast;
        AllocationTable passes;
        const double fastWhole = Best(rounds, [&] { PlanAllocation(input, fast, *collator); });
        const double passWhole = Best(1, [&] { PlanByPasses(input, passes, *collator); });
        const double fastAssign = Best(rounds, [&] { AssignFolders(grouped, SplitSizeMB * MiB); });

        AllocationTable waiting;
        const auto passAssign = [&] {
            waiting.setRowCount(static_cast<int>(grouped.size()) + 1);
            for (std::size_t i = 0; i < grouped.size(); ++i) {
                waiting.setCell(0, static_cast<int>(i) + 1, std::string(grouped[i].path));
                waiting.setCell(2, static_cast<int>(i) + 1, std::string());
                waiting.setCell(3, static_cast<int>(i) + 1, std::to_string(grouped[i].bytes));
            }
            waiting.writeHeadings();
            const auto start = Clock::now();
            reference::AssignByPasses(waiting, SplitSizeMB * MiB);
            return SecondsSince(start);
        };
        const double passAssignTime = passAssign();

        bool same = fast.rowCount() == passes.rowCount();
        for (int r = 0; same && r < fast.rowCount(); ++r)
            same = fast.rowText(r) == passes.rowText(r);
        std::printf(
            "%ld groups into %lld folders: whole run %.3f s against %.3f s by passes (%.0fx); "
            "assignment alone %.4f s against %.3f s (%.0fx); tables %s\n",
            peerGroups, static_cast<long long>(FolderCount(fast)), fastWhole, passWhole,
            passWhole / fastWhole, fastAssign, passAssignTime, passAssignTime / fastAssign,
            same ? "identical" : "DIFFER");
    }
    return 0;
}
