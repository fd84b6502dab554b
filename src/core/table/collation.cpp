// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/table/collation.h"

#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace splitmere {

namespace {

    // "en_US.UTF-8@euro" -> "en_US"; C, POSIX and empty names -> ICU's root collation.
    std::string IcuLocaleName(std::string_view localeName)
    {
        std::string name(localeName.substr(0, localeName.find_first_of(".@")));
        std::replace(name.begin(), name.end(), '-', '_');
        if (name.empty() || name == "C" || name == "POSIX")
            return "root";
        return name;
    }

    void Check(UErrorCode status, const char* what)
    {
        if (U_FAILURE(status))
            throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
    }

    // Texts become UTF-16 for ICU with every byte that is not UTF-8 read as U+FFFD.
    const std::vector<UChar>& Decoded(
        std::string_view text, std::vector<UChar>& buffer, int32_t& length)
    {
        // UTF-16 never needs more units than UTF-8 has bytes, and each bad byte becomes one U+FFFD.
        if (buffer.size() < text.size() + 1)
            buffer.resize(text.size() + 1);
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length,
            text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
        Check(status, "cannot decode a text for sorting");
        return buffer;
    }

    class IcuCollator final : public Collator
    {
    public:
        explicit IcuCollator(const std::string& locale)
        {
            UErrorCode status = U_ZERO_ERROR;
            m_collator = ucol_open(locale.c_str(), &status);
            if (U_FAILURE(status)) {
                status = U_ZERO_ERROR;
                m_collator = ucol_open("root", &status);
            }
            Check(status, "cannot open a collator");
            // Secondary strength ignores letter case; punctuation and spaces keep their own weight
            // so texts compare character by character, and digits compare as text (10 before 2).
            ucol_setStrength(m_collator, UCOL_SECONDARY);
            ucol_setAttribute(m_collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
            ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
            ucol_setAttribute(m_collator, UCOL_CASE_LEVEL, UCOL_OFF, &status);
            if (U_FAILURE(status)) {
                ucol_close(m_collator);
                Check(status, "cannot set up a collator");
            }
            m_asciiRanks = asciiRanks();
        }
        ~IcuCollator() override { ucol_close(m_collator); }
        IcuCollator(const IcuCollator&) = delete;
        IcuCollator& operator=(const IcuCollator&) = delete;

        // ICU's key (which ends in its only zero byte) followed by the raw bytes, so texts that
        // collate equal, or that differ only in bytes that are not UTF-8, still get one fixed
        // order.
        std::string sortKey(std::string_view text) const override
        {
            std::string key;
            appendIcuKey(text, key);
            key.append(text);
            return key;
        }

        int appendSortKey(std::string_view text, std::string& out) const override
        {
            if (m_asciiRanks && appendAsciiKey(text, out))
                return 1;
            appendIcuKey(text, out);
            return 0;
        }

        int compare(std::string_view a, std::string_view b) const override
        {
            thread_local std::vector<UChar> first, second;
            int32_t firstLength = 0, secondLength = 0;
            Decoded(a, first, firstLength);
            Decoded(b, second, secondLength);
            const UCollationResult order
                = ucol_strcoll(m_collator, first.data(), firstLength, second.data(), secondLength);
            if (order != UCOL_EQUAL)
                return order == UCOL_LESS ? -1 : 1;
            const int raw = a.compare(b);
            return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
        }

    private:
        void appendIcuKey(std::string_view text, std::string& out) const
        {
            thread_local std::vector<UChar> utf16;
            int32_t length = 0;
            Decoded(text, utf16, length);
            const std::size_t start = out.size();
            std::size_t room = 3 * text.size() + 16;
            for (;;) {
                out.resize(start + room);
                const int32_t needed = ucol_getSortKey(m_collator, utf16.data(), length,
                    reinterpret_cast<uint8_t*>(out.data() + start), static_cast<int32_t>(room));
                if (needed <= 0)
                    throw std::runtime_error("cannot make a sort key");
                // needed counts ICU's terminating zero, which stays in the key.
                if (static_cast<std::size_t>(needed) <= room) {
                    out.resize(start + static_cast<std::size_t>(needed));
                    break;
                }
                room = static_cast<std::size_t>(needed);
            }
        }

        // ICU takes about a microsecond per table row's text here, most of the time of sorting a
        // million rows. For ASCII texts in a collation where every ASCII character is ignored or is
        // one collation element, all of one secondary weight, with no contraction or prefix made
        // only of ASCII, the collation order is the order of the characters' primary weights,
        // character by character: one table lookup per byte gives an equivalent key.
        bool appendAsciiKey(std::string_view text, std::string& out) const
        {
            const std::size_t start = out.size();
            for (const char c : text) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte == 0 || byte >= 0x80) {
                    out.resize(start);
                    return false;
                }
                if (const unsigned char rank = (*m_asciiRanks)[byte])
                    out += static_cast<char>(rank);
            }
            return true;
        }

