/*
 * Rewrites UTF-8 text from outside so that it shows on one line. ReplaceControlCharacters walks
 * the bytes, DecodeAt checks and measures the sequence at each position, and IsControlCharacter
 * judges the decoded point. Accepted sequences are copied byte for byte, so ordinary text comes
 * out unchanged.
 */
#include "display_text.h"

#include <cstddef>

namespace zidovizez {

namespace {
constexpr char Replacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// The code point of the well-formed UTF-8 sequence at text[i] and its length,
// or a length of 0.
std::size_t DecodeAt(const std::string &text, std::size_t i, char32_t &point)
{
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms, and leads above F4 only points past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this also keeps the loop below
    // within the string.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Six bits per byte: E2 80 AE grows from 0x2 to 0x80 to 0x202E.
        point = point << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}
} // namespace

bool IsControlCharacter(char32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E ||
           point == 0x200F || (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

std::string ReplaceControlCharacters(const std::string &utf8)
{
    std::string shown;
    shown.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t point = 0;
        const std::size_t length = DecodeAt(utf8, i, point);
        if (length == 0) {
            shown += Replacement;
            // Moves one byte only, so good text after a bad byte survives: C3 41 gives U+FFFD,
            // then "A".
            ++i;
        } else if (IsControlCharacter(point)) {
            shown += Replacement;
            i += length;
        } else {
            shown.append(utf8, i, length);
            i += length;
        }
    }
    return shown;
}

} // namespace zidovizez
