// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace splitmere {

enum class FileFault { Missing, Changed, Extra, Unreadable };

struct FileFinding
{
    /// Below the numbered folder.
    std::string path;
    FileFault fault = FileFault::Changed;
    /// Why, when the fault word alone does not say it ("not a regular file", the read error).
    std::string detail;
};

/// The outcome of one numbered folder.
struct VolumeVerdict
{
    int volume = 0;
    /// "Directory N".
    std::string folder;
    /// Why the volume could not be checked at all (no folder, no manifest, a manifest that cannot
    /// be read); empty when it was checked.
    std::string problem;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t missing = 0;
    std::int64_t changed = 0;
    std::int64_t extra = 0;
    std::int64_t unreadable = 0;
    bool cancelled = false;
    /// Sorted by path.
    std::vector<FileFinding> findings;

    bool verified() const;
};

/// Counts the verdict's findings into its missing, changed, extra and unreadable figures and
/// sorts them by path.
void CountFindings(VolumeVerdict& verdict);

struct VerifyReport
{
    std::vector<VolumeVerdict> volumes;
    bool cancelled = false;
    /// Why nothing could be verified (the destination cannot be read, or holds no numbered
    /// folder); empty otherwise.
    std::string problem;

    bool verified() const;
    /// 0 when every volume was verified, 1 otherwise.
    int exitCode() const;
};

} // namespace splitmere
