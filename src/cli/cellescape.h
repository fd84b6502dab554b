// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/text/cellescape.h"

namespace splitmere::cli {

using splitmere::DisplayWidth;
using splitmere::EscapeCell;

} // namespace splitmere::cli
