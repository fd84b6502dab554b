// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/medium/medium.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/statfs.h>
#include <sys/statvfs.h>

// Every figure here errs towards more room taken, never less: a numbered folder planned for a
// medium must fit on it. The per-file-system choices, and where they are approximations:
//
// FAT (12/16/32 by cluster count, as mkfs.fat and Windows choose): files in whole clusters; a
//   directory is 32 bytes per entry plus "." and "..", in whole clusters, at least one; every name
//   is counted with its long-name entries (13 UTF-16 units each) even when an 8.3 name alone would
//   do. Volume: reserved sectors and both FATs each aligned to a cluster (dosfstools does so), the
//   FAT12/16 root region, FAT32's root cluster, the tail mkfs.fat drops to a whole track.
// exFAT: files in whole clusters; entry sets of 2 + ceil(units / 15) entries of 32 bytes, the
//   directory in whole clusters. Volume: FAT and cluster heap aligned to 1 MiB (exfatprogs) or
//   4 MiB from 4 GiB up (the SD card rule), the allocation bitmap, the 5,836-byte up-case table,
//   the root directory.
// NTFS: a 1 KiB file record per entry (the MFT grows as entries come); files of at most 512 bytes
//   that leave room in the record are resident and take no cluster; an index entry of
//   82 + 2 * units bytes rounded to 8, with index blocks counted half full. Volume: boot, MFT
//   mirror, $LogFile (1/64 of the volume, 2 to 64 MiB), bitmap, up-case table, security and
//   attribute definitions, plus 1 MiB. Not checked against a real NTFS here.
// ext4 (mkfs.ext4 "default" type: 256-byte inodes, one per 16 KiB): files in whole blocks plus
//   one extent block per GiB of large files; directory entries 8 + name rounded to 4, a directory
//   of more than one block counted half full plus its index block. Inodes are a second limit that
//   a byte plan cannot see, so every entry also counts 16 KiB, its share of the inode table: a tree
//   of small files then never runs out of inodes. Volume: inode tables, bitmaps, superblock and
//   descriptor copies with reserved descriptor blocks, the journal as mke2fs sizes it,
//   lost+found, and the 5% reserved for root (an ordinary user cannot write there).
// Discs (ISO 9660 level 1 + Joliet + UDF, 2048-byte sectors, as genisoimage -udf -J makes them):
//   files in whole sectors plus one UDF file entry sector each; per folder its file entry and
//   three directory extents: ISO records of 48 bytes (8.3 names), Joliet records of
//   34 + 2 * units bytes (records never straddle a sector, so a sector is counted to hold only
//   what is surely left after the longest record), UDF identifiers of 43 + 2 * units bytes; path
//   table records per folder. Volume: 1 MiB (genisoimage needs 422 sectors on an empty tree, 150
//   of them its end padding). Without UDF, no file entries and no UDF directories.
// Disc images (ISO 9660 level 3 + Rock Ridge + Joliet with 103-unit names, as libisofs lays them
//   out, with MD5 records): files in whole sectors and 16 bytes of MD5 array each; per entry an
//   ISO record (33 bytes, a mangled name of up to 32, Rock Ridge PX, TF, NM with the whole name
//   and the MD5 index: about 160 + name bytes), a Joliet record (34 + 2 * units); per folder its
//   "." and ".." records with their Rock Ridge fields, its two extents in whole sectors (records
//   never straddle one), path table records. Volume: what libisofs needs for an empty tree.
// Generic (a destination of another kind): files in whole clusters, a cluster per folder and
//   64 + 2 * name bytes per entry.

namespace splitmere {

namespace {

    constexpr std::int64_t KiB = 1024;
    constexpr std::int64_t MiB = 1024 * KiB;
    constexpr std::int64_t GiB = 1024 * MiB;
    constexpr std::int64_t DiscSector = 2048;
    constexpr std::int64_t Ext4InodeRatio = 16 * KiB;
    constexpr std::int64_t Ext4InodeBytes = 256;
    constexpr std::int64_t NtfsRecordBytes = 1024;
    constexpr std::int64_t NtfsIndexBlock = 4096;

