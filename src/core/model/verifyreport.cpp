// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/verifyreport.h"

#include <algorithm>

namespace splitmere {

bool VolumeVerdict::verified() const
{
    // Reads the counters, not the findings list, so findings count here once CountFindings has
    // run.
    return problem.empty() && !cancelled && missing == 0 && changed == 0 && extra == 0
        && unreadable == 0;
}

bool VerifyReport::verified() const
{
    // all_of is true for an empty list; the test before it keeps a report without volumes from
    // counting as verified.
    return problem.empty() && !cancelled && !volumes.empty()
        && std::all_of(
            volumes.begin(), volumes.end(), [](const VolumeVerdict& v) { return v.verified(); });
}

int VerifyReport::exitCode() const { return verified() ? 0 : 1; }

void CountFindings(VolumeVerdict& verdict)
{
    // Adds to the figures already there without resetting them, so it is meant to run once per
    // verdict, after the last finding is in.
    for (const FileFinding& finding : verdict.findings) {
        switch (finding.fault) {
        case FileFault::Missing:
            ++verdict.missing;
            break;
        case FileFault::Changed:
            ++verdict.changed;
            break;
        case FileFault::Extra:
            ++verdict.extra;
            break;
        case FileFault::Unreadable:
            ++verdict.unreadable;
            break;
        }
    }
    std::sort(verdict.findings.begin(), verdict.findings.end(),
        [](const FileFinding& a, const FileFinding& b) { return a.path < b.path; });
}

} // namespace splitmere
