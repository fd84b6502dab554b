// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/burnvolumes.h"

#include "core/model/folders.h"

#include <libburn/libburn.h>

#include <algorithm>

namespace splitmere {

using namespace burn;

VolumeSource BurnSourceForVolume(const Plan&, int volume)
{
    VolumeSource none;
    none.error = "cannot make the disc image of " + FolderLabel(volume)
        + " from the source in this build; burn an image already written with --image";
    return none;
}

int PlanVolumeCount(const Plan& plan)
{
    std::int64_t count = 0;
    for (const PlanRow& row : plan.rows)
        if (row.hasFolder())
            count = std::max(count, row.folder);
    return static_cast<int>(count);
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
        burn_source_free(source.source);
        if (!burn.outcome.burned())
            break;
    }
    return burns;
}

} // namespace splitmere
