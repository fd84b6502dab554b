// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/manifest.h"

#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/model/nameescape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // Hash, two spaces, newline.
    constexpr std::int64_t FixedLineBytes = 64 + 2 + 1;

    // Parts are compared whole, so "a..b" passes, while "a/../b" is refused although it would end
    // up inside the folder.
    bool LeavesFolder(std::string_view path)
    {
        if (path.empty() || path.front() == '/')
            return true;
        std::size_t pos = 0;
        // pos moves one past each slash and beyond the size after the last part, which ends the
        // loop. It may equal the size after a trailing slash; substr allows that and gives an
        // empty part.
        while (pos <= path.size()) {
            std::size_t end = path.find('/', pos);
            if (end == std::string_view::npos)
                end = path.size();
            if (path.substr(pos, end - pos) == "..")
                return true;
            pos = end + 1;
        }
        return false;
    }

    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    std::string LineLabel(std::size_t line) { return "line " + std::to_string(line); }

    // std::string compares as unsigned bytes, the same order ManifestReader::next checks with its
    // own "<".
    bool PathLess(const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; }

    // What is appended here must stay as long as ManifestLineBytes says, as the size forecasts
    // rest on it. The leading backslash tells the reader to unescape the path.
    void AppendLine(std::string& text, const ManifestEntry& entry)
    {
        const bool escape = NameNeedsEscape(entry.path);
        if (escape)
            text += '\\';
        AppendHex(text, entry.digest);
        text += "  ";
        text += escape ? EscapeName(entry.path) : entry.path;
        text += '\n';
    }

} // namespace

// A path of five bytes with nothing to escape takes 67 + 5 = 72 bytes; one that needs escaping
// takes its escaped size and one more for the leading backslash.
std::int64_t ManifestLineBytes(std::string_view path)
{
    return FixedLineBytes + static_cast<std::int64_t>(EscapedNameSize(path))
        + (NameNeedsEscape(path) ? 1 : 0);
}

std::int64_t ManifestBytes(const std::vector<std::string>& paths)
{
    std::int64_t bytes = 0;
    for (const std::string& path : paths)
        bytes += ManifestLineBytes(path);
    return bytes;
}

// Works from the tally without the single paths. Three files in "a/" whose escaped names total 15
// bytes take 3 * (67 + 2) + 15 = 222 bytes, and one more for each name that needs escaping.
std::int64_t ManifestBytesOf(std::string_view folderPath, const ManifestFolderTally& tally)
{
    // A folder part that needs escaping marks every line of the folder, not only its odd names.
    const bool folderEscaped = NameNeedsEscape(folderPath);
    return tally.files * (FixedLineBytes + static_cast<std::int64_t>(EscapedNameSize(folderPath)))
        + tally.escapedNameBytes + (folderEscaped ? tally.files : tally.namesNeedingEscape);
}

std::string ManifestText(std::vector<ManifestEntry> entries)
{
    // A builder's entries come sorted already; a copy of 100,000 files waits on this text.
    if (!std::is_sorted(entries.begin(), entries.end(), PathLess))
        std::sort(entries.begin(), entries.end(), PathLess);
    std::string text;
    // A first pass adds up the exact size, so the text is allocated once and does not grow while
    // the lines are appended.
    std::size_t bytes = 0;
    for (const ManifestEntry& entry : entries)
        bytes += static_cast<std::size_t>(ManifestLineBytes(entry.path));
    text.reserve(bytes);
    for (const ManifestEntry& entry : entries)
        AppendLine(text, entry);
    return text;
}

void ManifestBuilder::add(std::string path, const Sha256Digest& digest)
{
    std::lock_guard lock(m_mutex);
    m_added.push_back({ std::move(path), digest });
}

bool ManifestBuilder::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_added.empty();
}

std::vector<ManifestEntry> ManifestBuilder::entries() const
{
    // Only the copy is made under the lock; sorting happens after it, so threads that add are not
    // held up by it. The builder keeps its entries and can be asked again.
    std::vector<ManifestEntry> list;
    {
        std::lock_guard lock(m_mutex);
        list = m_added;
    }
    // Stable, so that of a path added twice the later entry comes last and is kept.
    std::stable_sort(list.begin(), list.end(), PathLess);
    // Closes the gaps in place: an entry is passed over when the next one has the same path. From
    // a(1), a(2), b the list becomes a(2), b. The test for kept != it avoids moving an entry onto
    // itself.
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (std::next(it) != list.end() && std::next(it)->path == it->path)
            continue;
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    list.erase(kept, list.end());
    return list;
}

