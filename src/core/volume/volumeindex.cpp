// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/volumeindex.h"

#include "core/model/nameescape.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace splitmere {

namespace {

    // Turns a volume index into line-based text and back, and words the differences between two
    // sets of settings. IndexText writes a header, the settings in a fixed order, then volume,
    // group and file lines and a closing count; ParseIndex walks the same order by cutting pieces
    // off the front of one view, so a change to the format has to be made in both. The small
    // helpers below come in pairs, one giving the text of a value and one reading it back.
    // WriteIndex and ReadIndex add the file access, and SettingsDifferences reuses the text
    // helpers for its messages.
    constexpr std::string_view Magic = "splitmere-index";
    // The version IndexText writes and the highest ParseIndex accepts. Version 1 is still read,
    // but without medium, volume or group lines.
    constexpr int Version = 2;

    const char* UnitText(SizeUnit unit)
    {
        switch (unit) {
        case SizeUnit::GB:
            return "GB";
        case SizeUnit::TB:
            return "TB";
        case SizeUnit::MB:
            break;
        }
        return "MB";
    }

    std::optional<SizeUnit> UnitOf(std::string_view text)
    {
        if (text == "MB")
            return SizeUnit::MB;
        if (text == "GB")
            return SizeUnit::GB;
        if (text == "TB")
            return SizeUnit::TB;
        return std::nullopt;
    }

    // to_chars gives the shortest text that reads back as the same double, whatever the locale, so
    // a split size survives a write and a read unchanged. That form fits well within 64
    // characters, so the error code is not looked at.
    std::string NumberText(double value)
    {
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, value);
        return std::string(text, result.ptr);
    }

    // Accepts only a text that is a number from end to end: "12x" fails because parsing stops
    // before the end. It may still have stored 12 by then, so value is to be used only after true.
    template <typename Number> bool ParseNumber(std::string_view text, Number& value)
    {
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
    }

    /// Splits off the text up to the next space.
    std::string_view Word(std::string_view& rest)
    {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        // "failed 3" yields "failed" and leaves "3". With no space left the whole rest is the
        // word; npos + 1 would wrap to 0 and remove nothing, and Words would never end.
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        return word;
    }

    // Two spaces in a row give an empty word between them; an empty rest gives no words.
    std::vector<std::string> Words(std::string_view rest)
    {
        std::vector<std::string> words;
        while (!rest.empty())
            words.emplace_back(Word(rest));
        return words;
    }

    // The size check keeps the root folder: "/" stays "/" instead of becoming empty.
    std::string SourceText(std::string_view source)
    {
        // "/a/b/" and "/a/b" name the same folder.
        while (source.size() > 1 && source.back() == '/')
            source.remove_suffix(1);
        return std::string(source);
    }

    const char* KindText(GroupKind kind)
    {
        switch (kind) {
        case GroupKind::RootFiles:
            return "root";
        case GroupKind::OwnFiles:
            return "files";
        case GroupKind::FileRun:
            return "run";
        case GroupKind::Subtree:
            break;
        }
        return "subtree";
    }

    // Compares against KindText, so the spelling is kept in one place. A new kind must also join
    // this list, or its lines would be written but refused on reading.
    std::optional<GroupKind> KindOf(std::string_view text)
    {
        for (GroupKind kind :
            { GroupKind::RootFiles, GroupKind::Subtree, GroupKind::OwnFiles, GroupKind::FileRun })
            if (text == KindText(kind))
                return kind;
        return std::nullopt;
    }

    std::string ProgressText(const IndexVolume& volume)
    {
        switch (volume.progress) {
        case VolumeProgress::Complete:
            return "complete";
        case VolumeProgress::Failed:
            return "failed " + std::to_string(volume.failedRows);
        case VolumeProgress::Planned:
            break;
        }
        return "planned";
    }

    std::string OptionsText(const std::vector<std::string>& options)
    {
        std::string text;
        for (const std::string& option : options)
            text += (text.empty() ? "" : " ") + option;
        return text.empty() ? "none" : text;
    }

    /// Takes the "exclude" lines at the start of text; false at one cut short or not readable.
    bool TakeExcludeLines(
        std::string_view& text, std::size_t& lineNumber, std::vector<std::string>& patterns)
    {
        // The trailing space is part of the key: a bare "exclude" line is not taken here and then
        // fails as a missing volumes line.
        constexpr std::string_view key = "exclude ";
        while (text.starts_with(key)) {
            // Counted before anything can fail, so that the caller's message names the offending
            // line.
            ++lineNumber;
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos)
                return false;
            const auto pattern = UnescapeName(text.substr(key.size(), end - key.size()));
            text.remove_prefix(end + 1);
            if (!pattern)
                return false;
            patterns.push_back(*pattern);
        }
        return true;
    }

    // Takes a copy to sort, so two lists holding the same patterns in another order give equal
    // text. SettingsDifferences both compares and shows this text.
    std::string PatternsText(std::vector<std::string> patterns)
    {
        std::sort(patterns.begin(), patterns.end());
        std::string text;
        for (const std::string& pattern : patterns)
            text += (text.empty() ? "\"" : " \"") + EscapeName(pattern) + "\"";
        return text.empty() ? "nothing" : text;
    }

} // namespace

