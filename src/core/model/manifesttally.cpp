// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/manifesttally.h"

#include "core/model/nameescape.h"

namespace splitmere {

void ManifestFolderTally::addFile(std::string_view name)
{
    ++files;
    // Bytes count each escape, the next figure counts names: "a", newline, "b" adds 4 bytes and
    // one name.
    escapedNameBytes += static_cast<std::int64_t>(EscapedNameSize(name));
    if (NameNeedsEscape(name))
        ++namesNeedingEscape;
}

} // namespace splitmere
