// The Windows back end against the real hid.dll and setupapi.dll: Wine's, when
// the Windows build is tested on Linux. What holds on any machine is tested
// always; what needs a device uses Wine's own virtual HID mouse and is skipped
// where there is none (on Windows itself).
#include "device_strings.h"
#include "hid_services.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zidovizez {

// Failures name the error rather than its bytes.
void PrintTo(ServiceError error, std::ostream *out) { *out << Describe(error); }

namespace {

// Wine's virtual mouse: a HID device with strings and no feature report.
constexpr char16_t WineMouseMatch[] = u"vid_845e&pid_0001";

bool SameGuid(const Guid &a, const Guid &b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string Utf8(const std::u16string &text)
{
    return ToUtf8(DecodeStringWindow(text.data(), text.size() * sizeof(char16_t)));
}

class WindowsHidServicesTest : public ::testing::Test {
protected:
    // Every HID interface's path, found with the calls and arguments the
    // scan uses; each detail record checked on the way.
    std::vector<std::u16string> InterfacePaths()
    {
        std::vector<std::u16string> paths;
        Guid hidGuid;
        Hid->HidD_GetHidGuid(hidGuid);
        DeviceInfoSetHandle set = Hid->SetupDiGetClassDevsW(hidGuid, DigcfPresent | DigcfDeviceInterface);
        EXPECT_NE(set, nullptr);
        SpDeviceInterfaceData data;
        data.cbSize = sizeof data;
        std::uint32_t index = 0;
        for (; Hid->SetupDiEnumDeviceInterfaces(set, hidGuid, index, data); ++index) {
            SCOPED_TRACE(index);
            std::uint32_t length = 0;
            Hid->SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &length);
            EXPECT_GT(length, DetailDataFixedSize);

            std::vector<std::uint8_t> record(length + sizeof(char16_t), 0xAA);
            auto *detail = reinterpret_cast<SpDeviceInterfaceDetailData *>(record.data());
            detail->cbSize = DetailDataFixedSize;
            EXPECT_FALSE(Hid->SetupDiGetDeviceInterfaceDetailW(set, data, detail, length - 2, nullptr))
                << "a record too short for the path must not be filled";
            detail->cbSize = DetailDataFixedSize;
            if (!Hid->SetupDiGetDeviceInterfaceDetailW(set, data, detail, length, nullptr)) {
                ADD_FAILURE() << "detail record not fetched: " << Describe(Hid->LastError());
                continue;
            }
            const std::u16string path(detail->DevicePath);
            EXPECT_EQ(offsetof(SpDeviceInterfaceDetailData, DevicePath) + (path.size() + 1) * sizeof(char16_t), length)
                << "the path and its NUL fill the record the size query asked for";
            EXPECT_EQ(path.rfind(u"\\\\?\\", 0), 0u) << Utf8(path);
            paths.push_back(path);
        }
        EXPECT_EQ(Hid->LastError(), ServiceError::NotFound) << "the walk ends past the last interface";
        EXPECT_TRUE(Hid->SetupDiDestroyDeviceInfoList(set));
        return paths;
    }

    // Opens Wine's virtual mouse as the scan opens a matching interface.
    FileHandle OpenWineMouse()
    {
        for (const std::u16string &path : InterfacePaths()) {
            if (path.find(WineMouseMatch) != std::u16string::npos)
                return Hid->CreateFileW(path.c_str(), GenericRead | GenericWrite,
                                        FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal);
        }
        return InvalidHandleValue;
    }

    std::unique_ptr<HidServices> Hid = CreatePlatformServices();
};

TEST_F(WindowsHidServicesTest, ScanFindsTheHidClassAndWalksEveryInterface)
{
    Guid hidGuid;
    Hid->HidD_GetHidGuid(hidGuid);
    EXPECT_TRUE(SameGuid(hidGuid, HidInterfaceClass));
    InterfacePaths();
}

TEST_F(WindowsHidServicesTest, OpeningAPathThatIsNotThereFails)
{
    const FileHandle handle =
        Hid->CreateFileW(u"\\\\?\\hid#vid_1209&pid_5318#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                         GenericRead | GenericWrite, FileShareRead | FileShareWrite, OpenExisting,
                         FileAttributeNormal);
    EXPECT_EQ(handle, InvalidHandleValue);
    EXPECT_EQ(Hid->LastError(), ServiceError::NotFound);
}

// The invalid-handle value is also Windows' handle for the current process,
// which CloseHandle would accept; every call must refuse it untouched.
TEST_F(WindowsHidServicesTest, CallsOnTheInvalidHandleFailAndChangeNothing)
{
    using Call = std::function<bool(HidServices &, void *, std::uint32_t)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"CloseHandle", [](HidServices &hid, void *, std::uint32_t) { return hid.CloseHandle(InvalidHandleValue); }},
        {"HidD_GetAttributes",
         [](HidServices &hid, void *buffer, std::uint32_t) {
             return hid.HidD_GetAttributes(InvalidHandleValue, *static_cast<HidAttributes *>(buffer));
         }},
        {"HidD_GetSerialNumberString",
         [](HidServices &hid, void *buffer, std::uint32_t length) {
             return hid.HidD_GetSerialNumberString(InvalidHandleValue, buffer, length);
         }},
        {"HidD_GetManufacturerString",
         [](HidServices &hid, void *buffer, std::uint32_t length) {
             return hid.HidD_GetManufacturerString(InvalidHandleValue, buffer, length);
         }},
        {"HidD_GetProductString",
         [](HidServices &hid, void *buffer, std::uint32_t length) {
             return hid.HidD_GetProductString(InvalidHandleValue, buffer, length);
         }},
        {"HidD_GetFeature",
         [](HidServices &hid, void *buffer, std::uint32_t) { return hid.HidD_GetFeature(InvalidHandleValue, buffer, 9); }},
        {"HidD_SetFeature",
         [](HidServices &hid, void *buffer, std::uint32_t) { return hid.HidD_SetFeature(InvalidHandleValue, buffer, 9); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        std::array<std::uint8_t, 64> buffer;
        buffer.fill(0x5A);
        const auto before = buffer;
        EXPECT_FALSE(call(*Hid, buffer.data(), static_cast<std::uint32_t>(buffer.size())));
        EXPECT_EQ(Hid->LastError(), ServiceError::InvalidHandle);
        EXPECT_EQ(buffer, before);
    }
}

TEST_F(WindowsHidServicesTest, DeviceStringsAreCutToTheWindowNotRefused)
{
    const FileHandle mouse = OpenWineMouse();
    if (mouse == InvalidHandleValue)
        GTEST_SKIP() << "no Wine virtual mouse here";

    std::array<std::uint8_t, 128> buffer{};
    ASSERT_TRUE(Hid->HidD_GetManufacturerString(mouse, buffer.data(), 64));
    EXPECT_EQ(ToUtf8(DecodeStringWindow(buffer.data(), 64)), "The Wine Project");

    // hid.dll itself refuses a buffer shorter than the string.
    buffer.fill(0x5A);
    ASSERT_TRUE(Hid->HidD_GetManufacturerString(mouse, buffer.data(), 8)) << Describe(Hid->LastError());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.data()), 4), u"The ") << "no NUL when cut";
    EXPECT_EQ(buffer[8], 0x5A) << "nothing written past the window";

    EXPECT_TRUE(Hid->CloseHandle(mouse));
}

// hid.dll wants a buffer of the device's own feature report length; a device
// whose report is shorter than ours cannot carry it and must not be half-read.
TEST_F(WindowsHidServicesTest, FeatureReportsFailOnADeviceWithAShorterReport)
{
    const FileHandle mouse = OpenWineMouse();
    if (mouse == InvalidHandleValue)
        GTEST_SKIP() << "no Wine virtual mouse here";

    std::array<std::uint8_t, 9> report = {0, 50, 2, 1, 2, 3, 4, 5, 6};
    const auto before = report;
    EXPECT_FALSE(Hid->HidD_GetFeature(mouse, report.data(), 9));
    EXPECT_EQ(Hid->LastError(), ServiceError::ShortTransfer);
    EXPECT_EQ(report, before);
    EXPECT_FALSE(Hid->HidD_SetFeature(mouse, report.data(), 9));
    EXPECT_EQ(Hid->LastError(), ServiceError::ShortTransfer);
    EXPECT_TRUE(Hid->CloseHandle(mouse));
}

} // namespace
} // namespace zidovizez
