// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/medium.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace splitmere {

/// One entry of the target medium choice.
struct MediumPreset
{
    MediumKind kind;
    std::string_view title; // as the menu shows it
    std::string_view cliName; // --medium NAME
    FileSystemKind fileSystem;
    std::int64_t capacityBytes; // discs: what the smaller of the two formats holds; else 0
};

/// Every choice in menu order, "Plain size" first.
std::span<const MediumPreset> MediumPresets();
const MediumPreset& PresetOf(MediumKind kind);
/// The preset named name (cliName, case-insensitive), or null.
const MediumPreset* FindMediumPreset(std::string_view name);

/// ceil(a / b) for b > 0, 0 for a <= 0; exact up to INT64_MAX.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b);

/// How many block groups among an ext4 volume's first `groups` hold a superblock copy
/// (sparse_super: groups 0 and 1 and the powers of 3, 5 and 7), counted in O(log groups).
std::int64_t Ext4SuperblockCopies(std::int64_t groups);

/// The allocation unit a file system is usually made with on a volume of volumeBytes: FAT32 32 KiB
/// (SD cards, and Windows above 32 GB), exFAT 32 KiB up to 32 GiB and 128 KiB above, NTFS and ext4
/// 4 KiB, discs 2048-byte sectors; 1 for Plain.
std::int64_t DefaultClusterBytes(FileSystemKind fs, std::int64_t volumeBytes);

/// A power of two from 512 bytes to 32 MiB (what every modelled file system can be made with).
bool ValidClusterBytes(std::int64_t bytes);

/// The split size shown for a disc of capacityBytes in a unit of unitFactor bytes: rounded down
/// to `decimals` places and never, once multiplied back, above the capacity.
double DiscSplitSize(std::int64_t capacityBytes, double unitFactor, int decimals);

MediumModel ModelOf(MediumKind kind, std::int64_t volumeBytes);

/// ModelOf with the user's allocation unit (clusterBytes, 0 for the usual one); for
/// SameAsDestination the destination's own file system and unit (Generic when statfs names
/// none we model).
MediumModel ModelFor(MediumKind kind, std::int64_t volumeBytes, std::int64_t clusterBytes,
    const struct DestinationMedium* destination);

/// Counts one entry that is not a folder (a file, a link, a device) of the folder the record
/// describes. The survey calls it once per such entry, with the size it counted (0 when unread).
void AddFile(FolderFootprint& folder, std::string_view name, std::uint64_t size);
/// Counts one sub-folder's entry in the folder; its content goes into its own record.
void AddSubfolder(FolderFootprint& folder, std::string_view name);

/// Sum over files of ceil(size / unitBytes), unitBytes a valid cluster size.
std::uint64_t ClustersAt(const FolderFootprint& folder, std::int64_t unitBytes);

/// UTF-16 units of a UTF-8 name; a byte that is not valid UTF-8 counts as one unit.
std::uint32_t Utf16Units(std::string_view name);

/// What one folder takes on the medium: its files in whole clusters, its own directory and the
/// per-entry records of what it holds. Plain gives plainBytes, the folder's byte sum.
std::int64_t FolderBytesOnMedium(
    const MediumModel& medium, const FolderFootprint& folder, std::int64_t plainBytes);

/// What a group at relativePath ("a/b/" below the numbered folder) adds for the folders above it
/// and its own entry: its piece is copied to the same relative path, so a/ is made too. 0 for
/// Plain.
std::int64_t GroupPathBytes(const MediumModel& medium, std::string_view relativePath);

/// What a volume of capacityBytes keeps for itself (boot areas, allocation tables, journal,
/// root and numbered folder, reserved blocks), so groups get capacity minus this. 0 for Plain.
std::int64_t VolumeReserveBytes(const MediumModel& medium, std::int64_t capacityBytes);

/// The room a numbered folder of a volume of capacityBytes has for groups (never negative).
std::int64_t VolumeRoomBytes(const MediumModel& medium, std::int64_t capacityBytes);

/// The largest file the target stores, or -1 when it has no limit of its own that matters.
std::int64_t MaxFileBytes(FileSystemKind fs);

/// Why a file of fileBytes cannot go to the target, or "" when it can.
std::string FileLimitReason(FileSystemKind fs, std::uint64_t fileBytes);

DestinationMedium ReadDestinationMedium(const std::string& folder);

} // namespace splitmere
