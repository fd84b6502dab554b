#include "core/volume/manifest.h"

#include "core/fs/fd.h"
#include "core/volume/nameescape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    // Hash, two spaces, newline.
    constexpr std::int64_t FixedLineBytes = 64 + 2 + 1;

    bool LeavesFolder(std::string_view path)
    {
        if (path.empty() || path.front() == '/')
            return true;
        std::size_t pos = 0;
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

    char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    std::string LineLabel(std::size_t line) { return "line " + std::to_string(line); }

    bool PathLess(const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; }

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

void ManifestFolderTally::addFile(std::string_view name)
{
    ++files;
    escapedNameBytes += static_cast<std::int64_t>(EscapedNameSize(name));
    if (NameNeedsEscape(name))
        ++namesNeedingEscape;
}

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
    std::vector<ManifestEntry> list;
    {
        std::lock_guard lock(m_mutex);
        list = m_added;
    }
    // Stable, so that of a path added twice the later entry comes last and is kept.
    std::stable_sort(list.begin(), list.end(), PathLess);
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

ManifestRead ParseManifest(std::string_view text)
{
    ManifestRead read;
    read.status = ManifestRead::Status::Read;
    auto invalid = [&](std::size_t line, const char* why) {
        read.status = ManifestRead::Status::Invalid;
        read.message = std::string(ManifestFileName) + " " + LineLabel(line) + " " + why;
        read.entries.clear();
        return read;
    };
    std::set<std::string> seen;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // As sha256sum does: a manifest edited on another system may end its lines in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('#'))
            continue;
        const bool escaped = !line.empty() && line.front() == '\\';
        if (escaped)
            line.remove_prefix(1);
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            return invalid(lineNumber, "is not a SHA-256 line");
        const auto digest = DigestFromHex(line.substr(0, 64));
        if (!digest)
            return invalid(lineNumber, "is not a SHA-256 line");
        std::optional<std::string> path = std::string(line.substr(66));
        if (escaped)
            path = UnescapeName(*path);
        if (!path || path->find('\0') != std::string::npos)
            return invalid(lineNumber, "holds a name that cannot be read");
        if (LeavesFolder(*path))
            return invalid(lineNumber, "names a file outside the folder");
        if (!seen.insert(*path).second)
            return invalid(lineNumber, "repeats a file");
        read.entries.push_back({ std::move(*path), *digest });
    }
    return read;
}

ManifestRead ReadManifest(int volumeDir)
{
    WholeFile file = ReadWholeFile(volumeDir, std::string(ManifestFileName));
    if (file.status == WholeFile::Status::Read)
        return ParseManifest(file.text);
    ManifestRead read;
    read.status = file.status == WholeFile::Status::Absent ? ManifestRead::Status::Absent
                                                           : ManifestRead::Status::Invalid;
    read.message = std::move(file.message);
    return read;
}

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
        const std::string_view top = groupPath.substr(0, groupPath.find('/'));
        return TakesManifestPlace(top) ? reason : std::string();
    }
    // A root row carries the source folder's own files; its sub-folders are rows of their own.
    Fd dir(::openat(sourceDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = dir.valid() ? ::fdopendir(dir.get()) : nullptr;
    if (!listing)
        return {};
    dir.release();
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        if (!TakesManifestPlace(entry->d_name))
            continue;
        struct stat st;
        if (::fstatat(sourceDir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode))
            continue;
        found = reason;
        break;
    }
    ::closedir(listing);
    return found;
}

} // namespace splitmere
