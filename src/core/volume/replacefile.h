// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace splitmere {

/// Outcome of writing one file: the reason in plain words when it failed.
struct WriteOutcome
{
    bool ok = false;
    std::string message;
};

/// Writes content to an unnamed file in dir where the file system makes one (else under a
/// temporary name, ".splitmere-" and 16 hexadecimal digits), flushes it to the device, puts it in
/// as `name` (through a temporary name when `name` is taken) and flushes the folder: afterwards
/// `name` holds either the old file or the whole new one, never a part.
WriteOutcome ReplaceFile(int dir, const std::string& name, std::string_view content);

/// True for a temporary name ReplaceFile gives, of any run.
bool IsReplaceTemporary(std::string_view name);

/// Removes the temporaries an interrupted ReplaceFile left at the top of dir; what could not be
/// removed, with the reason, else "".
std::string RemoveStaleReplaceTemporaries(int dir);

/// Called with the temporary's name once the new content stands under it, before it replaces the
/// file; tests stop the process there.
extern void (*ReplaceFileTestHook)(const std::string& temporary);

struct WholeFile
{
    enum class Status { Read, Absent, Failed };
    Status status = Status::Absent;
    std::string text;
    /// "no NAME", or NAME and the reason it could not be read.
    std::string message;
};

/// Reads the whole regular file `name` in dir; a link or anything but a file is not read.
WholeFile ReadWholeFile(int dir, const std::string& name);

} // namespace splitmere
