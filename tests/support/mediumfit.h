// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plans random trees for a target medium and builds every numbered folder into an image of
// exactly the planned capacity with the real tools, to show the plan fits. Shared by the test
// (small images) and the benchmark (bigger ones).

#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/medium/medium.h"
#include "core/plan/planner.h"
#include "support/files.h"
#include "support/shell.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace splitmere::test {

// Checks the planner's size model against real file systems. GenerateTree makes a source tree;
// RunFit sizes its top folders through MeasureGroups, has AssignFolders number them for the room a
// volume offers, and builds one image per number. Each build yields a free-byte count and, except
// on ext4, an entry count to hold against CountEntries; FitReport gathers the failures and fill
// figures. The image, mount point and stage below work are reused from volume to volume, so
// volumes are built one after another and runs side by side need separate work folders.
struct FitTarget
{
    std::string name;
    FileSystemKind fs;
    std::int64_t clusterBytes;
    std::int64_t capacityBytes;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in FitTarget's
// namespace; a failing case then shows the target's name instead of raw bytes.
inline void PrintTo(const FitTarget& target, std::ostream* out) { *out << target.name; }

struct FitReport
{
    std::string skipped; // why the target could not be tried here
    // At most one entry per volume. A volume that failed still counts in the figures below, with a
    // fill of 0 when no free space was read, so they mean little unless this is empty.
    std::vector<std::string> failures;
    int volumes = 0;
    int groups = 0;
    // How full, per target: FAT, exFAT and NTFS the share of the image that is not free; discs
    // the image's size against the capacity; ext4 the share of what a user can fill (the blocks
    // free on the empty file system less the root reserve), as df's used / (used + avail).
    double fullest = 0; // of the volumes but the last (unless only one), the fullest
    double meanFill = 0;
    // The plan's own estimate against the real use, in the same measure: how loose the model is
    // (positive: room wasted) on the volume where it was loosest, and where it was tightest.
    double mostSlack = -1;
    double leastSlack = 1;
};

// The fallback covers users whose PATH leaves out /usr/sbin. The name goes into the command
// unquoted, so it must be a plain word.
inline bool HaveTool(const std::string& tool)
{
    return RunShell("command -v " + tool + " || test -x /usr/sbin/" + tool).exitCode == 0;
}

/// A random tree below root of about totalBytes: top folders (the groups) of up to maxGroupBytes,
/// deep sub-folders, many small files of 0 to 16 KiB, a few of up to maxGroupBytes / 3. Names
/// are ASCII with spaces and long names, unique when case is ignored.
inline void GenerateTree(
    const std::string& root, unsigned seed, std::int64_t totalBytes, std::int64_t maxGroupBytes)
{
    // Draws use % on the raw generator, whose sequence the C++ standard fixes, and not the
    // library's distributions, whose results may differ between implementations. maxGroupBytes
    // must be at least 4, or a modulus below becomes 0.
    std::mt19937_64 random(seed);
    auto name = [&](int index) {
        static const char letters[]
            = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-";
        const int length = random() % 8 == 0 ? 30 + static_cast<int>(random() % 28)
                                             : 1 + static_cast<int>(random() % 12);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += letters[random() % (sizeof letters - 1)];
        while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
            text.pop_back();
        if (!text.empty() && text.front() == ' ')
            text.front() = 'x';
        // An index is used once among siblings, so names differ even when their random parts match
        // or differ only in case; a text trimmed to nothing still yields a name such as ".12".
        return text + "." + std::to_string(index);
    };
    std::int64_t made = 0;
    for (int group = 0; made < totalBytes; ++group) {
        // With maxGroupBytes at 8,000,000 a group aims at 1,000,000 to 7,999,999 bytes; the last
        // one is cut to what is still missing, so the tree ends at exactly totalBytes.
        const std::int64_t budget = std::min<std::int64_t>(totalBytes - made,
            maxGroupBytes / 8
                + static_cast<std::int64_t>(
                    random() % static_cast<std::uint64_t>(maxGroupBytes * 7 / 8)));
        std::vector<std::string> folders { root + "/" + name(group) };
        std::filesystem::create_directories(folders.front());
        std::int64_t used = 0;
        for (int item = 0; used < budget; ++item) {
            // The reference may dangle once push_back below grows folders, so parent must not be
            // used after that; the continue sees to it.
            const std::string& parent = folders[random() % folders.size()];
            // Of 100 values, 0 to 11 stand for a folder, 12 to 19 an empty file, 20 to 96 a small
            // file and 97 to 99 a big one. Once the group has 64 folders, 0 to 11 make empty files
            // too.
            const int kind = static_cast<int>(random() % 100);
            if (kind < 12 && folders.size() < 64) {
                std::string child = parent + "/" + name(item);
                // The top folder counts as one slash, so folders go at most seven levels below
                // root; a draw that would go deeper makes nothing and the loop draws again.
                if (std::count(child.begin() + static_cast<long>(root.size()), child.end(), '/')
                    < 8) {
                    std::filesystem::create_directories(child);
                    folders.push_back(std::move(child));
                }
                continue;
            }
            std::int64_t size = kind < 97 ? static_cast<std::int64_t>(random() % 16385)
                                          : maxGroupBytes / 12
                    + static_cast<std::int64_t>(
                        random() % static_cast<std::uint64_t>(maxGroupBytes / 4));
            size = std::min(size, budget - used);
            if (kind < 20)
                size = 0;
            // Dense, because a tool may leave holes out of the image, and the measured use would
            // then fall short of the plan's.
            MakeFile(parent + "/" + name(item), size, true);
            used += size;
        }
        made += used;
    }
}

/// Each top folder of root as a group, with its size on the medium, in listing order.
inline std::vector<std::pair<std::string, std::int64_t>> MeasureGroups(
    const std::string& root, const MediumModel& medium)
{
    std::vector<std::pair<std::string, std::int64_t>> groups;
    // Footprints as the survey would keep them, one folder at a time.
    auto measure = [&](auto&& self, int fd) -> std::int64_t {
        // A lambda cannot name itself, so it is passed in as self. Each call handles one folder: a
        // subfolder's name is charged to this footprint, its content to the recursive call.
        std::vector<FolderEntry> entries;
        ReadFolderEntries(fd, entries);
        FolderFootprint footprint;
        std::int64_t plain = 0;
        std::int64_t below = 0;
        for (const FolderEntry& e : entries) {
            if (!e.folder) {
                AddFile(footprint, e.name, e.size);
                plain += static_cast<std::int64_t>(e.size);
                continue;
            }
            AddSubfolder(footprint, e.name);
            Fd child(openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            below += self(self, child.get());
        }
        return FolderBytesOnMedium(medium, footprint, plain) + below;
    };
    std::vector<std::string> tops;
    for (const auto& e : std::filesystem::directory_iterator(root))
        tops.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the plan depends on the order of the groups, so
    // the sort keeps a run repeatable.
    std::sort(tops.begin(), tops.end(), ListingPathLess);
    for (const std::string& top : tops) {
        Fd fd = OpenDirectoryPath(root + "/" + top);
        // measure adds a subfolder's name on behalf of its parent, but a top folder has no parent
        // in this walk, so GroupPathBytes brings in its path.
        groups.emplace_back(top, measure(measure, fd.get()) + GroupPathBytes(medium, top + "/"));
    }
    return groups;
}

// Counts files and folders at every depth but not folder itself, which is why RunFit adds 1 per
// group.
inline std::int64_t CountEntries(const std::string& folder)
{
    std::int64_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        ++n;
    return n;
}

/// Plans the tree below source for the target and builds each numbered folder into an image.
inline FitReport RunFit(const FitTarget& target, const std::string& source, const std::string& work)
{
    FitReport report;
    const MediumModel medium { target.fs, target.clusterBytes };
    const std::int64_t capacity = target.capacityBytes;
    const std::int64_t room = VolumeRoomBytes(medium, capacity);
    // Must outlive groups, whose entries refer to the path strings here; index i means the same
    // group in measured, groups and folders.
    const auto measured = MeasureGroups(source, medium);
    std::vector<PlanGroup> groups;
    for (const auto& [path, bytes] : measured)
        groups.push_back(PlanGroup { path, false, bytes });
    const std::vector<std::int64_t> folders = AssignFolders(groups, static_cast<double>(room));
    const std::int64_t volumes
        = folders.empty() ? 0 : *std::max_element(folders.begin(), folders.end());
    report.volumes = static_cast<int>(volumes);
    report.groups = static_cast<int>(groups.size());
    const std::string image = work + "/volume.img";
    const std::string mount = work + "/mnt";
    std::filesystem::create_directories(mount);
    double fillSum = 0;
    const std::int64_t reserve = capacity - room;
    // ext4: what the empty file system leaves a user, measured once on an image without the tree.
    std::int64_t userBytes = capacity;
    // The mkfs options must match those of the build in the Ext4 case, or the baseline would
    // describe another file system. With 4,096-byte blocks, 100,000 free and 5,000 reserved leave
    // userBytes at 95,000 * 4,096 = 389,120,000.
    if (target.fs == FileSystemKind::Ext4) {
        RunShell("truncate -s " + std::to_string(capacity) + " " + Quoted(image));
        RunShell("mkfs.ext4 -q -F -T default -m 5 -b " + std::to_string(target.clusterBytes) + " "
            + Quoted(image));
        const std::string header = RunShell("dumpe2fs -h " + Quoted(image)).out;
        auto field = [&](const std::string& key) -> std::int64_t {
            const std::size_t at = header.find(key + ":");
            return at == std::string::npos ? -1 : std::stoll(header.substr(at + key.size() + 1));
        };
        userBytes = (field("Free blocks") - field("Reserved block count")) * target.clusterBytes;
    }
    for (std::int64_t volume = 1; volume <= volumes; ++volume) {
        const std::string numbered = "Directory " + std::to_string(volume);
        std::vector<std::string> members;
        // Starts at 1 for the numbered folder itself; a group with two files in it then adds 3, so
        // the image must list 4 entries.
        std::int64_t expectedEntries = 1;
        std::int64_t planned = 0; // by the groups
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (folders[i] == volume) {
                members.push_back(measured[i].first);
                planned += measured[i].second;
                expectedEntries += 1 + CountEntries(source + "/" + measured[i].first);
            }
        }
        // Nothing of the previous volume may remain in the image. truncate() cannot create a file,
        // so after the removal it is the shell command that makes the empty one.
        std::filesystem::remove(image);
        if (truncate(image.c_str(), 0) != 0)
            RunShell("truncate -s 0 " + Quoted(image));
        RunShell("truncate -s " + std::to_string(capacity) + " " + Quoted(image));
        std::string failure;
        std::int64_t freeBytes = -1;
        switch (target.fs) {
        case FileSystemKind::Fat: {
            const std::int64_t clusters = capacity / target.clusterBytes;
            // FAT's type follows from the cluster count: 64 MiB in 2,048-byte clusters is 32,768
            // clusters, hence FAT16.
            const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
            const std::string m = "MTOOLS_SKIP_CHECK=1 ";
            if (RunShell("mkfs.vfat -F " + std::to_string(bits) + " -S 512 -s "
                    + std::to_string(target.clusterBytes / 512) + " " + Quoted(image))
                    .exitCode
                != 0) {
                failure = "mkfs.vfat failed";
                break;
            }
            RunShell(m + "mmd -i " + Quoted(image) + " " + Quoted("::/" + numbered));
            for (const std::string& g : members)
                if (RunShell(m + "mcopy -s -Q -i " + Quoted(image) + " " + Quoted(source + "/" + g)
                        + " " + Quoted("::/" + numbered + "/"))
                        .exitCode
                    != 0)
                    failure = "mcopy failed for " + g;
            // The options print one path per line through all folders, so the newlines count the
            // entries; this catches files lost although mcopy reported success.
            const std::string listing = RunShell(m + "mdir -/ -b -i " + Quoted(image) + " ::/").out;
            const auto listed = std::count(listing.begin(), listing.end(), '\n');
            if (failure.empty() && listed != expectedEntries)
                failure = "the image lists " + std::to_string(listed) + " entries, not "
                    + std::to_string(expectedEntries);
            std::string summary = RunShell(m + "mdir -i " + Quoted(image) + " ::/").out;
            const std::size_t at = summary.rfind("bytes free");
            if (at != std::string::npos) {
                // mdir groups the digits with spaces, so "1 234 567 bytes free" has to be joined
                // to 1234567 before parsing.
                std::size_t start = summary.rfind('\n', at);
                std::string digits;
                for (std::size_t i = start + 1; i < at; ++i)
                    if (std::isdigit(static_cast<unsigned char>(summary[i])))
                        digits += summary[i];
                freeBytes = digits.empty() ? -1 : std::stoll(digits);
            }
            break;
        }
        case FileSystemKind::ExFat:
        case FileSystemKind::Ntfs: {
            const bool exfat = target.fs == FileSystemKind::ExFat;
            const std::string unit = std::to_string(target.clusterBytes);
            if (RunShell(exfat ? "mkfs.exfat -c " + unit + " " + Quoted(image)
                               : "mkntfs -F -Q -q -c " + unit + " " + Quoted(image))
                    .exitCode
                != 0) {
                failure = "mkfs failed";
                break;
            }
            std::string device = image;
            if (exfat) {
                // exfat-fuse run by root wants a block device.
                device = RunShell("losetup -f --show " + Quoted(image)).out;
                // RunShell keeps the output's newline, which would otherwise become part of the
                // device path.
                while (!device.empty() && device.back() == '\n')
                    device.pop_back();
            }
            if (device.empty()
                || RunShell(std::string(exfat ? "mount.exfat-fuse " : "ntfs-3g ") + Quoted(device)
                       + " " + Quoted(mount))
                        .exitCode
                    != 0) {
                // Without this the loop device would stay attached to the image after the return.
                if (exfat && !device.empty())
                    RunShell("losetup -d " + device);
                report.skipped = "cannot mount the image through FUSE here";
                return report;
            }
            std::filesystem::create_directories(mount + "/" + numbered);
            for (const std::string& g : members)
                if (RunShell("cp -r " + Quoted(source + "/" + g) + " "
                        + Quoted(mount + "/" + numbered + "/"))
                        .exitCode
                    != 0)
                    failure = "cp failed for " + g;
            std::int64_t listed = 0;
            // Names beginning with $ are left out, as NTFS keeps its own files under such names;
            // GenerateTree never uses that character. The iterator is gone before umount, since an
            // open folder would keep the mount busy.
            for (auto it = std::filesystem::recursive_directory_iterator(mount);
                 it != std::filesystem::recursive_directory_iterator(); ++it)
                listed += it->path().filename().string().starts_with("$") ? 0 : 1;
            if (failure.empty() && listed != expectedEntries)
                failure = "the image holds " + std::to_string(listed) + " entries, not "
                    + std::to_string(expectedEntries);
            // Must be read while the image is mounted; after umount the same path would report the
            // file system that holds work.
            struct statvfs st;
            if (statvfs(mount.c_str(), &st) == 0)
                freeBytes = static_cast<std::int64_t>(st.f_bavail)
                    * static_cast<std::int64_t>(st.f_frsize);
            RunShell("umount " + Quoted(mount));
            if (exfat)
                RunShell("losetup -d " + device);
            break;
        }
        case FileSystemKind::DiscUdf:
        case FileSystemKind::DiscIso: {
            // -D: without it genisoimage leaves out folders below ISO 9660's eighth level and
            // still succeeds, so a lost folder would pass for a fit.
            std::string command = "genisoimage -quiet -D -J -joliet-long -graft-points ";
            if (target.fs == FileSystemKind::DiscUdf)
                command += "-udf ";
            command += "-o " + Quoted(image);
            for (const std::string& g : members)
                command += " " + Quoted(numbered + "/" + g + "/=" + source + "/" + g);
            if (RunShell(command).exitCode != 0) {
                failure = "genisoimage failed";
                break;
            }
            // genisoimage rewrites the file at the size the content needs, so the capacity has to
            // be checked here: 9,400,000 bytes on 10,000,000 leave 600,000 free, a fill of 0.94.
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(image));
            if (size > capacity)
                failure = "the image is " + std::to_string(size) + " bytes, above "
                    + std::to_string(capacity);
            freeBytes = capacity - size;
            const std::string listing = RunShell("isoinfo -J -f -i " + Quoted(image)).out;
            const auto listed = std::count(listing.begin(), listing.end(), '\n');
            if (failure.empty() && listed != expectedEntries)
                failure = "the image lists " + std::to_string(listed) + " entries, not "
                    + std::to_string(expectedEntries);
            break;
        }
        case FileSystemKind::Ext4: {
            const std::string stage = work + "/stage";
            std::filesystem::remove_all(stage);
            std::filesystem::create_directories(stage + "/" + numbered);
            // Hard links stage the tree without copying its data, which needs source and work on
            // the same file system.
            for (const std::string& g : members)
                RunShell("cp -al " + Quoted(source + "/" + g) + " "
                    + Quoted(stage + "/" + numbered + "/"));
            // The -d option fills the file system while making it, so no mount is needed, unlike
            // the exFAT and NTFS cases.
            if (RunShell("mkfs.ext4 -q -F -T default -m 5 -b " + std::to_string(target.clusterBytes)
                    + " -d " + Quoted(stage) + " " + Quoted(image))
                    .exitCode
                != 0) {
                failure = "mkfs.ext4 -d could not hold it";
                break;
            }
            const std::string header = RunShell("dumpe2fs -h " + Quoted(image)).out;
            auto field = [&](const std::string& key) -> std::int64_t {
                const std::size_t at = header.find(key + ":");
                return at == std::string::npos ? -1
                                               : std::stoll(header.substr(at + key.size() + 1));
            };
            const std::int64_t free = field("Free blocks");
            const std::int64_t reserved = field("Reserved block count");
            // mkfs may use the blocks reserved for root but a user's copy may not, so a build that
            // succeeds can still be too full. With userBytes at 95,000 blocks, 24,000 free and
            // 5,000 reserved leave 19,000, a fill of 0.8.
            if (free < reserved)
                failure = "it reaches into the blocks reserved for root";
            freeBytes = (free - reserved) * target.clusterBytes;
            break;
        }
        default:
            report.skipped = "no image builder for this target";
            return report;
        }
        if (!failure.empty())
            report.failures.push_back(numbered + ": " + failure);
        const double fill = freeBytes < 0
            ? 0
            : 1.0 - static_cast<double>(freeBytes) / static_cast<double>(userBytes);
        // ext4's reserve in the plan holds what the empty file system already has.
        const double plannedFill
            = static_cast<double>(planned + (target.fs == FileSystemKind::Ext4 ? 0 : reserve))
            / static_cast<double>(userBytes);
        // With capacity 100, reserve 2 and 90 planned, plannedFill is 0.92; a real fill of 0.90
        // gives a slack of 0.02. A negative slack means the volume took more than the model said.
        report.mostSlack = std::max(report.mostSlack, plannedFill - fill);
        report.leastSlack = std::min(report.leastSlack, plannedFill - fill);
        // The last folder holds what is left over; the fullest of the others shows the plan's grip.
        if (volume < volumes || volumes == 1)
            report.fullest = std::max(report.fullest, fill);
        fillSum += fill;
    }
    // Unlike fullest, the mean takes in the last volume too; no volumes give 0 rather than a
    // division by zero.
    report.meanFill = volumes ? fillSum / static_cast<double>(volumes) : 0;
    std::filesystem::remove(image);
    return report;
}

