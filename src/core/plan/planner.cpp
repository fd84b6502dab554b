#include "core/plan/planner.h"

// Placeholder until the planner lands: keeps the program linking.
namespace splitmere {

double UnitFactor(SizeUnit unit)
{
    switch (unit) {
    case SizeUnit::MB:
        return 1048576.0;
    case SizeUnit::GB:
        return 1073741824.0;
    case SizeUnit::TB:
        return 1099511627776.0;
    }
    return 1048576.0;
}

std::unique_ptr<Collator> MakeCollator(std::string_view) { return nullptr; }
void SortGridByColumn(AllocationTable &, int, const Collator &) { }
std::string EstimateCaption(std::int64_t, double, SizeUnit) { return "Est No. Dirs:"; }
std::string PlanAllocation(const PlanInput &, AllocationTable &, const Collator &,
    const std::function<int(std::string_view)> &)
{
    return "Est No. Dirs:";
}

} // namespace splitmere
