// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/medium/medium.h"
#include "core/model/folders.h"
#include "core/model/plan.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace splitmere {

enum class NameProblemKind {
    ForbiddenCharacter, // " * / : < > ? \ | or a control character
    TrailingDotOrSpace,
    TooLong,
    CaseCollision, // same as another name of the folder when case is ignored
    NotUtf8, // the target stores UTF-16 and the name is not valid UTF-8
    // Disc images: what a reader without Rock Ridge (Windows) makes of a name.
    JolietTooLong, // over the 103 UTF-16 units Joliet keeps
    JolietCharacter, // * / : ; ? \ or a control character
    IsoTooDeep, // a folder past ISO 9660's eighth level, or a path past its 255 bytes
};

/// A name the target cannot store as it is.
struct NameProblem
{
    std::string path; // relative to the source folder; folders end in '/'
    NameProblemKind kind;
    std::string other; // CaseCollision: the name it collides with
};

/// A short plain text for a problem, e.g. "has a character the target cannot store".
std::string NameProblemText(const NameProblem& problem);

/// What a target refuses in a name. The default refuses nothing (a plain size plan).
struct NameRules
{
    bool windowsCharacters = false;
    bool trailingDotsAndSpaces = false;
    bool foldCase = false;
    bool needsUtf8 = false;
    /// 0: no limit; else UTF-16 units (utf16Length) or bytes.
    std::uint32_t maxLength = 0;
    bool utf16Length = false;
    /// UDF keeps 254 Latin-1 characters or 127 UTF-16 units in a name.
    bool udfLength = false;
    /// A disc image: Rock Ridge keeps every name; what Joliet and plain ISO 9660 would lose is
    /// told (JolietTooLong, JolietCharacter, IsoTooDeep).
    bool discReader = false;
};

/// FAT, exFAT, NTFS: the Windows characters, trailing dots and spaces, 255 UTF-16 units, case
/// folded. ext4 and others: 255 bytes. Discs: as FAT, UDF's lengths, Joliet's 64 units without UDF.
/// Disc images: what a disc reader without Rock Ridge would lose (discReader).
NameRules NameRulesFor(FileSystemKind fs);

/// Appends the problems among one folder's names, in the order given. folderPath is the folder's
/// path relative to the source ("" or ending in '/'); folder names are reported with a '/'.
void CheckFolderNames(std::string_view folderPath, const std::vector<std::string>& names,
    const std::vector<bool>& isFolder, const NameRules& rules, std::vector<NameProblem>& out);

struct NameCheckResult
{
    std::vector<NameProblem> problems;
    std::vector<UnreadableFolder> unreadable; // their names went unchecked
    bool cancelled = false;
};

/// Walks the source folder (links not followed, at most maxDepth levels and, with oneFileSystem,
/// on its own file system, and past what the patterns of exclude leave out, as the survey walks)
/// and lists every name the target cannot store, folders before what they hold.
NameCheckResult CheckTreeNames(const std::string& sourceFolder, const NameRules& rules,
    std::int64_t maxDepth = DefaultMaxDepth, const std::atomic<bool>* cancel = nullptr,
    bool oneFileSystem = false, const std::vector<std::string>& exclude = {});

} // namespace splitmere