    // Sector counts from the recording standards, as drives report them (READ CAPACITY):
    //   CD-R 80 min   79:59:74 = 360,000 sectors (Orange Book; ECMA-394)
    //   DVD-R         2,298,496 sectors (ECMA-359)   DVD+R     2,295,104 sectors (ECMA-349)
    //   DVD-R DL      4,171,712 sectors (ECMA-382)   DVD+R DL  4,173,824 sectors (ECMA-364)
    //   BD-R SL 25 GB 12,219,392 sectors; BD-R DL 50 GB 24,438,784 sectors (Blu-ray Disc
    //   Recordable Format, Part 1), all of 2048 bytes. DVD±R takes the smaller of its two formats.
    constexpr std::int64_t CdR80Sectors = 360000;
    constexpr std::int64_t DvdSectors = std::min<std::int64_t>(2298496, 2295104);
    constexpr std::int64_t DvdDualLayerSectors = std::min<std::int64_t>(4171712, 4173824);
    constexpr std::int64_t BdR25Sectors = 12219392;
    constexpr std::int64_t BdR50Sectors = 24438784;

    constexpr std::array<MediumPreset, 11> Presets { {
        { MediumKind::PlainSize, "Plain size", "plain", FileSystemKind::Plain, 0 },
        { MediumKind::CdR80, "CD-R 80 min", "cd-r-80", FileSystemKind::DiscUdf,
            CdR80Sectors* DiscSector },
        { MediumKind::DvdR, "DVD\u00b1R", "dvd", FileSystemKind::DiscUdf, DvdSectors* DiscSector },
        { MediumKind::DvdRDualLayer, "DVD\u00b1R DL", "dvd-dl", FileSystemKind::DiscUdf,
            DvdDualLayerSectors* DiscSector },
        { MediumKind::BdR25, "BD-R 25 GB", "bd-25", FileSystemKind::DiscUdf,
            BdR25Sectors* DiscSector },
        { MediumKind::BdR50, "BD-R 50 GB", "bd-50", FileSystemKind::DiscUdf,
            BdR50Sectors* DiscSector },
        { MediumKind::UsbFat32, "USB stick or card (FAT32)", "fat32", FileSystemKind::Fat, 0 },
        { MediumKind::UsbExFat, "USB stick or card (exFAT)", "exfat", FileSystemKind::ExFat, 0 },
        { MediumKind::DriveNtfs, "Drive (NTFS)", "ntfs", FileSystemKind::Ntfs, 0 },
        { MediumKind::DriveExt4, "Drive (ext4)", "ext4", FileSystemKind::Ext4, 0 },
        { MediumKind::SameAsDestination, "Same as the destination folder", "destination",
            FileSystemKind::Plain, 0 },
    } };

    std::int64_t RoundUp(std::int64_t a, std::int64_t b)
    {
        const std::int64_t q = CeilDiv(a, b);
        return q > std::numeric_limits<std::int64_t>::max() / b
            ? std::numeric_limits<std::int64_t>::max()
            : q * b;
    }

    void AddSaturating(std::uint32_t& to, std::uint64_t value)
    {
        const std::uint64_t sum = std::uint64_t { to } + value;
        to = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }

    std::int64_t ToBytes(std::uint64_t clusters, std::int64_t unit)
    {
        const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (clusters > max / static_cast<std::uint64_t>(unit))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(clusters) * unit;
    }

    // Returns the name's UTF-16 units, which a file's footprint needs once more.
    std::uint32_t CountName(FolderFootprint& folder, std::string_view name)
    {
        const std::uint32_t units = Utf16Units(name);
        AddSaturating(folder.nameBytes, name.size());
        AddSaturating(folder.nameUnits, units);
        AddSaturating(folder.fatSlots, 1 + CeilDiv(units, 13));
        AddSaturating(folder.exfatSlots, 2 + CeilDiv(units, 15));
        return units;
    }

