// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string_view>

namespace splitmere {

/// The core's bytes (names, paths, texts) as the window shows them: UTF-8, a byte that is not
/// valid UTF-8 as the replacement character.
inline QString FromBytes(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace splitmere
