// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/cellescape.h"

namespace splitmere {

namespace {

    // Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not
    // one.
    std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
    {
        // Plain char may be signed; as unsigned values the bytes compare correctly with limits
        // such as 0x80.
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        std::size_t length;
        // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        char32_t minimum;
        char32_t code;
        if (lead < 0x80)
            return 1;
        // The lead's high bits give the length and its low bits start the code point: C3 A9 starts
        // with 3, then (3 << 6) | 0x29 gives 0xE9.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, code = lead & 0x07;
        } else {
            // A continuation byte or a lead from F8 up cannot start a sequence.
            return 0;
        }
        // Must come before the loop, which would otherwise read past the end of a sequence cut
        // short.
        if (i + length > text.size())
            return 0;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
        if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return 0;
        return length;
    }

} // namespace

// Walks the text one sequence at a time. The backslash is escaped too, so that a real tab and a
// backslash followed by the letter t stay different in the output.
std::string EscapeCell(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        default:
            break;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        // Only the one bad byte is consumed, because the next may start a valid sequence: the
        // bytes E2 41 become \xe2A.
        if (length == 0) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes, which is one per code point: a two-byte
// é adds 1.
std::size_t DisplayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (const char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

} // namespace splitmere