    std::int64_t Entries(const FolderFootprint& f)
    {
        return std::int64_t { f.files } + std::int64_t { f.folders };
    }

    std::int64_t DirectoryClusters(std::int64_t bytes, std::int64_t unit)
    {
        return std::max<std::int64_t>(1, CeilDiv(bytes, unit));
    }

    // Bytes of one disc folder's own structures besides its files' data.
    std::int64_t DiscFolderBytes(const FolderFootprint& f, bool udf)
    {
        const std::int64_t n = Entries(f);
        const std::int64_t units = f.nameUnits;
        // A record never straddles a sector, so count each sector as holding only what is surely
        // left after its longest record (48 bytes for ISO, 34 + 2 * 64 for Joliet).
        std::int64_t sectors = DirectoryClusters(68 + 48 * n, DiscSector - 48);
        sectors += DirectoryClusters(68 + 34 * n + 2 * units, DiscSector - 162);
        std::int64_t bytes = sectors * DiscSector;
        // Path tables: an ISO and a Joliet record, each in an L and an M table, per sub-folder.
        bytes += std::int64_t { f.folders } * 2 * (18 + 8 + 2 * 64);
        if (udf) {
            bytes += DiscSector; // the folder's own file entry
            bytes += DirectoryClusters(40 + 43 * n + 2 * units, DiscSector) * DiscSector;
            bytes += std::int64_t { f.files } * DiscSector; // each file's file entry
        }
        return bytes;
    }

    // An image of an empty tree, as libisofs lays it out with MD5 records.
    constexpr std::int64_t ImageVolumeSectors = 40;
    constexpr std::int64_t ImageIsoRecord = 160; // besides the name's bytes
    constexpr std::int64_t ImageJolietRecord = 34; // besides 2 bytes a unit

    // Bytes of one image folder's own structures besides its files' data.
    std::int64_t ImageFolderBytes(const FolderFootprint& f)
    {
        const std::int64_t n = Entries(f);
        // A record never straddles a sector: count each sector as holding only what is surely
        // left after the longest record (255 bytes).
        std::int64_t sectors
            = DirectoryClusters(2 * 110 + ImageIsoRecord * n + f.nameBytes, DiscSector - 255);
        sectors += DirectoryClusters(
            2 * 34 + ImageJolietRecord * n + 2 * std::int64_t { f.nameUnits }, DiscSector - 240);
        return sectors * DiscSector + std::int64_t { f.folders } * 2 * (8 + 32 + 8 + 2 * 103)
            + std::int64_t { f.files } * 16;
    }

    std::int64_t FatBits(std::int64_t clusters)
    {
        return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    }

    std::int64_t Ext4JournalBlocks(std::int64_t blocks)
    {
        // mke2fs's default journal size by file system size in blocks.
        if (blocks < 2048)
            return 0;
        if (blocks < 32768)
            return 1024;
        if (blocks < 256 * 1024)
            return 4096;
        if (blocks < 512 * 1024)
            return 8192;
        if (blocks < 4096 * 1024)
            return 16384;
        if (blocks < 8192 * 1024)
            return 32768;
        if (blocks < 16384 * 1024)
            return 65536;
        if (blocks < 32768 * 1024)
            return 131072;
        return 262144;
    }

