// Device strings as the HID services hand them over: UTF-16 code units in a
// fixed window of bytes, NUL-terminated only when shorter than the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zidovizez {

// The text in the first windowBytes bytes of buffer, up to the first NUL code
// unit. Nothing past the window is read. Unpaired surrogates become U+FFFD.
std::u32string DecodeStringWindow(const void *buffer, std::size_t windowBytes);

// Writes text as UTF-16 into a window of windowBytes bytes: as many whole code
// points as fit (a surrogate pair is never split), then a NUL if room is left.
// Code points that UTF-16 cannot carry become U+FFFD.
void EncodeStringWindow(const std::u32string &text, void *buffer, std::size_t windowBytes);

std::string ToUtf8(const std::u32string &text);
std::u16string ToUtf16(const std::string &ascii);

} // namespace zidovizez
