// Text from outside the program (device strings, paths) made safe to show on
// one line, in a window's label or on a terminal.
#pragma once

#include <string>

namespace zidovizez {

// Whether the code point would break the line, steer a terminal or reorder
// the text around it: C0 and C1 controls, DEL, line and paragraph separators
// and the bidirectional marks, embeddings, overrides and isolates.
bool IsControlCharacter(char32_t point);

// The UTF-8 text with each control character (see above) and each malformed
// byte sequence replaced by U+FFFD, so the replacement shows where it was.
std::string ReplaceControlCharacters(const std::string &utf8);

} // namespace zidovizez
