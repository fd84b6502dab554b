// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/disc/imagewrite.h"
#include "core/jobs/destinationcopy.h"
#include "core/model/plan.h"
#include "core/volume/verify.h"

#include <string>
#include <vector>

namespace splitmere {

/// The disc images of plan into the destination a checked copy names: its rows, source, depth
/// and index settings, the disc's capacity, and the volume ids' stem label (empty: "DIRECTORY_N").
ImageJob ImagesOfPlan(const Plan& plan, const DestinationCopy& checked, std::string label = {});

/// VerifyDestination, and with it the images "Directory N.iso" of the destination (VerifyImage):
/// those given, or every one present together with every one an index of images names. Without
/// images it is VerifyDestination alone.
VerifyReport VerifyFoldersAndImages(
    const std::string& destination, const std::vector<int>& volumes, const VerifyOptions& options);

} // namespace splitmere
