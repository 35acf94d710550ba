#include "device_match.h"
#include "device_strings.h"
#include "linux_hid_services.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

using namespace zidovizez;

TEST(LinuxBackEnd, InterfacePathCarriesTheIdsTheMatchLooksFor)
{
    const std::u16string path = LinuxInterfacePath("/dev/hidraw3", 0x1209, 0x5318);
    EXPECT_EQ(path, u"/dev/hidraw3#vid_1209&pid_5318");
    EXPECT_TRUE(PathMatches(path.c_str(), DeviceMatchText(0x1209, 0x5318)));
    EXPECT_FALSE(PathMatches(path.c_str(), DeviceMatchText(0x1209, 0x5319)));
    EXPECT_EQ(LinuxNodeOfPath(path), "/dev/hidraw3");
}

TEST(LinuxBackEnd, OpensNothingButHidrawNodes)
{
    for (const char16_t *path : {u"/etc/passwd#vid_1209&pid_5318", u"/dev/hidraw", u"/dev/hidraw1/../../etc/shadow",
                                 u"/dev/sda#vid_1209&pid_5318", u""})
        EXPECT_EQ(LinuxNodeOfPath(path), "");
    EXPECT_EQ(LinuxNodeOfPath(u"/dev/hidraw12"), "/dev/hidraw12");
}

TEST(LinuxBackEnd, WideStringsBecomeUtf16CutToTheWindow)
{
    std::array<char16_t, 64> window;
    window.fill(u'X');
    WideToStringWindow(L"Z\u00e9\U0001F600", window.data(), 64);
    EXPECT_EQ(std::u16string(window.data(), 5), std::u16string(u"Z\u00e9\xD83D\xDE00\0", 5));

    window.fill(u'X');
    const std::wstring longName(31, L'n');
    WideToStringWindow((longName + L"\U0001F600").c_str(), window.data(), 64);
    EXPECT_EQ(DecodeStringWindow(window.data(), 64), std::u32string(31, U'n')); // the pair did not fit
    EXPECT_EQ(window[32], u'X');
}

TEST(LinuxBackEnd, ErrnoMapsToWhatAUserCanActOn)
{
    EXPECT_EQ(ServiceErrorOfErrno(EACCES), ServiceError::AccessDenied);
    EXPECT_EQ(ServiceErrorOfErrno(EPERM), ServiceError::AccessDenied);
    EXPECT_EQ(ServiceErrorOfErrno(ENOENT), ServiceError::NotFound);
    EXPECT_EQ(ServiceErrorOfErrno(ENODEV), ServiceError::NotFound);
    EXPECT_EQ(ServiceErrorOfErrno(EPIPE), ServiceError::DeviceRefused); // a stalled report is the device's answer
    EXPECT_EQ(ServiceErrorOfErrno(EIO), ServiceError::Io);
}
