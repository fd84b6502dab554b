// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"
#include "core/volume/replacefile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// The index at the top of the destination: the plan (its settings, and the groups of each numbered
/// folder), how far the copy got with each folder, and which folder holds each copied file. A text
/// file, so that grep or an editor finds a file.
inline constexpr std::string_view IndexFileName = "SPLITMERE-INDEX.txt";

/// The settings that decide a plan; a later copy into the same destination compares them.
struct IndexSettings
{
    /// The surveyed source folder.
    std::string source;
    double splitSize = 650;
    SizeUnit unit = SizeUnit::MB;
    /// Options that change what is planned or written, as single words ("manifest",
    /// "split-large"), sorted.
    std::vector<std::string> options;
    /// The target medium's name as --medium takes it, and the allocation unit the plan counted.
    /// Empty (and 0) when read from an index of version 1, which recorded neither, nor whether
    /// folders were split: those are then not compared.
    std::string medium = "plain";
    std::int64_t clusterBytes = 1;
    /// The patterns the survey left out, as given (one "exclude" line each, escaped as names are).
    std::vector<std::string> exclude {};

    bool operator==(const IndexSettings&) const = default;
};

struct IndexEntry
{
    /// Below the numbered folder, which is also below the source folder.
    std::string path;
    int volume = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int32_t mtimeNanoseconds = 0;

    bool operator==(const IndexEntry&) const = default;
};

/// How far the copy got with one numbered folder. Planned: not finished (not reached yet, stopped
/// or killed); Failed: every row was reached but failedRows of them failed, so it has no manifest.
enum class VolumeProgress { Planned, Complete, Failed };

struct IndexVolume
{
    VolumeProgress progress = VolumeProgress::Planned;
    int failedRows = 0;

    bool operator==(const IndexVolume&) const = default;
};

/// One group row of the plan that has a numbered folder.
struct IndexGroup
{
    int volume = 0;
    std::int64_t bytes = 0;
    GroupKind kind = GroupKind::Subtree;
    /// Relative to the source folder, ending in '/'; empty for the source folder's own files.
    std::string path;

    bool operator==(const IndexGroup&) const = default;
};

struct VolumeIndex
{
    IndexSettings settings;
    /// Numbered folders of the plan, those holding no file included.
    int volumes = 0;
    /// [0] for Directory 1. Empty in an index of version 1, which was written only after a copy.
    std::vector<IndexVolume> progress;
    std::vector<IndexGroup> groups;
    std::vector<IndexEntry> files;

    bool operator==(const VolumeIndex&) const = default;
};

/// The text form, version 2:
///   splitmere-index 2
///   source PATH
///   split-size NUMBER UNIT          (NUMBER as written by std::to_chars, UNIT MB|GB|TB)
///   medium NAME CLUSTER             (CLUSTER in bytes, 1 for plain)
///   options [WORD ...]
///   volumes N
///   volume NUMBER planned|complete|failed ROWS    (one line per numbered folder, in order; ROWS
///                                                  only after failed)
///   group VOLUME BYTES root|subtree|files|run [PATH]   (one line per planned group)
///   file VOLUME SIZE SECONDS.NANOSECONDS PATH     (one line per file)
///   end FILES
/// PATH is the rest of its line with backslash, newline and carriage return as \\ \n \r.
/// Version 1 lacks the medium, volume and group lines; it is still read.
std::string IndexText(const VolumeIndex& index);

WriteOutcome WriteIndex(int destinationDir, const VolumeIndex& index);

struct IndexRead
{
    enum class Status { Read, Absent, Invalid };
    Status status = Status::Absent;
    std::string message;
    VolumeIndex index;
};

IndexRead ParseIndex(std::string_view text);
IndexRead ReadIndex(int destinationDir);

/// Why a folder the index marks unfinished is not verified ("1 row failed to copy; ..."); empty
/// for a complete one.
std::string UnfinishedText(const IndexVolume& volume);

/// What sets the plan asked for apart from the one in the index, one phrase per setting in the
/// form "split size 650 MB here, 700 MB in the index"; empty when the plan is the same. Two split
/// sizes giving the same limit in bytes (1 GB and 1024 MB) are the same plan; the cluster is named
/// only when the media agree.
std::vector<std::string> SettingsDifferences(const IndexSettings& here, const IndexSettings& index);

/// The differences joined with "; ", for the message refusing the copy.
std::string SettingsDifferenceText(const IndexSettings& here, const IndexSettings& index);

} // namespace splitmere