    std::int64_t Ext4Reserve(std::int64_t capacity, std::int64_t block)
    {
        const std::int64_t blocks = capacity / block;
        const std::int64_t perGroup = 8 * block;
        const std::int64_t groups = std::max<std::int64_t>(1, CeilDiv(blocks, perGroup));
        const std::int64_t inodesPerGroup
            = RoundUp(CeilDiv(capacity / Ext4InodeRatio, groups), block / Ext4InodeBytes);
        const std::int64_t inodeTables = groups * inodesPerGroup * Ext4InodeBytes / block;
        const std::int64_t descriptorsPerBlock = block / 64;
        const std::int64_t descriptorBlocks = CeilDiv(groups, descriptorsPerBlock);
        // Room for growth to 1024 times the size, as mke2fs keeps it, at most a block of pointers.
        constexpr std::int64_t growthLimit = std::int64_t { 1 } << 32;
        const std::int64_t growthGroups
            = CeilDiv(blocks >= growthLimit / 1024 ? growthLimit : blocks * 1024, perGroup);
        const std::int64_t reservedDescriptors = std::clamp<std::int64_t>(
            CeilDiv(growthGroups, descriptorsPerBlock) - descriptorBlocks, 0, block / 4);
        const std::int64_t copies = Ext4SuperblockCopies(groups);
        std::int64_t reserve = inodeTables + 2 * groups
            + copies * (1 + descriptorBlocks + reservedDescriptors) + Ext4JournalBlocks(blocks);
        reserve += 1 + CeilDiv(16 * KiB, block); // the root folder and lost+found
        reserve += blocks / 20; // reserved for root
        reserve += 2; // a block lost at the end, the journal's own superblock
        return reserve * block + (capacity - blocks * block);
    }

    std::int64_t FatReserve(std::int64_t capacity, std::int64_t unit)
    {
        const std::int64_t clusters = capacity / unit;
        const std::int64_t bits = FatBits(clusters);
        const std::int64_t fatBytes
            = RoundUp(RoundUp(CeilDiv((clusters + 2) * bits, 8), 512), unit);
        std::int64_t reserve = RoundUp((bits == 32 ? 32 : 4) * 512, unit) + 2 * fatBytes;
        reserve += bits == 32 ? unit : RoundUp(512 * 32, unit); // the root directory
        reserve += 63 * 512 + unit; // mkfs.fat keeps whole tracks; a partial cluster at the end
        return reserve;
    }

    std::int64_t ExfatReserve(std::int64_t capacity, std::int64_t unit)
    {
        const std::int64_t align = capacity >= 4 * GiB ? 4 * MiB : MiB;
        const std::int64_t clusters = capacity / unit;
        std::int64_t reserve = align + RoundUp(4 * (clusters + 2), align);
        reserve += RoundUp(CeilDiv(clusters, 8), unit); // allocation bitmap
        reserve += RoundUp(5836, unit); // up-case table
        reserve += 2 * unit; // root directory, a partial cluster at the end
        return reserve;
    }

    std::int64_t NtfsReserve(std::int64_t capacity, std::int64_t unit)
    {
        const std::int64_t clusters = capacity / unit;
        std::int64_t reserve = std::clamp(capacity / 64, 2 * MiB, 64 * MiB); // $LogFile
        reserve += RoundUp(CeilDiv(clusters, 8), unit); // $Bitmap
        reserve += 128 * KiB + 256 * KiB; // $UpCase, $Secure
        reserve += RoundUp(64 * NtfsRecordBytes, unit) + RoundUp(4 * NtfsRecordBytes, unit);
        // $Boot and what is left: an empty volume made by mkntfs with 4 KiB clusters showed
        // 2,560,000 bytes used at 8 and 16 MiB, 5.9 MB at 1 GiB, 43.7 MB at 8 GiB and 69.7 MB at
        // 64 GiB (df on ntfs-3g); the figures above alone give 2.6, 18.3, 68.9 and 70.7 MB with
        // the 1 MiB kept here, which a small volume cannot spare (6 points of 16 MiB).
        reserve += 8 * KiB + std::min(MiB, capacity / 256);
        return reserve;
    }

