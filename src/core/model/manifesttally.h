// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

namespace splitmere {

/// What the files directly inside one folder add to its numbered folder's manifest, gathered name
/// by name as a survey meets them, so a plan can count the manifest without keeping every name.
struct ManifestFolderTally
{
    std::int64_t files = 0;
    std::int64_t escapedNameBytes = 0;
    std::int64_t namesNeedingEscape = 0;

    void addFile(std::string_view name);
};

} // namespace splitmere
