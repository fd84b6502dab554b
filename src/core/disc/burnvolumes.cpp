// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/burnvolumes.h"

#include "core/disc/image.h"
#include "core/disc/imagewrite.h"
#include "core/model/folders.h"

#include <libburn/libburn.h>

namespace splitmere {

using namespace burn;

// Turns a planned volume into a track source and burns a list of volumes, one disc each.
// BurnSourceForVolume fits the plan's rows into images, then opens the wanted one as a stream or
// says why it cannot. BurnVolumes gets its sources through a callback, so it needs no plan itself,
// and hands each to BurnDisc before asking swap for the next disc.
VolumeSource BurnSourceForVolume(const Plan& plan, int volume)
{
    VolumeSource made;
    ImageSource source;
    source.sourceRoot = plan.settings.sourceRoot;
    if (plan.settings.maxDepth > 0)
        source.maxDepth = plan.settings.maxDepth;
    source.oneFileSystem = plan.settings.oneFileSystem;
    source.exclusion = Exclusion(plan.settings.exclude);
    // Laid out as copy --images lays them out, so that the disc holds what that image would.
    ImageFit fit = FitImages(CopyRowsOf(plan), source, plan.settings.capacityBytes);
    // Volume 0 wraps to a huge index here, so the test below looks at volume first.
    const auto index = static_cast<std::size_t>(volume - 1);
    if (volume < 1 || index >= fit.images.size() || !fit.images[index]) {
        made.error = FolderLabel(volume) + " holds nothing that fits a disc";
        for (const auto& [row, reason] : fit.refused)
            made.error += "; row " + std::to_string(row) + ": " + reason;
        return made;
    }
    VolumeImage& image = *fit.images[index];
    image.setVolumeId(ImageVolumeId({}, volume, static_cast<int>(fit.images.size())));
    // Sizing runs a writer of its own and waits for it to end, so it comes before the real source
    // is opened.
    made.size = image.sizeBytes();
    made.source = image.burnSource(made.error);
    return made;
}

std::string InsertBlankDiscText(int volume, int volumeCount)
{
    return "Insert a blank disc for " + FolderLabel(volume) + " of " + std::to_string(volumeCount);
}

std::vector<VolumeBurn> BurnVolumes(const std::string& address, const std::vector<int>& volumes,
    int volumeCount, const std::function<VolumeSource(int volume)>& sourceFor, DiscSwap& swap,
    BurnLive* live, const std::atomic<bool>* cancel)
{
    std::vector<VolumeBurn> burns;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // Added before anything can fail, so the last entry tells where the run stopped: with
        // volumes 2, 3 and 4 and a failure on 3, the result holds 2 and 3.
        VolumeBurn& burn = burns.emplace_back();
        burn.volume = volumes[i];
        if (live)
            live->volume = burn.volume;
        if (i > 0 && !swap.insertBlankDisc(burn.volume, volumeCount)) {
            burn.outcome.status = BurnStatus::Cancelled;
            burn.outcome.reason = std::string(CancelledBeforeWriting);
            break;
        }
        const VolumeSource source = sourceFor(burn.volume);
        if (!source.source) {
            burn.outcome.status = BurnStatus::Refused;
            burn.outcome.reason = source.error;
            break;
        }
        burn.outcome = BurnDisc(address, source.source, source.size, live, cancel);
        // BurnDisc took a reference of its own; this drops ours whatever the outcome, before the
        // loop can end.
        burn_source_free(source.source);
        if (!burn.outcome.burned())
            break;
    }
    return burns;
}

} // namespace splitmere
