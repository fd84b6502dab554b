#pragma once

#include "core/plan/planner.h"
#include "core/volume/replacefile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// The index at the top of the destination: which numbered folder holds each copied file, and
/// the settings of the plan that put it there. A text file, so that grep or an editor finds a file.
inline constexpr std::string_view IndexFileName = "SPLITMERE-INDEX.txt";

/// The settings that decide a plan; a later copy into the same destination compares them.
struct IndexSettings
{
    /// The surveyed source folder.
    std::string source;
    double splitSize = 650;
    SizeUnit unit = SizeUnit::MB;
    /// Options that change what is planned or written, as single words (e.g. "manifest"), sorted.
    std::vector<std::string> options;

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

struct VolumeIndex
{
    IndexSettings settings;
    /// Numbered folders of the plan, those holding no file included.
    int volumes = 0;
    std::vector<IndexEntry> files;

    bool operator==(const VolumeIndex&) const = default;
};

/// The text form, version 1:
///   splitmere-index 1
///   source PATH
///   split-size NUMBER UNIT          (NUMBER as written by std::to_chars, UNIT MB|GB|TB)
///   options [WORD ...]
///   volumes N
///   file VOLUME SIZE SECONDS.NANOSECONDS PATH     (one line per file)
///   end FILES
/// PATH is the rest of its line with backslash, newline and carriage return as \\ \n \r.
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

/// What sets the plan asked for apart from the one in the index, one phrase per setting in the
/// form "split size 650 MB here, 700 MB in the index"; empty when the plan is the same. Two split
/// sizes giving the same limit in bytes (1 GB and 1024 MB) are the same plan.
std::vector<std::string> SettingsDifferences(const IndexSettings& here, const IndexSettings& index);

/// The differences joined with "; ", for the message refusing the copy.
std::string SettingsDifferenceText(const IndexSettings& here, const IndexSettings& index);

} // namespace splitmere
