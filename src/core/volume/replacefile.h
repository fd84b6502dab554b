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

/// Writes content under a temporary name in dir (".splitmere-" and a random part, the copy's own
/// kind of leftover), flushes it to the device, renames it over `name` and flushes the folder:
/// afterwards `name` holds either the old file or the whole new one, never a part.
WriteOutcome ReplaceFile(int dir, const std::string& name, std::string_view content);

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
