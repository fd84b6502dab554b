// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/fd.h"
#include "core/model/verifyreport.h"
#include "core/volume/verify.h"

#include <string>
#include <vector>

namespace splitmere {

/// The numbers N of the "Directory N.iso" images directly inside a destination, ascending.
std::vector<int> NumberedImages(int destinationDir);

/// Checks the image "Directory N.iso" of the destination, read through libisofs without mounting
/// it and opened beneath the destination's descriptor: every file against the manifest in its
/// root, every file against its MD5 record, and the session against its own. The verdict's folder
/// is the image's name.
VolumeVerdict VerifyImage(int destinationDir, int volume, const VerifyOptions& options);

/// Checks the disc in the drive at address (a device, or stdio:PATH for a file) as VerifyImage
/// checks an image, read from the medium; the verdict's folder is the address.
VolumeVerdict VerifyDiscInDrive(const std::string& address, const VerifyOptions& options);

/// VerifyImage of an image already open (a file or a drive's device), named name.
VolumeVerdict VerifyImageFile(
    const Fd& file, const std::string& name, int volume, const VerifyOptions& options);

} // namespace splitmere