WriteOutcome WriteManifest(int volumeDir, std::vector<ManifestEntry> entries)
{
    return WriteManifestText(volumeDir, ManifestText(std::move(entries)));
}

WriteOutcome WriteManifestText(int volumeDir, std::string_view text)
{
    return ReplaceFile(volumeDir, std::string(ManifestFileName), text);
}

ManifestReader::ManifestReader(int volumeDir)
{
    const std::string name(ManifestFileName);
    // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO without a writer, which the S_ISREG test then turns away.
    m_file = Fd(::openat(volumeDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!m_file.valid() || ::fstat(m_file.get(), &st) != 0) {
        // errno comes from whichever call failed and is used before m_file is reset. Only ENOENT
        // means there is no manifest; any other error makes it Invalid.
        const bool absent = errno == ENOENT;
        m_status = absent ? ManifestRead::Status::Absent : ManifestRead::Status::Invalid;
        m_message = absent ? "no " + name : name + ": " + std::strerror(errno);
        m_file = Fd();
    } else if (!S_ISREG(st.st_mode)) {
        m_status = ManifestRead::Status::Invalid;
        m_message = name + " is not a file";
        m_file = Fd();
    }
}

ManifestReader::ManifestReader(std::string_view text)
    : m_atEnd(true)
    , m_text(text)
{
}

bool ManifestReader::refuse(std::string message)
{
    m_status = ManifestRead::Status::Invalid;
    m_message = std::move(message);
    return false;
}

// Hands out one line without its newline. A view from the file points into m_buffer and holds only
// until the next call. False means the end or a failed read, and only the latter changes the
// status.
bool ManifestReader::nextLine(std::string_view& line)
{
    if (!m_file.valid()) {
        if (m_text.empty())
            return false;
        ++m_line;
        const std::size_t end = m_text.find('\n');
        line = m_text.substr(0, end);
        m_text.remove_prefix(end == std::string_view::npos ? m_text.size() : end + 1);
        return true;
    }
    constexpr std::size_t ReadBytes = 1 << 16;
    for (;;) {
        // The search resumes at m_scanned, so a line spread over several reads is not searched
        // from its start each time.
        const std::size_t end = m_buffer.find('\n', m_scanned);
        if (end != std::string::npos || (m_atEnd && m_start < m_buffer.size())) {
            ++m_line;
            const std::size_t stop = end == std::string::npos ? m_buffer.size() : end;
            line = std::string_view(m_buffer).substr(m_start, stop - m_start);
            m_start = m_scanned = end == std::string::npos ? stop : stop + 1;
            return true;
        }
        if (m_atEnd)
            return false;
        // A line longer than any the copy writes is refused before it is held whole.
        if (m_buffer.size() - m_start > MaxManifestLineBytes + 1) {
            // More than the limit and one byte is still too long after next() drops a '\r', so
            // this piece is sure to be refused there.
            ++m_line;
            line = std::string_view(m_buffer).substr(m_start);
            return true;
        }
        // Taken lines are dropped only when more data is needed, not after each line, which would
        // move the rest of the buffer every time.
        m_buffer.erase(0, m_start);
        m_start = 0;
        m_scanned = m_buffer.size();
        m_buffer.resize(m_scanned + ReadBytes);
        const ssize_t n = ::read(m_file.get(), m_buffer.data() + m_scanned, ReadBytes);
        // Cuts the buffer back to what was really read, nothing on an error, so a retry after
        // EINTR starts from the same place.
        m_buffer.resize(m_scanned + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::string(ManifestFileName) + ": " + std::strerror(errno));
        // Loops once more, so that a last line without a newline is still handed out.
        if (n == 0)
            m_atEnd = true;
    }
}

// Fills entry only after a line has passed every check. A refusal sets the status, and the first
// test then makes all later calls return false.
bool ManifestReader::next(ManifestEntry& entry)
{
    if (m_status != ManifestRead::Status::Read)
        return false;
    auto invalid = [&](const char* why) {
        return refuse(std::string(ManifestFileName) + " " + LineLabel(m_line) + " " + why);
    };
    std::string_view line;
    while (nextLine(line)) {
        // As sha256sum does: a manifest edited on another system may end its lines in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > MaxManifestLineBytes)
            return invalid("is longer than a file's line can be");
        if (line.starts_with('#'))
            continue;
        const bool escaped = !line.empty() && line.front() == '\\';
        if (escaped)
            line.remove_prefix(1);
        // 67 is the hash, two separator bytes and at least one byte of path. The size is tested
        // first, so the indexing stays in range; an empty line is refused here too.
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            return invalid("is not a SHA-256 line");
        const auto digest = DigestFromHex(line.substr(0, 64));
        if (!digest)
            return invalid("is not a SHA-256 line");
        std::optional<std::string> path = std::string(line.substr(66));
        if (escaped)
            path = UnescapeName(*path);
        if (!path || path->find('\0') != std::string::npos)
            return invalid("holds a name that cannot be read");
        // Tested on the unescaped path, the form the caller gets.
        if (LeavesFolder(*path))
            return invalid("names a file outside the folder");
        // Compares with the line above only, which is enough while paths come sorted. A step back
        // is not refused but noted, and ReadAll then searches for repeats itself.
        if (m_any && *path == m_lastPath)
            return invalid("repeats a file");
        if (m_any && *path < m_lastPath && m_unsortedLine == 0)
            m_unsortedLine = m_line;
        m_any = true;
        // The copy has to come before the path is moved into entry.
        m_lastPath = *path;
        entry.path = std::move(*path);
        entry.digest = *digest;
        return true;
    }
    return false;
}

namespace {

    // Collects all entries with their line numbers, lines[i] belonging to entries[i], and gives
    // either the whole manifest or no entries.
    ManifestRead ReadAll(ManifestReader& reader)
    {
        ManifestRead read;
        std::vector<std::size_t> lines;
        for (ManifestEntry entry; reader.next(entry);) {
            read.entries.push_back(std::move(entry));
            lines.push_back(reader.line());
        }
        read.status = reader.status();
        read.message = reader.message();
        // Out of order, a repeated path need not be on the line above; the first repeat in the
        // file is the earliest second sighting, and it comes before any line refused.
        if (reader.firstUnsortedLine() != 0) {
            // Sorts indexes instead of entries, so the entries keep the manifest's order. Being
            // stable, the sort puts equal paths in file order, each repeat right after its earlier
            // sighting.
            std::vector<std::size_t> order(read.entries.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return read.entries[a].path < read.entries[b].path;
            });
            std::size_t repeat = 0;
            for (std::size_t i = 1; i < order.size(); ++i)
                if (read.entries[order[i]].path == read.entries[order[i - 1]].path
                    && (repeat == 0 || lines[order[i]] < repeat))
                    repeat = lines[order[i]];
            if (repeat != 0) {
                read.status = ManifestRead::Status::Invalid;
                read.message
                    = std::string(ManifestFileName) + " " + LineLabel(repeat) + " repeats a file";
            }
        }
        if (read.status != ManifestRead::Status::Read)
            read.entries.clear();
        return read;
    }

} // namespace