std::string IndexText(const VolumeIndex& index)
{
    const IndexSettings& s = index.settings;
    std::string text = std::string(Magic) + " " + std::to_string(Version) + "\n";
    text += "source " + EscapeName(s.source) + "\n";
    text += "split-size " + NumberText(s.splitSize) + " " + UnitText(s.unit) + "\n";
    text += "medium " + s.medium + " " + std::to_string(s.clusterBytes) + "\n";
    // Left without a newline: the first exclude line or the volumes line that follows starts with
    // one. With no options the line is the bare word "options", which ParseIndex accepts.
    text += "options";
    for (const std::string& option : s.options)
        text += " " + option;
    for (const std::string& pattern : s.exclude)
        text += "\nexclude " + EscapeName(pattern);
    text += "\nvolumes " + std::to_string(index.volumes) + "\n";
    // Volumes are numbered from 1 without gaps, as the position in progress is what identifies a
    // volume; ParseIndex insists on the same sequence.
    for (std::size_t i = 0; i < index.progress.size(); ++i)
        text += "volume " + std::to_string(i + 1) + " " + ProgressText(index.progress[i]) + "\n";
    for (const IndexGroup& g : index.groups) {
        text += "group " + std::to_string(g.volume) + " " + std::to_string(g.bytes) + " "
            + KindText(g.kind);
        // A group without a path ends after its kind, with no trailing space. The path comes last
        // on the line, so the reader takes all that remains as the name and need not split it.
        if (!g.path.empty())
            text += " " + EscapeName(g.path);
        text += '\n';
    }
    for (const IndexEntry& f : index.files) {
        // Room for the widest values: two ints of 11 characters, two 64-bit numbers of 20, the
        // word "file", separators and the terminator come to 72. The path has no such bound and is
        // appended separately.
        char fields[96];
        // Nanoseconds are padded to nine digits, so 5 ns after second 12 is "12.000000005";
        // unpadded, "12.5" would look like half a second.
        std::snprintf(fields, sizeof fields, "file %d %lld %lld.%09d ", f.volume,
            static_cast<long long>(f.size), static_cast<long long>(f.mtimeSeconds),
            static_cast<int>(f.mtimeNanoseconds));
        text += fields;
        text += EscapeName(f.path);
        text += '\n';
    }
    // The count lets a reader notice an index that lost lines, even one cut exactly at a line's
    // end.
    text += "end " + std::to_string(index.files.size()) + "\n";
    return text;
}

WriteOutcome WriteIndex(int destinationDir, const VolumeIndex& index)
{
    return ReplaceFile(destinationDir, std::string(IndexFileName), IndexText(index));
}

