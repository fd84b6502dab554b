// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/folders.h"

#include <charconv>

namespace splitmere {

std::string FolderLabel(std::int64_t folder)
{
    if (folder == UnallocatedFolder)
        return std::string(UnallocatedLabel);
    if (folder == TooLargeFolder)
        return std::string(FileTooLargeLabel);
    std::string label = "Directory ";
    // 24 bytes are enough for the longest std::int64_t, 20 characters with its sign. to_chars
    // writes no terminator, so the append runs exactly to written.ptr.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, folder);
    label.append(digits, written.ptr);
    return label;
}

} // namespace splitmere