ManifestRead ParseManifest(std::string_view text)
{
    ManifestReader reader(text);
    return ReadAll(reader);
}

ManifestRead ReadManifest(int volumeDir)
{
    ManifestReader reader(volumeDir);
    return ReadAll(reader);
}

// The sizes are compared first because this form of std::equal reads as many characters from the
// second name as the first one has.
bool TakesManifestPlace(std::string_view name)
{
    return name.size() == ManifestFileName.size()
        && std::equal(name.begin(), name.end(), ManifestFileName.begin(),
            [](char a, char b) { return Lower(a) == Lower(b); });
}

std::string ManifestClashReason(int sourceDir, std::string_view groupPath, bool rootRow)
{
    const std::string reason = "the source holds " + std::string(ManifestFileName)
        + ", the name of the volume's manifest: rename it or copy without a manifest";
    if (!rootRow) {
        // Only the top part can clash: "splitmere.sha256/a" does, "docs/SPLITMERE.SHA256" does
        // not. Without a slash the whole path is the top part.
        const std::string_view top = groupPath.substr(0, groupPath.find('/'));
        return TakesManifestPlace(top) ? reason : std::string();
    }
    // A root row carries the source folder's own files; its sub-folders are rows of their own.
    std::string found;
    ReadDirectory(sourceDir, [&](const char* name, unsigned char) {
        struct stat st;
        // Only an entry known to be a folder is passed over. A symbolic link is not followed and
        // counts as a file, and so does an entry whose fstatat fails.
        if (!found.empty() || !TakesManifestPlace(name)
            || (::fstatat(sourceDir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)))
            return;
        found = reason;
    });
    return found;
}

} // namespace splitmere
