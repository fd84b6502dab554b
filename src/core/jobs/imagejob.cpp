// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobs/imagejob.h"

#include "core/disc/imageverify.h"
#include "core/fs/volumedir.h"
#include "core/volume/volumeindex.h"

#include <algorithm>
#include <set>

namespace splitmere {

// Sets up the writing of a plan as disc images and checks a destination that may hold images,
// numbered folders or both. The job takes its rows, source limits and settings from an already
// prepared folder copy, and its capacity from the plan. Verification reads the index and lists
// what is present, checks folders first and images second, then merges both into one report
// ordered by volume.
ImageJob ImagesOfPlan(const Plan& plan, const DestinationCopy& checked, std::string label)
{
    ImageJob job;
    job.rows = checked.rows;
    job.source.sourceRoot = checked.sourceRoot;
    job.source.maxDepth = checked.maxDepth;
    job.source.oneFileSystem = checked.oneFileSystem;
    job.source.exclusion = Exclusion(checked.exclude);
    job.destination = checked.destination;
    job.capacityBytes = plan.settings.capacityBytes;
    job.label = std::move(label);
    job.settings = checked.settings;
    return job;
}

// Without an image on disk or an index with the "images" option, this is plain folder
// verification.
VerifyReport VerifyFoldersAndImages(
    const std::string& destination, const std::vector<int>& volumes, const VerifyOptions& options)
{
    const DestinationDir opened = DestinationDir::Open(destination);
    if (!opened.dir.valid())
        return VerifyDestination(opened, volumes, options);
    const int dir = opened.dir.get();
    const IndexRead index = ReadIndex(dir);
    const bool imageIndex = index.status == IndexRead::Status::Read
        && std::ranges::count(index.index.settings.options, "images") > 0;
    const std::vector<int> present = NumberedImages(dir);
    if (present.empty() && !imageIndex)
        return VerifyDestination(opened, volumes, options);

    const std::set<int> asked(volumes.begin(), volumes.end());
    const auto wanted = [&](int volume) { return asked.empty() || asked.contains(volume); };
    VerifyReport report;
    std::vector<int> folders;
    for (const int folder : NumberedFolders(dir))
        if (wanted(folder))
            folders.push_back(folder);
    if (!folders.empty()) {
        // The index speaks of the images, not of these folders.
        VerifyOptions folderOptions = options;
        folderOptions.unfinishedFromIndex = !imageIndex;
        report = VerifyDestination(opened, folders, folderOptions);
    }
    // Gathers images found, images the index promises and asked numbers that have no folder. Asked
    // for 2 and 5 with only folder 2 there and no image index, 5 lands here and is reported
    // missing.
    std::set<int> images(present.begin(), present.end());
    if (imageIndex)
        for (int volume = 1; volume <= index.index.volumes; ++volume)
            images.insert(volume);
    for (const int volume : asked)
        if (!std::ranges::binary_search(folders, volume))
            images.insert(volume);
    for (const int volume : images) {
        if (!wanted(volume))
            continue;
        // The binary searches need present and folders in ascending order.
        if (std::ranges::binary_search(present, volume)) {
            report.volumes.push_back(VerifyImage(dir, volume, options));
            continue;
        }
        VolumeVerdict& missing = report.volumes.emplace_back();
        missing.volume = volume;
        missing.folder = ImageFileName(volume);
        // Volumes count from 1, progress from 0; an asked 0 wraps to a huge value and fails the
        // bound below.
        const std::size_t at = static_cast<std::size_t>(volume - 1);
        if (imageIndex && at < index.index.progress.size())
            missing.problem = UnfinishedText(index.index.progress[at]);
        if (missing.problem.empty())
            missing.problem = missing.folder + " is missing";
    }
    // Stable, so a volume with both verdicts keeps its folder's before its image's.
    std::stable_sort(report.volumes.begin(), report.volumes.end(),
        [](const VolumeVerdict& a, const VolumeVerdict& b) { return a.volume < b.volume; });
    report.cancelled
        = std::ranges::any_of(report.volumes, [](const VolumeVerdict& v) { return v.cancelled; });
    return report;
}

} // namespace splitmere
