// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

namespace splitmere::bench {

/// A whole number from the environment, for a benchmark's scale; fallback when unset or empty.
inline long EnvNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

} // namespace splitmere::bench
