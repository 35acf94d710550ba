/*
 * Exercises the Linux back end's conversions with no device attached: ids and node to interface
 * path and back, wide strings to a 64-byte UTF-16 window, errno to ServiceError. The last test
 * alone goes through the platform services, and it needs a node that does not exist. The locale
 * test reads state shared with the whole process, so it also checks that the locale comes back
 * unchanged.
 */
#include "device_match.h"
#include "device_strings.h"
#include "linux/hid_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace zidovizez;

namespace {

// What the back end does with a string the kernel hands it.
std::wstring AsTheBackEndConverts(const char *utf8)
{
    // Zero-filled and one longer than the limit of 63, so a string that fills the limit still ends
    // in a NUL.
    wchar_t wide[64] = {};
    if (std::mbstowcs(wide, utf8, 63) == static_cast<std::size_t>(-1))
        return L"(not converted)";
    return wide;
}

} // namespace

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
    // In order: the right ids on another node, no number, text after the number that is not a '#'
    // suffix, another device node, nothing.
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
    // Five units: Z, é, the two halves of the pair, and the NUL.
    EXPECT_EQ(std::u16string(window.data(), 5), std::u16string(u"Z\u00e9\xD83D\xDE00\0", 5));

    window.fill(u'X');
    // 31 units leave room for one more in the 32-unit window and the pair needs two, so it is
    // dropped whole and a NUL takes the last unit.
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

// As every program starts: the "C" locale, where mbstowcs takes ASCII only.
TEST(LinuxBackEnd, StringsConvertInEveryLanguageWhateverTheProcessLocale)
{
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const char *text = "Mod\xC3\xA8le \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x9B"; // Modèle 日本 🎛
    ASSERT_EQ(AsTheBackEndConverts(text), L"(not converted)") << "the fault this guards against";
    {
        // The inner braces matter: the conversion works only while this object lives, and the
        // checks below need it destroyed.
        Utf8Strings utf8;
        EXPECT_EQ(AsTheBackEndConverts(text), L"Mod\u00E8le \u65E5\u672C \U0001F39B");
    }
    EXPECT_EQ(AsTheBackEndConverts(text), L"(not converted)") << "the thread's locale must come back";
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the process's locale is the application's";
}

TEST(LinuxBackEnd, ANodeThatIsNotThereDoesNotOpen)
{
    const std::string gone = "/dev/hidraw4093";
    struct stat st;
    ASSERT_NE(stat(gone.c_str(), &st), 0);
    auto hid = CreatePlatformServices();
    EXPECT_EQ(hid->CreateFileW((AsciiToUtf16(gone) + u"#vid_1209&pid_5318").c_str(), GenericRead | GenericWrite,
                               FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal),
              InvalidHandleValue);
    EXPECT_EQ(hid->LastError(), ServiceError::NotFound) << Describe(hid->LastError());
}
