// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/medium/namecheck.h"

#include "core/fs/exclusion.h"
#include "core/fs/fd.h"
#include "core/fs/folderentries.h"
#include "core/fs/treewalk.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unordered_map>

namespace splitmere {

namespace {

    // U8_NEXT moves i past at least one byte on each turn and sets c negative for an ill-formed
    // sequence, so the loop ends on bad input too. An empty name counts as valid.
    bool ValidUtf8(std::string_view name)
    {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(name.size());) {
            UChar32 c;
            U8_NEXT(name.data(), i, static_cast<std::int32_t>(name.size()), c);
            if (c < 0)
                return false;
        }
        return true;
    }

    // Simple case folding code point by code point, as the up-case tables of FAT, exFAT and NTFS
    // compare names (bytes that are not UTF-8 stay themselves).
    std::string FoldedName(std::string_view name)
    {
        std::string folded;
        folded.reserve(name.size());
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(name.size());) {
            const std::int32_t start = i;
            UChar32 c;
            U8_NEXT(name.data(), i, static_cast<std::int32_t>(name.size()), c);
            if (c < 0) {
                // The bad bytes are copied as they are, so two names that differ only in them keep
                // different keys and do not collide.
                folded.append(name.substr(start, i - start));
                continue;
            }
            // Simple folding gives one code point for one: "README" and "readme" get the same key,
            // while "ß" does not become "ss".
            c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            // Four bytes is the longest UTF-8 sequence, which matters because U8_APPEND_UNSAFE
            // checks no bounds.
            char bytes[4];
            std::int32_t length = 0;
            U8_APPEND_UNSAFE(bytes, length, c);
            folded.append(bytes, length);
        }
        return folded;
    }

    // Levels below the top and the bytes of a path as ISO 9660 stores it: its names cut to the 30
    // characters of level 3 (Rock Ridge keeps the whole), each after a separator.
    struct IsoPath
    {
        std::size_t levels = 0;
        std::size_t bytes = 0;
    };

    // "photos/2024/" gives 2 levels and (6 + 1) + (4 + 1) = 12 bytes; the empty path of the top
    // folder gives 0 and 0.
    IsoPath IsoPathOf(std::string_view folderPath)
    {
        IsoPath path;
        std::size_t start = 0;
        while (start < folderPath.size()) {
            std::size_t end = folderPath.find('/', start);
            if (end == std::string_view::npos)
                end = folderPath.size();
            // Empty parts, as a doubled slash would leave, add neither a level nor bytes.
            if (end > start) {
                ++path.levels;
                path.bytes += std::min<std::size_t>(end - start, 30) + 1;
            }
            start = end + 1;
        }
        return path;
    }

    // A name that is not valid UTF-8 counts as not Latin-1, so CheckFolderNames holds it to the
    // shorter UDF limit.
    bool Latin1Only(std::string_view name)
    {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(name.size());) {
            UChar32 c;
            U8_NEXT(name.data(), i, static_cast<std::int32_t>(name.size()), c);
            if (c < 0 || c > 0xFF)
                return false;
        }
        return true;
    }

} // namespace

std::string NameProblemText(const NameProblem& problem)
{
    switch (problem.kind) {
    case NameProblemKind::ForbiddenCharacter:
        return "has a character the target cannot store";
    case NameProblemKind::TrailingDotOrSpace:
        return "ends in a dot or a space, which the target drops";
    case NameProblemKind::TooLong:
        return "is longer than the target allows";
    case NameProblemKind::CaseCollision:
        return "is the same as \"" + problem.other + "\" on a target that ignores case";
    case NameProblemKind::NotUtf8:
        return "is not valid UTF-8, so the target cannot store it";
    case NameProblemKind::JolietTooLong:
        return "is longer than the 103 characters Windows reads from a disc: it shows a shortened "
               "name";
    case NameProblemKind::JolietCharacter:
        return "has a character Windows cannot read from a disc (* / : ; ? \\ or a control "
               "character): it shows another";
    case NameProblemKind::IsoTooDeep:
        return "lies deeper than eight levels or on a path longer than 255 characters: a disc "
               "reader without Rock Ridge cannot reach it";
    }
    // Reached only by a value outside the enum, since every named kind returns above.
    return {};
}

NameRules NameRulesFor(FileSystemKind fs)
{
    NameRules rules;
    switch (fs) {
    case FileSystemKind::Plain:
        return rules;
    case FileSystemKind::Fat:
    case FileSystemKind::ExFat:
    case FileSystemKind::Ntfs:
    case FileSystemKind::DiscUdf:
    case FileSystemKind::DiscIso:
        rules.windowsCharacters = true;
        rules.trailingDotsAndSpaces = true;
        rules.foldCase = true;
        rules.needsUtf8 = true;
        rules.utf16Length = true;
        // For UDF the 255 is only a placeholder: udfLength makes CheckFolderNames replace it with
        // 254 or 127 for each name.
        rules.maxLength = fs == FileSystemKind::DiscIso ? 64 : 255;
        rules.udfLength = fs == FileSystemKind::DiscUdf;
        return rules;
    case FileSystemKind::Ext4:
    case FileSystemKind::Generic:
        rules.maxLength = 255;
        return rules;
    case FileSystemKind::DiscImage:
        // maxLength stays 0 and the other flags stay off, so only the three disc reader checks can
        // report anything.
        rules.discReader = true;
        return rules;
    }
    return rules;
}