// The settings lines must come in order; after them volume, group and file lines are told apart by
// their first word until "end". In a version 1 index a volume or group line falls through to the
// file case and is refused.
IndexRead ParseIndex(std::string_view text)
{
    IndexRead read;
    std::size_t lineNumber = 0;
    // Clears whatever was read so far, so a caller never gets half an index along with the Invalid
    // status.
    auto invalid = [&](const char* why) {
        read.status = IndexRead::Status::Invalid;
        read.message
            = std::string(IndexFileName) + " line " + std::to_string(lineNumber) + " " + why;
        read.index = {};
        return read;
    };
    // The line is counted before its newline is looked for, so a cut last line is reported under
    // its own number. At the end of the text the count stays at the last line read.
    auto nextLine = [&](std::string_view& line) {
        if (text.empty())
            return false;
        ++lineNumber;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return false; // every line ends in a newline; a cut file lacks it
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    // An empty text has counted no line yet, so the number is set to 1 for the message.
    if (!nextLine(line) || !line.starts_with(Magic))
        return lineNumber = 1, invalid("is not a Splitmere index");
    std::string_view rest = line.substr(Magic.size());
    int version = 0;
    if (rest.empty() || rest[0] != ' ' || !ParseNumber(rest.substr(1), version))
        return invalid("is not a Splitmere index");
    if (version < 1 || version > Version)
        return invalid("is of a newer version of Splitmere");

    IndexSettings& s = read.index.settings;
    // Reads the next line and leaves what follows the key in rest. The character after the key
    // must be a space, so "optionsx" does not pass for "options".
    auto keyed = [&](std::string_view key) {
        if (!nextLine(line) || !line.starts_with(key)
            || (line.size() > key.size() && line[key.size()] != ' '))
            return false;
        // For a bare "options" this is substr(7), which is empty; substr(8) on seven characters
        // would throw.
        rest = line.substr(std::min(line.size(), key.size() + 1));
        return true;
    };
    if (!keyed("source"))
        return invalid("should name the source");
    const auto source = UnescapeName(rest);
    if (!source)
        return invalid("holds a name that cannot be read");
    s.source = *source;
    // The order of the tests matters: Word takes the number off rest, and only then does rest hold
    // just the unit. "split-size 4.5 TB" leaves "TB".
    if (!keyed("split-size") || !ParseNumber(Word(rest), s.splitSize) || !UnitOf(rest))
        return invalid("should give the split size and unit");
    s.unit = *UnitOf(rest);
    if (version >= 2) {
        if (!keyed("medium"))
            return invalid("should name the medium");
        s.medium = Word(rest);
        if (s.medium.empty() || !ParseNumber(rest, s.clusterBytes) || s.clusterBytes < 1)
            return invalid("should name the medium and its cluster size");
    } else {
        // An empty medium marks settings from version 1, which is how SettingsDifferences knows
        // not to compare them. Version 2 refuses an empty medium, so the mark is unambiguous.
        s.medium.clear();
        s.clusterBytes = 0;
    }
    if (!keyed("options"))
        return invalid("should list the options");
    s.options = Words(rest);
    // Works on text directly instead of through nextLine, because the first line that is not a
    // pattern must stay unread for the volumes check below.
    if (!TakeExcludeLines(text, lineNumber, s.exclude))
        return invalid("holds a pattern that cannot be read");
    if (!keyed("volumes") || !ParseNumber(rest, read.index.volumes))
        return invalid("should give the number of volumes");
    std::int64_t totalBytes = 0;
    for (;;) {
        if (!nextLine(line))
            return invalid("ends too early: the index was cut short");
        rest = line;
        const std::string_view key = Word(rest);
        if (key == "end") {
            // The count must equal the file lines actually read; volume and group lines are not
            // part of it.
            std::size_t files = 0;
            if (!ParseNumber(rest, files) || files != read.index.files.size())
                return invalid("does not match the number of files listed");
            break;
        }
        if (key == "volume" && version >= 2) {
            std::size_t number = 0;
            IndexVolume volume;
            // An unreadable number gives an empty state, which matches none of the cases below and
            // so is refused.
            const std::string_view state = ParseNumber(Word(rest), number) ? Word(rest) : "";
            // "failed 0" is refused, since a failure needs at least one row. "planned" with
            // nothing after it passes every branch and leaves the volume's progress at its initial
            // value.
            if (state == "complete" && rest.empty())
                volume.progress = VolumeProgress::Complete;
            else if (state == "failed" && ParseNumber(rest, volume.failedRows)
                && volume.failedRows > 0)
                volume.progress = VolumeProgress::Failed;
            else if (state != "planned" || !rest.empty())
                return invalid("is not a volume line");
            // The first volume line must be number 1, the next 2 and so on; a gap or a repeat
            // would attach a state to the wrong volume.
            if (number != read.index.progress.size() + 1)
                return invalid("does not follow the volume before it");
            read.index.progress.push_back(volume);
            continue;
        }
        if (key == "group" && version >= 2) {
            IndexGroup g;
            // Evaluated left to right, each step taking one word: "group 2 500 run a/b" gives
            // volume 2, 500 bytes, the kind "run", and leaves "a/b" as the path.
            const auto kind = ParseNumber(Word(rest), g.volume) && ParseNumber(Word(rest), g.bytes)
                ? KindOf(Word(rest))
                : std::nullopt;
            if (!kind)
                return invalid("is not a group line");
            g.kind = *kind;
            const auto path = UnescapeName(rest);
            if (!path)
                return invalid("holds a name that cannot be read");
            g.path = *path;
            read.index.groups.push_back(std::move(g));
            continue;
        }
        // Every other line ends up here. An unknown key leaves time empty, so no dot is found and
        // the line is refused.
        IndexEntry f;
        const std::string_view time
            = key == "file" && ParseNumber(Word(rest), f.volume) && ParseNumber(Word(rest), f.size)
            ? Word(rest)
            : std::string_view();
        // The dot and nine digits make up the last ten characters: in "12.000000005" the dot is at
        // 2 and the size is 12.
        const std::size_t dot = time.find('.');
        if (dot == std::string_view::npos || !ParseNumber(time.substr(0, dot), f.mtimeSeconds)
            || time.size() - dot != 10 || !ParseNumber(time.substr(dot + 1), f.mtimeNanoseconds)
            || f.size < 0)
            return invalid("is not a file line");
        // Sizes that sum past INT64_MAX were never written by a copy; refusing them here lets
        // every sum over the index's sizes go unchecked.
        if (__builtin_add_overflow(totalBytes, f.size, &totalBytes))
            return invalid("gives sizes larger than any volume holds");
        const auto path = UnescapeName(rest);
        // Unlike a group, a file must have a path.
        if (!path || path->empty())
            return invalid("holds a name that cannot be read");
        f.path = *path;
        read.index.files.push_back(std::move(f));
    }
    // Nothing may follow the end line. The count is raised first so that the message points at the
    // line after it.
    if (!text.empty())
        return ++lineNumber, invalid("follows the end of the index");
    read.status = IndexRead::Status::Read;
    return read;
}

// Keeps a missing index apart from one that is there but could not be read; the latter is Invalid,
// like a text ParseIndex refuses, with the message from reading the file.
IndexRead ReadIndex(int destinationDir)
{
    WholeFile file = ReadWholeFile(destinationDir, std::string(IndexFileName));
    if (file.status == WholeFile::Status::Read)
        return ParseIndex(file.text);
    IndexRead read;
    read.status = file.status == WholeFile::Status::Absent ? IndexRead::Status::Absent
                                                           : IndexRead::Status::Invalid;
    read.message = std::move(file.message);
    return read;
}

// Empty for a complete volume, so an empty result means there is nothing to report.
std::string UnfinishedText(const IndexVolume& volume)
{
    switch (volume.progress) {
    case VolumeProgress::Complete:
        return {};
    case VolumeProgress::Failed:
        return std::to_string(volume.failedRows)
            + (volume.failedRows == 1 ? " row failed" : " rows failed") + " to copy; copy it again";
    case VolumeProgress::Planned:
        break;
    }
    return "its copy did not finish; copy it again";
}

std::vector<std::string> SettingsDifferences(const IndexSettings& here, const IndexSettings& index)
{
    std::vector<std::string> differences;
    const std::string sourceHere = SourceText(here.source), sourceIndex = SourceText(index.source);
    if (sourceHere != sourceIndex)
        differences.push_back("source " + sourceHere + " here, " + sourceIndex + " in the index");
    // Both sizes are multiplied out first, so the same size given in two units is no difference;
    // the message shows each as it was entered.
    if (here.splitSize * UnitFactor(here.unit) != index.splitSize * UnitFactor(index.unit))
        differences.push_back("split size " + NumberText(here.splitSize) + " " + UnitText(here.unit)
            + " here, " + NumberText(index.splitSize) + " " + UnitText(index.unit)
            + " in the index");
    // An index of the first version says nothing of these; a plan it recorded may have had any.
    const bool recorded = !index.medium.empty();
    // Cluster sizes are compared only when the medium is the same, so a change of medium gives one
    // entry and not two.
    if (recorded && here.medium != index.medium)
        differences.push_back("medium " + here.medium + " here, " + index.medium + " in the index");
    else if (recorded && here.clusterBytes != index.clusterBytes)
        differences.push_back("cluster " + std::to_string(here.clusterBytes) + " bytes here, "
            + std::to_string(index.clusterBytes) + " bytes in the index");
    // Sorts a copy, so the order of options does not count. Against a version 1 index
    // "split-large" is dropped from both sides, while the message still lists the options in full.
    auto sorted = [&](std::vector<std::string> options) {
        if (!recorded)
            std::erase(options, "split-large");
        std::sort(options.begin(), options.end());
        return options;
    };
    if (sorted(here.options) != sorted(index.options))
        differences.push_back("options " + OptionsText(here.options) + " here, "
            + OptionsText(index.options) + " in the index");
    if (const std::string left = PatternsText(here.exclude), inIndex = PatternsText(index.exclude);
        left != inIndex)
        differences.push_back("left out " + left + " here, " + inIndex + " in the index");
    return differences;
}

// Empty when the settings agree, otherwise the differences joined with "; ".
std::string SettingsDifferenceText(const IndexSettings& here, const IndexSettings& index)
{
    std::string text;
    for (const std::string& difference : SettingsDifferences(here, index))
        text += (text.empty() ? "" : "; ") + difference;
    return text;
}

} // namespace splitmere
