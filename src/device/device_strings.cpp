/*
 * Converts device strings between a fixed window of UTF-16 units, UTF-32 text and UTF-8, and
 * formats version numbers. Text between the conversions is held as whole code points, so surrogate
 * pairs matter only where a window is read or written. Both directions and the UTF-8 output put
 * U+FFFD in place of a value that is no valid code point, instead of failing. The functions share
 * no state.
 */
#include "device_strings.h"

#include <cstdio>
#include <cstring>

namespace zidovizez {

namespace {
constexpr char32_t Replacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
} // namespace

std::u32string DecodeStringWindow(const void *buffer, std::size_t windowBytes)
{
    // Rounds down, so an odd last byte is ignored: 65 bytes hold 32 units.
    const std::size_t units = windowBytes / sizeof(char16_t);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    auto unitAt = [bytes](std::size_t i) {
        char16_t unit;
        std::memcpy(&unit, bytes + i * sizeof unit, sizeof unit); // the buffer need not be aligned
        return unit;
    };

    std::u32string text;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unitAt(i);
        if (unit == 0)
            break;
        // The bound is tested before the next unit is read, so a high surrogate in the window's
        // last unit counts as unpaired.
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            const char16_t low = unitAt(++i);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            text += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            text += Replacement;
        } else {
            text += unit;
        }
    }
    return text;
}

void EncodeStringWindow(const std::u32string &text, void *buffer, std::size_t windowBytes)
{
    const std::size_t units = windowBytes / sizeof(char16_t);
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    std::size_t used = 0;
    auto put = [&](char16_t unit) { std::memcpy(bytes + used++ * sizeof unit, &unit, sizeof unit); };

    for (char32_t point : text) {
        if (point == 0)
            break;
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            point = Replacement;
        if (point >= 0x10000) {
            // Stops rather than skips, so the result is a true prefix of the text. With one unit
            // left, a pair ends the text and that unit gets the NUL.
            if (used + 2 > units)
                break;
            point -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (point >> 10)));
            put(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            if (used + 1 > units)
                break;
            put(static_cast<char16_t>(point));
        }
    }
    // Bytes after the NUL keep what the buffer held before.
    if (used < units)
        put(0);
}

std::string ToUtf8(const std::u32string &text)
{
    std::string out;
    for (char32_t point : text) {
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            point = Replacement;
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            // U+00E9 becomes C3 A9: the top bits give 3, the low six 0x29.
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

std::u16string AsciiToUtf16(const std::string &ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string VersionText(std::uint16_t version)
{
    char text[8];
    // The low byte is not padded: 0x0110 gives "1.10" and 0x0101 gives "1.1". The longest result,
    // "ff.ff", fits with its NUL.
    std::snprintf(text, sizeof text, "%x.%x", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
    return text;
}

} // namespace zidovizez