    // What one entry of the given name costs in the folder that holds it, directory rounding
    // aside (a group's top folder, or the folders above it).
    std::int64_t EntryBytes(const MediumModel& medium, std::string_view name)
    {
        FolderFootprint one;
        AddSubfolder(one, name);
        const std::int64_t units = one.nameUnits;
        switch (medium.fileSystem) {
        case FileSystemKind::Plain:
            return 0;
        case FileSystemKind::Fat:
            return 32 * std::int64_t { one.fatSlots };
        case FileSystemKind::ExFat:
            return 32 * std::int64_t { one.exfatSlots };
        case FileSystemKind::Ntfs:
            return NtfsRecordBytes + 2 * RoundUp(82 + 2 * units, 8);
        case FileSystemKind::Ext4:
            return Ext4InodeRatio + 2 * RoundUp(8 + std::int64_t { one.nameBytes }, 4);
        case FileSystemKind::DiscUdf:
        case FileSystemKind::DiscIso: {
            // ISO and Joliet records, the UDF identifier, path table records; doubled for the
            // sector ends records cannot straddle. The folder's own file entry is its own.
            const bool udf = medium.fileSystem == FileSystemKind::DiscUdf;
            return 2 * (48 + 34 + 2 * units + (udf ? 43 + 2 * units : 0)) + 2 * (18 + 8 + 2 * 64);
        }
        case FileSystemKind::Generic:
            return 64 + 2 * std::int64_t { one.nameBytes };
        case FileSystemKind::DiscImage:
            return 2 * (ImageIsoRecord + one.nameBytes + ImageJolietRecord + 2 * units)
                + 2 * (8 + 32 + 8 + 2 * 103);
        }
        return 0;
    }

} // namespace

std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    // a + b - 1 would overflow near INT64_MAX.
    return a <= 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

std::int64_t Ext4SuperblockCopies(std::int64_t groups)
{
    // sparse_super: groups 0 and 1, and every power of 3, 5 and 7 (no power of one is a power of
    // another), so a walk over the powers below groups counts them.
    std::int64_t copies = std::clamp<std::int64_t>(groups, 0, 2);
    for (const std::int64_t base : { 3, 5, 7 }) {
        for (std::int64_t power = base; power < groups; power *= base) {
            ++copies;
            if (power > groups / base)
                break; // the next power is past groups; stop before it could overflow
        }
    }
    return copies;
}

std::span<const MediumPreset> MediumPresets() { return Presets; }

const MediumPreset& PresetOf(MediumKind kind)
{
    for (const MediumPreset& p : Presets)
        if (p.kind == kind)
            return p;
    return Presets[0];
}

const MediumPreset* FindMediumPreset(std::string_view name)
{
    for (const MediumPreset& p : Presets) {
        if (p.cliName.size() == name.size()
            && std::equal(name.begin(), name.end(), p.cliName.begin(),
                [](char a, char b) { return (a | 0x20) == b || a == b; }))
            return &p;
    }
    return nullptr;
}

std::int64_t DefaultClusterBytes(FileSystemKind fs, std::int64_t volumeBytes)
{
    switch (fs) {
    case FileSystemKind::Plain:
        return 1;
    case FileSystemKind::Fat: {
        // FAT32 wants at least 65,525 clusters; smaller volumes get smaller clusters.
        std::int64_t unit = 32 * KiB;
        while (unit > 512 && volumeBytes > 0 && volumeBytes / unit < 65525)
            unit /= 2;
        return unit;
    }
    case FileSystemKind::ExFat:
        if (volumeBytes > 0 && volumeBytes <= 256 * MiB)
            return 4 * KiB;
        return volumeBytes > 32 * GiB ? 128 * KiB : 32 * KiB;
    case FileSystemKind::Ntfs:
    case FileSystemKind::Ext4:
    case FileSystemKind::Generic:
        return 4 * KiB;
    case FileSystemKind::DiscUdf:
    case FileSystemKind::DiscIso:
    case FileSystemKind::DiscImage:
        return DiscSector;
    }
    return 1;
}

bool ValidClusterBytes(std::int64_t bytes)
{
    return bytes >= 512 && bytes <= 32 * MiB
        && std::has_single_bit(static_cast<std::uint64_t>(bytes));
}

double DiscSplitSize(std::int64_t capacityBytes, double unitFactor, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    auto steps = static_cast<std::int64_t>(
        std::floor(static_cast<long double>(capacityBytes) / unitFactor * scale));
    // The division may round up across a step; step down until the product is within capacity.
    while (steps > 0 && static_cast<double>(steps) / scale * unitFactor > capacityBytes)
        --steps;
    return static_cast<double>(steps) / scale;
}

MediumModel ModelOf(MediumKind kind, std::int64_t volumeBytes)
{
    const MediumPreset& preset = PresetOf(kind);
    const std::int64_t volume = preset.capacityBytes > 0 ? preset.capacityBytes : volumeBytes;
    return MediumModel { preset.fileSystem, DefaultClusterBytes(preset.fileSystem, volume) };
}

MediumModel ModelFor(MediumKind kind, std::int64_t volumeBytes, std::int64_t clusterBytes,
    const DestinationMedium* destination)
{
    MediumModel model = ModelOf(kind, volumeBytes);
    if (kind == MediumKind::SameAsDestination && destination && destination->ok) {
        model.fileSystem = destination->fileSystem == FileSystemKind::Plain
            ? FileSystemKind::Generic
            : destination->fileSystem;
        if (ValidClusterBytes(destination->clusterBytes))
            model.clusterBytes = destination->clusterBytes;
    }
    if (model.fileSystem != FileSystemKind::Plain && ValidClusterBytes(clusterBytes))
        model.clusterBytes = clusterBytes;
    return model;
}

std::uint32_t Utf16Units(std::string_view name)
{
    // Most names are ASCII: the survey counts every file's name, eight bytes at a time while no
    // byte has its high bit set.
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= name.size(); i += sizeof word) {
        std::memcpy(&word, name.data() + i, sizeof word);
        if (word & 0x8080808080808080U)
            break;
    }
    auto units = static_cast<std::uint32_t>(i);
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            ++units;
            ++i;
            continue;
        }
        const std::size_t length = (lead & 0xE0) == 0xC0 ? 2
            : (lead & 0xF0) == 0xE0                      ? 3
            : (lead & 0xF8) == 0xF0                      ? 4
                                                         : 0;
        bool valid = length > 0 && i + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            ++units;
            ++i;
            continue;
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

