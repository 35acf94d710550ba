// Device strings as the HID services hand them over: UTF-16 code units in a
// fixed window of bytes, NUL-terminated only when shorter than the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zidovizez {

// Each string query gets only the first 64 bytes of the caller's buffer: 32
// UTF-16 code units.
constexpr std::uint32_t StringWindowSize = 64;

// The text in the first windowBytes bytes of buffer, up to the first NUL code
// unit. Nothing past the window is read. Unpaired surrogates become U+FFFD.
std::u32string DecodeStringWindow(const void *buffer, std::size_t windowBytes);

// Writes text as UTF-16 into a window of windowBytes bytes: as many whole code
// points as fit (a surrogate pair is never split), then a NUL if room is left.
// Code points that UTF-16 cannot carry become U+FFFD.
void EncodeStringWindow(const std::u32string &text, void *buffer, std::size_t windowBytes);

std::string ToUtf8(const std::u32string &text);
// Each byte one code unit: for ASCII text (node names, ids), not for UTF-8.
std::u16string AsciiToUtf16(const std::string &ascii);

// A device's version number as the program shows it: the high and the low
// byte in lower-case hexadecimal, "1.1", "1a.f".
std::string VersionText(std::uint16_t version);

} // namespace zidovizez
