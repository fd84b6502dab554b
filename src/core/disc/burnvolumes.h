// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/disc/burn.h"
#include "core/model/plan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace splitmere {

/// What one volume is burned from: a track source with its exact size, or why there is none.
/// The caller of sourceFor owns the reference in source.
struct VolumeSource
{
    burn::burn_source* source = nullptr;
    std::int64_t size = 0;
    std::string error;
};

/// The track source of a plan's volume, streamed from the source folder.
VolumeSource BurnSourceForVolume(const Plan& plan, int volume);

/// The question between two discs: the last one has come out, the next one is wanted.
class DiscSwap
{
public:
    virtual ~DiscSwap() = default;
    /// Whether a blank disc is in the drive for the volume; false stops the burns.
    virtual bool insertBlankDisc(int volume, int volumeCount) = 0;
};

/// "Insert a blank disc for Directory 2 of 7".
std::string InsertBlankDiscText(int volume, int volumeCount);

struct VolumeBurn
{
    int volume = 0;
    BurnOutcome outcome;
};

/// Burns each volume in turn onto its own disc, asking swap for a blank disc before every volume
/// but the first. Stops at the first volume not burned (or not asked for: its outcome is then
/// Cancelled): the volumes before it are done, the rest are burned by another run.
std::vector<VolumeBurn> BurnVolumes(const std::string& address, const std::vector<int>& volumes,
    int volumeCount, const std::function<VolumeSource(int volume)>& sourceFor, DiscSwap& swap,
    BurnLive* live, const std::atomic<bool>* cancel);

} // namespace splitmere