/// Why a target cannot be tried on this machine, or "".
inline std::string MissingTools(FileSystemKind fs)
{
    // RunFit does not look for tools itself, and a missing one would show up there as a failed
    // build instead of a target to skip.
    switch (fs) {
    case FileSystemKind::Fat:
        return HaveTool("mkfs.vfat") && HaveTool("mcopy") ? "" : "mkfs.vfat or mtools missing";
    case FileSystemKind::ExFat:
        if (!HaveTool("mkfs.exfat") || !HaveTool("mount.exfat-fuse"))
            return "exfatprogs or exfat-fuse missing";
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
            return "needs root and /dev/fuse for a loop device and a FUSE mount";
        return "";
    case FileSystemKind::Ntfs:
        if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g"))
            return "ntfs-3g missing";
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
            return "needs root and /dev/fuse for a FUSE mount";
        return "";
    case FileSystemKind::DiscUdf:
    case FileSystemKind::DiscIso:
        return HaveTool("genisoimage") && HaveTool("isoinfo") ? "" : "genisoimage missing";
    case FileSystemKind::Ext4:
        return HaveTool("mkfs.ext4") && HaveTool("dumpe2fs") ? "" : "e2fsprogs missing";
    default:
        return "no image builder";
    }
}

} // namespace splitmere::test