void AddFile(FolderFootprint& folder, std::string_view name, std::uint64_t size)
{
    folder.sectors += size / 512 + (size % 512 != 0 ? 1 : 0);
    // ceil(size / 2^j) is ((size - 1) >> j) + 1, so the cluster count at level k is odd exactly
    // where bit 9 + k of size - 1 is clear: the levels are independent, with no chain of halvings.
    if (size > 0) {
        const auto evenAt = static_cast<std::uint32_t>(~((size - 1) >> 9));
        for (int k = 0; k < FootprintLevels; ++k) {
            std::uint32_t& odd = folder.oddClusters[k];
            odd += ((evenAt >> k) & 1U) & (odd != UINT32_MAX ? 1U : 0U);
        }
    }
    AddSaturating(folder.files, 1);
    const std::uint32_t units = CountName(folder, name);
    if (size > 0 && size <= 512 && size + 2 * std::uint64_t { units } <= 600)
        AddSaturating(folder.residentFiles, 1);
    if (size >= static_cast<std::uint64_t>(512 * MiB))
        AddSaturating(folder.largeGiB, size / GiB + 1);
    folder.largestFile = std::max(folder.largestFile, size);
}

void AddSubfolder(FolderFootprint& folder, std::string_view name)
{
    AddSaturating(folder.folders, 1);
    CountName(folder, name);
}

std::uint64_t ClustersAt(const FolderFootprint& folder, std::int64_t unitBytes)
{
    std::uint64_t clusters = folder.sectors;
    for (int k = 0; k < FootprintLevels && (std::int64_t { 512 } << k) < unitBytes; ++k)
        clusters = (clusters + folder.oddClusters[k]) / 2;
    return clusters;
}

