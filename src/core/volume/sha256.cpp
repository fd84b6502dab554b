// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/volume/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace splitmere {

namespace {

    // Fetched once: OpenSSL 3 looks the implementation up on every init otherwise, which costs
    // more than hashing a small file.
    const EVP_MD* Algorithm()
    {
        // Initialised once even when several threads arrive together, and kept until the process
        // ends. A failed fetch is kept as well: later calls throw again without a new try.
        static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!algorithm)
            throw std::runtime_error("OpenSSL offers no SHA-256");
        return algorithm;
    }

    void Start(EVP_MD_CTX* context)
    {
        // Initialising also resets a used context, so this serves both a new object and one just
        // finished.
        if (EVP_DigestInit_ex(context, Algorithm(), nullptr) != 1)
            throw std::runtime_error("OpenSSL could not start a SHA-256");
    }

} // namespace

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    Start(m_context);
}

// Freeing null does nothing, which is what a moved-from object holds.
Sha256::~Sha256() { EVP_MD_CTX_free(m_context); }

// The source is left without a context and cannot be fed until another object is assigned to it.
Sha256::Sha256(Sha256&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr))
{
}

Sha256& Sha256::operator=(Sha256&& other) noexcept
{
    // The swap hands the old context to other, whose destructor frees it; assigning to itself
    // changes nothing.
    std::swap(m_context, other.m_context);
    return *this;
}

void Sha256::update(const void* data, std::size_t size)
{
    // Cannot fail for a plain digest once started.
    EVP_DigestUpdate(m_context, data, size);
}

void Sha256::updateZeros(std::int64_t count)
{
    // One shared block of zeros serves all calls: a count of 150000 is fed as 65536, 65536 and
    // 18928. Zero or less feeds nothing.
    static const std::array<std::uint8_t, 64 * 1024> zeros {};
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, zeros.size()));
        update(zeros.data(), n);
        count -= static_cast<std::int64_t>(n);
    }
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest {};
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &size);
    // A finalised context takes no more data until it is initialised again.
    Start(m_context);
    return digest;
}

std::string HexOf(const Sha256Digest& digest)
{
    std::string hex;
    hex.reserve(digest.size() * 2);
    AppendHex(hex, digest);
    return hex;
}

void AppendHex(std::string& text, const Sha256Digest& digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (std::uint8_t byte : digest) {
        // High half first: 0x3a gives "3", then "a".
        text += Digits[byte >> 4];
        text += Digits[byte & 0xf];
    }
}

std::optional<Sha256Digest> DigestFromHex(std::string_view hex)
{
    // Checked first, because the loop reads up to index 2 * 31 + 1 = 63.
    if (hex.size() != 64)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Sha256Digest digest {};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(hex[2 * i]), low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "a7" becomes 10 << 4 | 7 = 167.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

} // namespace splitmere
