// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/disc/image.h"
#include "core/volume/volumeindex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace splitmere {

/// The plan's rows as the images hold them: a volume whose image would pass the capacity gives
/// its last rows to the next one, so every image fits.
struct ImageFit
{
    /// Every row, table row 1 first, with the volume whose image holds it (TooLargeFolder for a
    /// row whose image alone passes the capacity, unchanged for a row without a folder).
    std::vector<CopyRow> rows;
    /// [0] for Directory 1; null where no row went.
    std::vector<std::unique_ptr<VolumeImage>> images;
    /// Rows that are on no image, with the reason: the image alone would pass the capacity, or
    /// the tree could not be read.
    std::vector<std::pair<int, std::string>> refused;
    /// Rows that moved to a later volume than the plan's.
    int moved = 0;
};

inline constexpr std::string_view ImageTooLargeReason = "its image alone is larger than the disc";

/// Lays out each volume's image (exact sizes from libisofs) before anything is written, moving a
/// volume's last rows on while its image passes capacityBytes.
ImageFit FitImages(const std::vector<CopyRow>& rows, const ImageSource& source,
    std::int64_t capacityBytes, const std::atomic<bool>* cancel = nullptr);

/// The disc images of a plan, written into a destination.
struct ImageJob
{
    /// Every row of the plan, table row 1 first.
    std::vector<CopyRow> rows;
    ImageSource source;
    std::string destination;
    /// What one disc holds: no image is larger.
    std::int64_t capacityBytes = 0;
    /// The volume ids' stem; empty: "DIRECTORY_N".
    std::string label;
    /// What the index records of the plan.
    IndexSettings settings;
};

struct ImageRunResult
{
    bool anyFailed = false;
    bool cancelled = false;
    /// Why no image could be written at all (the destination cannot be opened); empty otherwise.
    std::string problem;
    /// Why the index could not be written the last time it was.
    std::string indexProblem;
    /// Bytes of each image written, [0] for Directory 1 (0 where none was written).
    std::vector<std::int64_t> imageBytes;
    /// Rows the fit moved to a later image than the plan's.
    int moved = 0;
};

/// Writes each volume of job as "Directory N.iso" at the top of the destination, each under a
/// temporary name beneath the destination's descriptor, flushed and renamed once complete; a
/// failed or cancelled image leaves nothing behind. The index beside them holds the plan as
/// fitted before the first image, each image's progress, and the image of every file. Each row
/// is reported through rowDone once its image is written or failed; live counts bytes written
/// against the sum of the images.
ImageRunResult WriteImages(const ImageJob& job,
    const std::function<void(int row, const CopyOutcome& outcome)>& rowDone, CopyLive* live,
    std::atomic<std::int64_t>* totalBytes, const std::atomic<bool>* cancel = nullptr);

} // namespace splitmere
