// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/fd.h"
#include "core/model/manifesttally.h"
#include "core/volume/replacefile.h"
#include "core/volume/sha256.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

/// The manifest at the top of each numbered folder. Upper case and the .sha256 ending make it
/// stand out in a listing and let checksum tools on other systems open it; the product's name in
/// it keeps it from colliding with a SHA256SUMS that the copied data may well hold.
inline constexpr std::string_view ManifestFileName = "SPLITMERE.SHA256";

/// One file of a numbered folder: its path below that folder and the SHA-256 of its bytes.
struct ManifestEntry
{
    std::string path;
    Sha256Digest digest {};

    bool operator==(const ManifestEntry&) const = default;
};

/// Bytes of the line a file at this path gets; the digest does not change it.
std::int64_t ManifestLineBytes(std::string_view path);

/// Exact size of the manifest listing these paths.
std::int64_t ManifestBytes(const std::vector<std::string>& paths);

/// The manifest bytes of a folder's files; folderPath is the folder below the numbered folder,
/// "" for its top or ending in '/'. Summed over a numbered folder's folders, it equals
/// ManifestBytes of all their paths.
std::int64_t ManifestBytesOf(std::string_view folderPath, const ManifestFolderTally& tally);

/// The whole manifest text, lines sorted by path bytes so that a volume's manifest does not
/// depend on the order the copy finished its files in. Each line is as `sha256sum -c` reads it:
/// "HASH  path\n", or, for a path holding a backslash, newline or carriage return,
/// "\HASH  escaped-path\n" as GNU coreutils writes it.
std::string ManifestText(std::vector<ManifestEntry> entries);

/// Collects the entries of one numbered folder from the copy's threads. Adding only appends, so
/// that the copying threads wait on each other as little as possible; the order is put right once,
/// when the entries are asked for.
class ManifestBuilder
{
public:
    /// A path added again (the file written anew) keeps its latest digest.
    void add(std::string path, const Sha256Digest& digest);
    bool empty() const;
    /// Sorted by path, one entry a path.
    std::vector<ManifestEntry> entries() const;
    /// A file's digest could not be added: the manifest would leave it out.
    void lose() noexcept { m_lost = true; }
    bool whole() const { return !m_lost; }

private:
    std::atomic<bool> m_lost { false };
    mutable std::mutex m_mutex;
    std::vector<ManifestEntry> m_added; // in the order added
};

/// Writes the manifest into the numbered folder under a temporary name, flushed, then renamed into
/// place.
WriteOutcome WriteManifest(int volumeDir, std::vector<ManifestEntry> entries);
/// The same, for a text ManifestText made already.
WriteOutcome WriteManifestText(int volumeDir, std::string_view text);

struct ManifestRead
{
    enum class Status { Read, Absent, Invalid };
    Status status = Status::Absent;
    /// Why it is absent or not usable, in plain words.
    std::string message;
    std::vector<ManifestEntry> entries;
};

/// Longest manifest line read. A copy's lines stay far below it (DefaultMaxDepth levels of 255-byte
/// names, every byte escaped, take half); a longer line is refused by its number, not read whole.
inline constexpr std::size_t MaxManifestLineBytes = std::size_t(1) << 20;

/// Reads a manifest one line at a time: one of millions of files costs a read buffer and a line,
/// not its entries. Lines are taken as ParseManifest takes them; a repeated path is told at once
/// only while the paths come in order, as the copy writes them.
class ManifestReader
{
public:
    /// The manifest at the top of the numbered folder.
    explicit ManifestReader(int volumeDir);
    /// A manifest's text kept elsewhere for the reader's life.
    explicit ManifestReader(std::string_view text);

    /// Absent: there is no manifest; Invalid: it cannot be read, or a line was refused; Read
    /// otherwise, also before the end.
    ManifestRead::Status status() const { return m_status; }
    const std::string& message() const { return m_message; }
    /// The next entry; false at the end and once the manifest is found invalid.
    bool next(ManifestEntry& entry);
    /// The line the last entry, or the refused line, is on.
    std::size_t line() const { return m_line; }
    /// The first line whose path sorts before the one above it; 0 while all came in order.
    std::size_t firstUnsortedLine() const { return m_unsortedLine; }

private:
    bool nextLine(std::string_view& line);
    bool refuse(std::string message);

    Fd m_file;
    std::string m_buffer; // read from m_file, from m_start on not yet taken
    std::size_t m_start = 0;
    std::size_t m_scanned = 0; // no newline in m_buffer between m_start and here
    bool m_atEnd = false;
    std::string_view m_text; // without m_file
    ManifestRead::Status m_status = ManifestRead::Status::Read;
    std::string m_message;
    std::size_t m_line = 0;
    std::size_t m_unsortedLine = 0;
    std::string m_lastPath;
    bool m_any = false;
};

/// Reads the lines `sha256sum -c` accepts for SHA-256 (either hash case, text or binary marker,
/// a DOS line end, '#' comment lines). Refused as invalid: any other line, one longer than
/// MaxManifestLineBytes, a repeated path, and a path that could lead out of the folder
/// (absolute, or with a ".." part). Entries come in the manifest's order.
ManifestRead ParseManifest(std::string_view text);
ManifestRead ReadManifest(int volumeDir);

/// Whether an entry of this name at the top of a numbered folder would take the manifest's
/// place. Letter case is ignored: the volumes are meant for FAT and exFAT media too.
bool TakesManifestPlace(std::string_view name);

/// Why a row cannot be copied into a numbered folder that gets a manifest, or "" when it can: its
/// group's top folder, or for a root row (the source folder's own files) one of those files, bears
/// the manifest's name. sourceDir is the surveyed source folder; groupPath is relative to it.
std::string ManifestClashReason(int sourceDir, std::string_view groupPath, bool rootRow);

} // namespace splitmere