std::int64_t FolderBytesOnMedium(
    const MediumModel& medium, const FolderFootprint& f, std::int64_t plainBytes)
{
    const std::int64_t unit = medium.clusterBytes;
    if (medium.fileSystem == FileSystemKind::Plain || !ValidClusterBytes(unit))
        return plainBytes;
    const std::uint64_t clusters = ClustersAt(f, unit);
    const std::int64_t n = Entries(f);
    std::int64_t own = 0; // the folder's own directory and entry records
    std::uint64_t dataClusters = clusters;
    switch (medium.fileSystem) {
    case FileSystemKind::Plain:
        return plainBytes;
    case FileSystemKind::Fat:
        own = DirectoryClusters(32 * (2 + std::int64_t { f.fatSlots }), unit) * unit;
        break;
    case FileSystemKind::ExFat:
        own = DirectoryClusters(32 * std::int64_t { f.exfatSlots }, unit) * unit;
        break;
    case FileSystemKind::Ntfs: {
        dataClusters -= std::min<std::uint64_t>(clusters, f.residentFiles);
        own = n * NtfsRecordBytes;
        const std::int64_t index = 89 * n + 2 * std::int64_t { f.nameUnits };
        // A few entries stay in the index root inside the folder's own file record.
        if (index > 512)
            own += RoundUp(CeilDiv(2 * index, NtfsIndexBlock) * NtfsIndexBlock, unit);
        break;
    }
    case FileSystemKind::Ext4: {
        const std::int64_t bytes = 24 + 11 * n + std::int64_t { f.nameBytes };
        const std::int64_t blocks = bytes <= unit ? 1 : 1 + CeilDiv(2 * bytes, unit);
        own = blocks * unit + std::int64_t { f.largeGiB } * unit;
        // Inodes are a second limit: each entry must also have its 16 KiB share of the inode
        // table. A folder counts the larger of its bytes and its entries' shares; summed over
        // folders that bounds both the bytes and the entries (sum max >= max sum), without
        // charging both as the first model did (5 to 7 points of an ext4 volume left empty).
        const std::int64_t data = ToBytes(dataClusters, unit);
        const std::int64_t shares = n * Ext4InodeRatio;
        if (data <= std::numeric_limits<std::int64_t>::max() - own)
            return std::max(data + own, shares);
        return std::numeric_limits<std::int64_t>::max();
    }
    case FileSystemKind::DiscUdf:
    case FileSystemKind::DiscIso:
        own = DiscFolderBytes(f, medium.fileSystem == FileSystemKind::DiscUdf);
        // Files above 4 GiB take one more ISO and Joliet record per 4 GiB extent.
        own += std::int64_t { f.largeGiB } * (48 + 34 + 128);
        break;
    case FileSystemKind::Generic:
        own = unit + 64 * n + 2 * std::int64_t { f.nameBytes };
        break;
    case FileSystemKind::DiscImage:
        // Files of 4 GiB or more take one more ISO record per 4 GiB extent.
        own = ImageFolderBytes(f) + std::int64_t { f.largeGiB } * (ImageIsoRecord + 32);
        break;
    }
    const std::int64_t data = ToBytes(dataClusters, unit);
    return data > std::numeric_limits<std::int64_t>::max() - own
        ? std::numeric_limits<std::int64_t>::max()
        : data + own;
}

std::int64_t GroupPathBytes(const MediumModel& medium, std::string_view relativePath)
{
    if (medium.fileSystem == FileSystemKind::Plain || !ValidClusterBytes(medium.clusterBytes))
        return 0;
    std::int64_t bytes = 0;
    std::size_t start = 0;
    bool top = true;
    while (start < relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string_view::npos)
            end = relativePath.size();
        const std::string_view name = relativePath.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        if (top) {
            // Its entry in the numbered folder, which many groups share.
            bytes += EntryBytes(medium, name);
            top = false;
            continue;
        }
        // A folder above the group, holding just the next one down.
        FolderFootprint above;
        AddSubfolder(above, name);
        bytes += FolderBytesOnMedium(medium, above, 0);
    }
    return bytes;
}

