#include "core/copy/copy.h"

// Placeholder until the copy lands.
namespace splitmere {

DestinationVerdict CheckDestination(std::string_view, std::string_view) { return DestinationVerdict::Accepted; }

std::vector<CopyRow> CopyRowsOf(const AllocationTable &) { return {}; }

void CopyGroups(const std::vector<CopyRow> &, std::string_view, std::string_view, const CopyOptions &,
    const std::function<void(int, std::string)> &)
{
}

} // namespace splitmere
