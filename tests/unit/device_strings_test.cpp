#include "device_strings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace zidovizez;

namespace {
// A 128-byte buffer like the one the window keeps, with marks past the window.
struct Buffer {
    std::array<char16_t, 64> units{};
    Buffer(const std::u16string &text)
    {
        units.fill(u'X');
        std::memcpy(units.data(), text.data(), std::min<std::size_t>(text.size(), 64) * sizeof(char16_t));
    }
};
} // namespace

TEST(DecodeStringWindow, StopsAtTheFirstNul)
{
    Buffer buffer(std::u16string(u"Model 5318\0junk", 15));
    EXPECT_EQ(DecodeStringWindow(buffer.units.data(), 64), U"Model 5318");
}

TEST(DecodeStringWindow, TakesAFullWindowWithoutNulAndNothingBeyond)
{
    const std::u16string full(32, u'A');
    Buffer buffer(full); // units 32.. hold 'X'
    EXPECT_EQ(DecodeStringWindow(buffer.units.data(), 64), std::u32string(32, U'A'));
}

TEST(DecodeStringWindow, InvalidUtf16BecomesReplacementCharacters)
{
    const struct {
        std::u16string units;
        std::u32string text;
    } cases[] = {
        {u"a\xD800" u"b", U"a\uFFFDb"},            // lone high surrogate
        {u"a\xDC00", U"a\uFFFD"},                  // lone low surrogate
        {u"\xD83D\xDE00", U"\U0001F600"},          // a proper pair
        {std::u16string(31, u'a') + u"\xD83D", std::u32string(31, U'a') + U"\uFFFD"}, // pair cut by the window
    };
    for (const auto &c : cases) {
        Buffer buffer(c.units);
        if (c.units.size() < 32)
            buffer.units[c.units.size()] = 0;
        else
            buffer.units[32] = u'\xDE00'; // the pair's second half lies past the window
        EXPECT_EQ(DecodeStringWindow(buffer.units.data(), 64), c.text);
    }
}

TEST(EncodeStringWindow, TerminatesOnlyWhenShorterAndNeverSplitsAPair)
{
    const struct {
        std::u32string text;
        std::u16string units; // what the 64-byte window holds, up to and including a NUL if any
    } cases[] = {
        {U"abc", std::u16string(u"abc\0", 4)},
        {std::u32string(32, U'a'), std::u16string(32, u'a')},
        {std::u32string(40, U'a'), std::u16string(32, u'a')},
        {std::u32string(31, U'a') + U"\U0001F600", std::u16string(31, u'a') + std::u16string(1, u'\0')},
        {std::u32string(30, U'a') + U"\U0001F600", std::u16string(30, u'a') + u"\xD83D\xDE00"},
        {U"a\xD800", std::u16string(u"a\xFFFD\0", 3)}, // not a code point UTF-16 can carry
    };
    for (const auto &c : cases) {
        std::array<char16_t, 64> window;
        window.fill(u'X');
        EncodeStringWindow(c.text, window.data(), 64);
        EXPECT_EQ(std::u16string(window.data(), c.units.size()), c.units);
        EXPECT_EQ(window[32], u'X') << "wrote past the window";
    }
}

TEST(ToUtf8, EncodesEveryRange)
{
    EXPECT_EQ(ToUtf8(U"A\u00e9\u20ac\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUtf8(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
}
