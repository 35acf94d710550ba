/*
 * Feeds UTF-8 strings to ReplaceControlCharacters and compares the results byte for byte:
 * characters that could break a line, drive a terminal or reorder text must come back as U+FFFD,
 * while ordinary text in several scripts stays as it was.
 */
#include "display_text.h"

#include <gtest/gtest.h>

using namespace zidovizez;

namespace {
const std::string R = "\xEF\xBF\xBD"; // U+FFFD
}

TEST(ReplaceControlCharacters, KeepsTextOnOneLineAndInItsOrder)
{
    // In the malformed row FF, C0, AF, ED, A0, 80, E2 and 82 are 8 bytes and give 8 marks; the
    // encoded surrogate ED A0 80 counts as three.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Model 5318", "Model 5318"},
        {"Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x9B", "Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x9B"},
        {"two\nlines\r", "two" + R + "lines" + R},
        {"tab\there", "tab" + R + "here"},
        {"\x1b]0;owned\x07", R + "]0;owned" + R},
        {"del\x7f", "del" + R},
        {"c1\xC2\x85\xC2\x9B", "c1" + R + R},                     // NEL, CSI
        {"\xE2\x80\xAE" "evil\xE2\x80\xAC", R + "evil" + R},         // right-to-left override, pop
        {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", R + "x" + R + R + R}, // isolate, RLM, ALM
        {"para\xE2\x80\xA8" "sep\xE2\x80\xA9", "para" + R + "sep" + R},
        {"\xC2\xA0" "nbsp", "\xC2\xA0" "nbsp"},                         // just past the C1 block
        {"bad\xFF\xC0\xAF\xED\xA0\x80\xE2\x82", "bad" + R + R + R + R + R + R + R + R}, // malformed bytes each
        {std::string("nul\0x", 5), "nul" + R + "x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplaceControlCharacters(c.text), c.shown) << c.text;
}
