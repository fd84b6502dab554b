// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/prepare.h"

#include "core/fs/fd.h"
#include "core/model/folders.h"

#include <cerrno>
#include <set>

namespace splitmere {

// The preset's capacity decides: only the CD, DVD and BD presets carry one above zero, so a plain
// size, the sticks, the drives and the destination's own kind give nothing.
std::optional<double> DiscSplitSizeFor(MediumKind kind, SizeUnit unit)
{
    const std::int64_t capacity = PresetOf(kind).capacityBytes;
    if (capacity <= 0)
        return std::nullopt;
    // Two decimals, rounded down so that the size shown never exceeds the disc. With a unit factor
    // of 1,048,576, a CD-R's 737,280,000 bytes are 703.125 units and give 703.12.
    return DiscSplitSize(capacity, UnitFactor(unit), 2);
}

bool PlansForDestination(MediumKind kind) { return kind == MediumKind::SameAsDestination; }

DestinationMedium DestinationMediumFor(MediumKind kind, const std::string& destination)
{
    return PlansForDestination(kind) ? ReadDestinationMedium(destination) : DestinationMedium {};
}

DestinationCopy CopyOfPlan(const Plan& plan, const std::string& destination)
{
    DestinationCopy copy;
    copy.rows = CopyRowsOf(plan);
    copy.sourceRoot = plan.settings.sourceRoot;
    copy.sourceIdentity = plan.settings.sourceIdentity;
    copy.destination = destination;
    copy.splitLimitBytes = plan.settings.roomBytes;
    copy.volumeLimitBytes = plan.settings.volumeRooms;
    copy.manifest = plan.settings.manifest;
    copy.oneFileSystem = plan.settings.oneFileSystem;
    copy.exclude = plan.settings.exclude;
    copy.hardLinks = plan.settings.hardLinks;
    // A table made before any survey records no depth: the copy then keeps the default.
    if (plan.settings.maxDepth > 0)
        copy.maxDepth = plan.settings.maxDepth;
    copy.settings = IndexSettingsOf(plan);
    return copy;
}

std::vector<int> FoldersOfRows(const Plan& plan, const std::vector<int>& tableRows)
{
    // The set sorts the folders and drops repeats: rows 3, 1, 3 lying in folders 2 and 1 give 1,
    // 2. Rows outside the table and rows without a folder are skipped, and the range is tested
    // before row - 1 is used as an index.
    std::set<int> folders;
    for (const int row : tableRows)
        if (row >= 1 && static_cast<std::size_t>(row) <= plan.rows.size()
            && plan.rows[static_cast<std::size_t>(row - 1)].hasFolder())
            folders.insert(static_cast<int>(plan.rows[static_cast<std::size_t>(row - 1)].folder));
    return { folders.begin(), folders.end() };
}

Preparation Prepare(
    const Plan& plan, const std::string& destination, const std::atomic<bool>* cancel)
{
    Preparation prepared;
    const PlanSettings& settings = plan.settings;
    // Captures prepared by reference, so it also sees a cancel that the name check records later.
    const auto cancelled = [&] { return prepared.names.cancelled || (cancel && cancel->load()); };
    prepared.verdict = CheckDestination(settings.sourceRoot, destination);
    if (prepared.verdict != DestinationVerdict::Accepted)
        return prepared;
    // Names the target cannot store would be lost or renamed by the copy.
    if (settings.medium.fileSystem != FileSystemKind::Plain)
        prepared.names
            = CheckTreeNames(settings.sourceRoot, NameRulesFor(settings.medium.fileSystem),
                settings.maxDepth, cancel, settings.oneFileSystem, settings.exclude);
    // Leaves before the copy is filled in, so a caller must look at cancelled before using
    // prepared.copy.
    if (cancelled()) {
        prepared.cancelled = true;
        return prepared;
    }
    prepared.copy = CopyOfPlan(plan, destination);
    // A destination the copy is still to make holds no index.
    if (const Fd dir = OpenDirectoryPath(destination); !dir.valid() && errno == ENOENT)
        return prepared;
    // Runs after CopyOfPlan because it compares the settings and rows gathered there with the
    // index. A destination that fails to open for a reason other than not existing is still
    // checked.
    prepared.index = CheckDestinationIndex(destination, prepared.copy.settings, prepared.copy.rows,
        static_cast<double>(settings.capacityBytes), settings.volumeCapacities);
    // The over-full folders are known only from the index check, so they are added to the copy
    // built earlier.
    prepared.copy.overfilled = prepared.index.overfilled;
    // Asked again, as the flag may have been set during the index check.
    prepared.cancelled = cancelled();
    return prepared;
}

} // namespace splitmere
