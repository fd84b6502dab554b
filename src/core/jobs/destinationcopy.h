// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/model/plan.h"
#include "core/volume/verify.h"
#include "core/volume/volumeindex.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// The settings an index records for a plan of source (the real folder) at this split size, for a
/// medium (its --medium name) counted in clusters of clusterBytes (1 for plain).
IndexSettings IndexSettingsOf(const std::string& source, double splitSize, SizeUnit unit,
    bool manifest, std::string_view medium = "plain", std::int64_t clusterBytes = 1,
    bool splitLarge = false, bool oneFileSystem = false, bool keepOrder = false,
    bool balance = false, bool hardLinks = false);

/// The settings an index records for plan: those it was made with.
IndexSettings IndexSettingsOf(const Plan& plan);

/// What a destination's index says about copying a plan there.
struct IndexCheck
{
    /// How the plan in the index differs from this one, or why the index cannot be read; empty
    /// when the destination holds no index or one of the same plan.
    std::string difference;
    /// Numbered folders that files of the old plan, left where this plan puts nothing, would take
    /// past the split size: their rows are not copied.
    std::set<std::int64_t> overfilled;
};

/// Reads the index at the top of destination and compares it with settings and the plan's rows;
/// a folder may hold splitLimit bytes, or with volumeLimits its own (see VolumeEntry).
IndexCheck CheckDestinationIndex(const std::string& destination, const IndexSettings& settings,
    const std::vector<CopyRow>& rows, double splitLimit,
    const std::vector<std::int64_t>& volumeLimits = {});

/// A copy of a plan into a destination, with the manifests, the index and the volumes copied
/// again as both front ends run it.
struct DestinationCopy
{
    /// Every row of the plan, table row 1 first.
    std::vector<CopyRow> rows;
    std::string sourceRoot;
    /// The folder the survey walked at sourceRoot; none: whatever sourceRoot names.
    std::optional<FolderIdentity> sourceIdentity;
    std::string destination;
    /// The plan's, so that no folder ends above it.
    std::int64_t splitLimitBytes = 0;
    /// The plan's room of each volume when their sizes differ (see CopyOptions).
    std::vector<std::int64_t> volumeLimitBytes;
    /// Writes each volume's manifest, and the index at the top of destination.
    bool manifest = false;
    /// The plan's depth limit: no folder deeper than the survey walked is copied.
    std::int64_t maxDepth = DefaultMaxDepth;
    /// The plan's: no folder on another file system than the source's is copied.
    bool oneFileSystem = false;
    /// The plan's patterns: nothing they match is copied.
    std::vector<std::string> exclude {};
    /// The plan's: a file's other names in a numbered folder are links of its first there.
    bool hardLinks = false;
    IndexSettings settings;
    /// Copies only these numbered folders again, repairing and then verifying them; empty: all.
    std::vector<int> volumes;
    /// From CheckDestinationIndex: these folders' rows are reported not copied.
    std::set<std::int64_t> overfilled;

    /// The rows of the volumes asked for.
    std::vector<CopyRow> rowsToCopy() const;
};

/// A numbered folder left without a manifest because rows of it failed.
struct VolumeWithoutManifest
{
    int volume = 0;
    int failedRows = 0;

    bool operator==(const VolumeWithoutManifest&) const = default;
};

struct DestinationCopyResult
{
    bool anyFailed = false;
    /// Cancelled: nothing after the copy (pruning, verifying, listing the files in the index) was
    /// done; the index still says which folders were finished.
    bool cancelled = false;
    /// The volumes copied again, read back.
    std::optional<VerifyReport> verified;
    /// Why the index could not be written the last time it was; empty when written or not asked
    /// for.
    std::string indexProblem;
    /// What copying volumes again could not remove or clear away, each as "Directory N/path:
    /// reason"; any of them fails the copy.
    std::vector<std::string> removalProblems;
    /// With manifests, in the order the folders finished; the last row of each also carries
    /// NoManifestText as a warning.
    std::vector<VolumeWithoutManifest> withoutManifest;
};

/// Copies job's rows as CopyGroups does (options.manifest, splitLimitBytes, maxDepth,
/// oneFileSystem and sourceIdentity are taken from job), reporting each row, overfilled ones
/// included, through rowDone. Copying volumes again first removes what no longer matches their
/// manifests, afterwards what the plan no longer puts there, then verifies them. With manifests,
/// the index holds the plan before the first byte is copied, is written again as each folder
/// finishes, and lists the files that landed last.
DestinationCopyResult CopyToDestination(const DestinationCopy& job, CopyOptions options,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone,
    const VerifyOptions& verifyOptions = {});

} // namespace splitmere