        // The rank (from 1) of each ASCII character's primary weight, 0 for characters ICU ignores;
        // none when the collation does not meet the conditions above.
        std::optional<std::array<unsigned char, 128>> asciiRanks() const
        {
            UErrorCode status = U_ZERO_ERROR;
            if (ucol_getAttribute(m_collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF
                || U_FAILURE(status))
                return std::nullopt;
            USet* contractions = uset_openEmpty();
            USet* expansions = uset_openEmpty();
            ucol_getContractionsAndExpansions(m_collator, contractions, expansions, true, &status);
            bool simple = U_SUCCESS(status);
            for (UChar32 c = 1; simple && c < 0x80; ++c)
                simple = !uset_contains(expansions, c);
            const int32_t items = simple ? uset_getItemCount(contractions) : 0;
            UChar text[64];
            for (int32_t i = 0; simple && i < items; ++i) {
                UChar32 first, last;
                const int32_t length
                    = uset_getItem(contractions, i, &first, &last, text, 64, &status);
                if (U_FAILURE(status) || length > 64) {
                    simple = false;
                    break;
                }
                simple = length <= 0
                    || std::any_of(text, text + length, [](UChar u) { return u >= 0x80; });
            }
            uset_close(contractions);
            uset_close(expansions);
            if (!simple)
                return std::nullopt;

            std::array<std::string, 128> primaries;
            std::string secondary;
            for (UChar c = 1; c < 0x80; ++c) {
                uint8_t key[64];
                const int32_t length = ucol_getSortKey(m_collator, &c, 1, key, sizeof key);
                const std::string_view bytes(reinterpret_cast<const char*>(key),
                    static_cast<std::size_t>(std::max(length, 0)));
                const std::size_t levelBreak = bytes.find('\x01');
                if (length <= 0 || length > static_cast<int32_t>(sizeof key)
                    || levelBreak == std::string_view::npos)
                    return std::nullopt;
                primaries[c] = std::string(bytes.substr(0, levelBreak));
                const std::string_view secondaryPart = bytes.substr(levelBreak + 1);
                if (primaries[c].empty()) {
                    if (secondaryPart != std::string_view("\0", 1))
                        return std::nullopt; // a secondary-only character
                } else if (secondary.empty()) {
                    secondary = secondaryPart;
                } else if (secondary != secondaryPart) {
                    return std::nullopt;
                }
            }
            std::vector<std::string> distinct;
            for (UChar c = 1; c < 0x80; ++c) {
                if (!primaries[c].empty())
                    distinct.push_back(primaries[c]);
            }
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            std::array<unsigned char, 128> ranks {};
            for (UChar c = 1; c < 0x80; ++c) {
                if (!primaries[c].empty())
                    ranks[c] = static_cast<unsigned char>(1
                        + (std::lower_bound(distinct.begin(), distinct.end(), primaries[c])
                            - distinct.begin()));
            }
            return ranks;
        }

        UCollator* m_collator = nullptr;
        std::optional<std::array<unsigned char, 128>> m_asciiRanks;
    };

} // namespace

std::unique_ptr<Collator> MakeCollator(std::string_view localeName)
{
    try {
        return std::make_unique<IcuCollator>(IcuLocaleName(localeName));
    } catch (const std::runtime_error&) {
        return nullptr; // not even the root collation opens: ICU's data is missing
    }
}

} // namespace splitmere
