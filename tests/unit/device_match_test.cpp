/*
 * Checks the text built from a device's two ids, then uses that same text as the needle to look
 * for in interface paths.
 */
#include "device_match.h"

#include <gtest/gtest.h>

using namespace zidovizez;

TEST(DeviceMatch, MatchTextIsLowerCaseHex)
{
    EXPECT_EQ(DeviceMatchText(0x1A2B, 0x00ff), u"vid_1a2b&pid_00ff");
    // 4 characters of vid_, 4 digits, 5 of &pid_ and 4 digits make 17; no terminating NUL is
    // counted.
    EXPECT_EQ(DeviceMatchText(0x1209, 0x5318).size(), 17u);
}

TEST(DeviceMatch, SubstringAndCaseSensitive)
{
    const std::u16string match = DeviceMatchText(0x1A2B, 0x00FF);
    const struct {
        const char16_t *path;
        bool matches;
    } cases[] = {
        {u"\\\\?\\hid#vid_1a2b&pid_00ff#7&1a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
        {u"/dev/hidraw3#vid_1a2b&pid_00ff", true},
        {u"\\\\?\\HID#VID_1A2B&PID_00FF#7", false}, // the ids only in upper case
        {u"/dev/hidraw3#vid_1a2b&pid_00fe", false},
        {u"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PathMatches(c.path, match), c.matches) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
}
