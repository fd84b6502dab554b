// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/verifytext.h"

#include <utility>

namespace splitmere {

// Puts the outcome of a volume check into words: one verdict for the volume and one line for a
// single finding. Both take the name of a fault from FileFaultText, so the summary and the lines
// use the same words.
const char* FileFaultText(FileFault fault)
{
    switch (fault) {
    case FileFault::Missing:
        return "missing";
    case FileFault::Changed:
        return "changed";
    case FileFault::Extra:
        return "extra";
    case FileFault::Unreadable:
        return "unreadable";
    }
    // Reached only by a value outside the four cases; callers still get a valid string.
    return "changed";
}

std::string VerdictText(const VolumeVerdict& volume)
{
    if (volume.verified())
        return "Verified";
    std::string text = "Not verified: ";
    // A problem stands alone: counts and a cancellation are not shown beside it.
    if (!volume.problem.empty())
        return text + volume.problem;
    std::string counts;
    const std::pair<std::int64_t, FileFault> parts[]
        = { { volume.missing, FileFault::Missing }, { volume.changed, FileFault::Changed },
              { volume.extra, FileFault::Extra }, { volume.unreadable, FileFault::Unreadable } };
    for (const auto& [count, fault] : parts)
        if (count > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " "
                + FileFaultText(fault);
    // One missing file before a cancellation gives "Not verified: 1 missing, then cancelled"; with
    // no counts it is "Not verified: cancelled".
    if (volume.cancelled)
        counts += counts.empty() ? "cancelled" : ", then cancelled";
    return text + counts;
}

std::string FindingText(const VolumeVerdict& volume, const FileFinding& finding)
{
    std::string line = volume.folder + "/" + finding.path + ": " + FileFaultText(finding.fault);
    if (!finding.detail.empty())
        line += " (" + finding.detail + ")";
    return line;
}

} // namespace splitmere