// One name can give several problems, since no check ends the turn for that name. out is appended
// to and never cleared, so a caller can gather many folders in it. names and isFolder run in
// parallel; a name past the end of isFolder is taken as a file.
void CheckFolderNames(std::string_view folderPath, const std::vector<std::string>& names,
    const std::vector<bool>& isFolder, const NameRules& rules, std::vector<NameProblem>& out)
{
    // Folded name to the index of the first name that had it. With "A.txt", "a.txt" and "A.TXT"
    // the second and third are both reported against "A.txt", and the first is not reported
    // itself.
    std::unordered_map<std::string, std::size_t> folded;
    const IsoPath above = rules.discReader ? IsoPathOf(folderPath) : IsoPath {};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string path(folderPath);
        path += name;
        if (i < isFolder.size() && isFolder[i])
            path += '/';
        auto report = [&](NameProblemKind kind, std::string other = {}) {
            out.push_back(NameProblem { path, kind, std::move(other) });
        };
        const bool utf8 = ValidUtf8(name);
        if (rules.needsUtf8 && !utf8)
            report(NameProblemKind::NotUtf8);
        // Testing single bytes is enough: in UTF-8 every byte of a non-ASCII character is 0x80 or
        // above. The cast to unsigned keeps those bytes from comparing as negative, and so below
        // 0x20, where char is signed.
        if (rules.windowsCharacters && std::any_of(name.begin(), name.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7F
                    || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
            }))
            report(NameProblemKind::ForbiddenCharacter);
        if (rules.discReader) {
            if (Utf16Units(name) > 103)
                report(NameProblemKind::JolietTooLong);
            if (std::any_of(name.begin(), name.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20
                        || std::string_view("*/:;?\\").find(c) != std::string_view::npos;
                }))
                report(NameProblemKind::JolietCharacter);
            // Told once, where the path first passes a limit: what lies below it passes too.
            const bool folder = i < isFolder.size() && isFolder[i];
            const std::size_t bytes = above.bytes + std::min<std::size_t>(name.size(), 30) + 1;
            // Equality, not "at least", reports the folder that reaches level 8 and not the ones
            // inside it. The length test works alike: with 240 bytes above, a name of 20 makes 240
            // + 20 + 1 = 261 and is reported, while entries inside it start from 261 and are
            // skipped.
            if ((folder && above.levels + 1 == 8) || (above.bytes <= 255 && bytes > 255))
                report(NameProblemKind::IsoTooDeep);
        }
        // back() is undefined on an empty string, hence the test for empty first.
        if (rules.trailingDotsAndSpaces && !name.empty()
            && (name.back() == '.' || name.back() == ' '))
            report(NameProblemKind::TrailingDotOrSpace);
        std::uint32_t limit = rules.maxLength;
        // A single character outside Latin-1 halves the limit for the whole name: 130 units pass
        // when all are Latin-1 and fail otherwise.
        if (rules.udfLength)
            limit = Latin1Only(name) ? 254 : 127;
        // The unit decides the outcome: 200 times "é" is 200 UTF-16 units and passes a limit of
        // 255, but is 400 bytes and fails it on ext4.
        const std::size_t length = rules.utf16Length ? Utf16Units(name) : name.size();
        if (limit > 0 && length > limit)
            report(NameProblemKind::TooLong);
        if (rules.foldCase) {
            const auto [at, added] = folded.emplace(FoldedName(name), i);
            if (!added)
                report(NameProblemKind::CaseCollision, names[at->second]);
        }
    }
}

NameCheckResult CheckTreeNames(const std::string& sourceFolder, const NameRules& rules,
    std::int64_t maxDepth, const std::atomic<bool>* cancel, bool oneFileSystem,
    const std::vector<std::string>& exclude)
{
    NameCheckResult result;
    const Exclusion exclusion(exclude);
    Fd root = OpenDirectoryPath(sourceFolder);
    if (!root.valid()) {
        // The empty path stands for the source folder itself. errno has to be read before another
        // call can change it.
        result.unreadable.push_back({ std::string(), std::strerror(errno) });
        return result;
    }
    // Each folder's names are checked together once it is listed, folders before what they hold.
    std::vector<FolderEntry> entries;
    WalkOptions options;
    options.maxLevels = maxDepth - 1; // the source folder is the first level
    options.mounts = Mounts::Cross;
    options.leaveOtherMounts = oneFileSystem;
    options.tooDeepIsFault = false;
    options.order = std::less<std::string>();
    options.cancel = cancel;
    options.listed = [&](const std::string& prefix) {
        // Byte order makes the result independent of the order the directory returns, including
        // which of two colliding names is the one reported: "README" sorts before "readme", so
        // "readme" is.
        std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        std::vector<std::string> names;
        std::vector<bool> isFolder;
        for (FolderEntry& e : entries) {
            names.push_back(std::move(e.name));
            isFolder.push_back(e.folder);
        }
        // The vector is shared by all folders of the walk; names left in it would be checked again
        // under the next folder's path and could collide with names there.
        entries.clear();
        CheckFolderNames(prefix, names, isFolder, rules, result.problems);
    };
    const std::vector<WalkFault> faults = WalkBeneath(root.get(), options, [&](const WalkEntry& e) {
        // The entry is filled in place at the end of the vector and taken off again when it cannot
        // be used or a pattern leaves it out, so excluded names are neither checked nor collided
        // with.
        FolderEntry& entry = entries.emplace_back();
        if (!TakeFolderEntry(e.dir, e.name, e.type, entry)
            || exclusion.leftOut(e.prefix, entry.name, entry.folder)) {
            entries.pop_back();
            return false;
        }
        return entry.folder;
    });
    for (const WalkFault& fault : faults)
        result.unreadable.push_back({ fault.path, fault.reason });
    // Problems found before a cancel stay in the result, so a caller has to look at this flag
    // before taking the list as complete. A null cancel gives false.
    result.cancelled = cancel && cancel->load(std::memory_order_relaxed);
    return result;
}

} // namespace splitmere
