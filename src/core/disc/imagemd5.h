// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace splitmere {

/// Whether libisofs' MD5 records are computed by OpenSSL's MD5 in this process (its calls
/// iso_md5_start, _compute, _clone and _end are defined here in place of its own); false when
/// OpenSSL offers no MD5 and libisofs' own compute them.
bool ImageMd5IsOpenSsl();

} // namespace splitmere