std::int64_t VolumeReserveBytes(const MediumModel& medium, std::int64_t capacityBytes)
{
    const std::int64_t unit = medium.clusterBytes;
    if (medium.fileSystem == FileSystemKind::Plain || !ValidClusterBytes(unit)
        || capacityBytes <= 0)
        return 0;
    std::int64_t reserve = 0;
    switch (medium.fileSystem) {
    case FileSystemKind::Plain:
        return 0;
    case FileSystemKind::Fat:
        reserve = FatReserve(capacityBytes, unit);
        break;
    case FileSystemKind::ExFat:
        reserve = ExfatReserve(capacityBytes, unit);
        break;
    case FileSystemKind::Ntfs:
        reserve = NtfsReserve(capacityBytes, unit);
        break;
    case FileSystemKind::Ext4:
        reserve = Ext4Reserve(capacityBytes, unit);
        break;
    case FileSystemKind::DiscUdf:
    case FileSystemKind::DiscIso:
        reserve = MiB + 8 * DiscSector;
        break;
    case FileSystemKind::Generic:
        reserve = capacityBytes / 100;
        break;
    case FileSystemKind::DiscImage:
        reserve = ImageVolumeSectors * DiscSector;
        break;
    }
    // The numbered folder: its entry, its directory, and one cluster of rounding for the entries
    // of the groups' top folders, which GroupPathBytes counts without rounding.
    reserve += GroupPathBytes(medium, "Directory 9999999/") + 2 * unit
        + FolderBytesOnMedium(medium, FolderFootprint {}, 0);
    return reserve;
}

std::int64_t VolumeRoomBytes(const MediumModel& medium, std::int64_t capacityBytes)
{
    return std::max<std::int64_t>(0, capacityBytes - VolumeReserveBytes(medium, capacityBytes));
}

std::int64_t MaxFileBytes(FileSystemKind fs)
{
    switch (fs) {
    case FileSystemKind::Fat:
    case FileSystemKind::DiscIso:
        return 4 * GiB - 1;
    default:
        return -1;
    }
}

std::string FileLimitReason(FileSystemKind fs, std::uint64_t fileBytes)
{
    const std::int64_t max = MaxFileBytes(fs);
    if (max < 0 || fileBytes <= static_cast<std::uint64_t>(max))
        return {};
    if (fs == FileSystemKind::Fat)
        return "FAT32 cannot hold a file of 4 GiB or more";
    return "ISO 9660 without UDF cannot hold a file of 4 GiB or more";
}

DestinationMedium ReadDestinationMedium(const std::string& folder)
{
    DestinationMedium d;
    struct statfs fs;
    struct statvfs vfs;
    if (statfs(folder.c_str(), &fs) != 0 || statvfs(folder.c_str(), &vfs) != 0) {
        d.error = std::strerror(errno);
        return d;
    }
    d.ok = true;
    struct Known
    {
        unsigned long magic;
        FileSystemKind kind;
        const char* name;
    };
    static constexpr Known known[] = {
        { 0x4d44, FileSystemKind::Fat, "vfat" },
        { 0x2011BAB0, FileSystemKind::ExFat, "exfat" },
        { 0x5346544e, FileSystemKind::Ntfs, "ntfs" },
        { 0xEF53, FileSystemKind::Ext4, "ext4" },
        { 0x9660, FileSystemKind::DiscIso, "iso9660" },
        { 0x15013346, FileSystemKind::DiscUdf, "udf" },
        { 0x65735546, FileSystemKind::Generic, "fuse" },
    };
    d.fileSystem = FileSystemKind::Generic;
    d.typeName = "other";
    for (const Known& k : known) {
        if (static_cast<unsigned long>(fs.f_type) == k.magic) {
            d.fileSystem = k.kind;
            d.typeName = k.name;
        }
    }
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    d.clusterBytes = std::clamp<std::int64_t>(
        std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(unit, 1))), 512, 32 * MiB);
    d.freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * unit;
    d.totalBytes = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    return d;
}

} // namespace splitmere
