// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smallest tree with hard links inside one group and across two (header-only).

#include "support/files.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <unistd.h>

namespace splitmere::test {

/// dir/src with a/x and a/x2 naming one file of 400,000 bytes, b/y and c/y one of 300,000, and
/// c/z of 100,000 with one name.
inline std::string LinkedSource(const TempDir& dir)
{
    const std::string src = dir / "src";
    for (const char* folder : { "/a", "/b", "/c" })
        MakeDirs(src + folder);
    WriteFile(src + "/a/x", std::string(400000, 'x'));
    WriteFile(src + "/b/y", std::string(300000, 'y'));
    WriteFile(src + "/c/z", std::string(100000, 'z'));
    for (const auto& [from, to] : { std::pair { "/a/x", "/a/x2" }, { "/b/y", "/c/y" } })
        if (::link((src + from).c_str(), (src + to).c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "link " + src + to);
    return src;
}

} // namespace splitmere::test
