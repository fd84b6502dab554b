// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// OpenSSL's EVP_MD_CTX, kept out of the header.
struct evp_md_ctx_st;

namespace splitmere {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// A streaming SHA-256 (OpenSSL's, so the CPU's SHA instructions are used where present): fed the
/// bytes of one file as they pass, finished once, then ready for the next file.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    /// Feeds count zero bytes: a hole of a sparse file, which reads back as zeros.
    void updateZeros(std::int64_t count);
    /// The digest of everything fed since the last finish; starts afresh.
    Sha256Digest finish();

private:
    ::evp_md_ctx_st* m_context = nullptr;
};

/// 64 lower-case hex digits, as sha256sum prints them.
std::string HexOf(const Sha256Digest& digest);
/// The same digits appended, for texts of many digests.
void AppendHex(std::string& text, const Sha256Digest& digest);
/// Accepts either case, exactly 64 digits.
std::optional<Sha256Digest> DigestFromHex(std::string_view hex);

} // namespace splitmere
