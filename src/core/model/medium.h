// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace splitmere {

/// How a target stores files; Plain counts file bytes only.
/// Generic stands for a destination of another kind (whole clusters, a little per entry).
/// DiscImage is the ISO 9660 image with Rock Ridge and Joliet that the disc images are made as.
enum class FileSystemKind { Plain, Fat, ExFat, Ntfs, Ext4, DiscUdf, DiscIso, Generic, DiscImage };

enum class MediumKind {
    PlainSize,
    CdR80,
    DvdR,
    DvdRDualLayer,
    BdR25,
    BdR50,
    UsbFat32,
    UsbExFat,
    DriveNtfs,
    DriveExt4,
    SameAsDestination,
};

/// The target a plan is made for. Plain (the default) counts file bytes alone.
struct MediumModel
{
    FileSystemKind fileSystem = FileSystemKind::Plain;
    std::int64_t clusterBytes = 1;

    bool operator==(const MediumModel&) const = default;
};

inline constexpr int FootprintLevels = 16; // 512 B << 16 = 32 MiB

/// What the survey keeps per folder so a change of target re-plans without a new walk: enough to
/// give the folder's size on any modelled file system at any valid allocation unit (112 bytes).
/// The folder's byte sum stays in the listing. Counts saturate rather than wrap.
struct FolderFootprint
{
    /// Sum over files of ceil(size / 512).
    std::uint64_t sectors = 0;
    /// [k]: files whose ceil(size / (512 << k)) is odd; ceil(c / 2) summed is (sum c + odd) / 2,
    /// so the cluster count at every doubling of the unit follows exactly from sectors.
    std::uint32_t oddClusters[FootprintLevels] = {};
    std::uint32_t files = 0;
    std::uint32_t folders = 0; // sub-folder entries
    std::uint32_t nameBytes = 0; // over files and sub-folders
    std::uint32_t nameUnits = 0; // UTF-16 units, over files and sub-folders
    std::uint32_t fatSlots = 0; // 32-byte FAT entries: short entry + long-name entries
    std::uint32_t exfatSlots = 0; // 32-byte exFAT entries of the entry sets
    std::uint32_t residentFiles = 0; // small enough to live in an NTFS file record
    std::uint32_t largeGiB = 0; // over files of 512 MiB or more: whole GiB + 1 (extent records)
    std::uint64_t largestFile = 0;
};
static_assert(sizeof(FolderFootprint) <= 128);

/// What statfs tells of a destination folder's file system.
struct DestinationMedium
{
    bool ok = false;
    std::string error; // when !ok
    FileSystemKind fileSystem = FileSystemKind::Plain;
    std::string typeName; // "vfat", "exfat", "fuseblk", ...
    std::int64_t clusterBytes = 0;
    std::int64_t freeBytes = 0; // for an unprivileged writer
    std::int64_t totalBytes = 0;
};

} // namespace splitmere
