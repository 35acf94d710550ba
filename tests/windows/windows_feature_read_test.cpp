// The Windows back end's feature read against a stand-in device: the count the
// class driver's IOCTL returns decides whether the whole report came.
#include "windows_hid_services.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <hidclass.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <vector>

namespace zidovizez {

void PrintTo(ServiceError error, std::ostream *out) { *out << Describe(error); }

namespace {

// Any handle that is not the invalid one; the stand-in never looks at it.
const FileHandle Device = 0x1234;

// A device with a feature report of ReportLength bytes (ID byte included)
// that answers a read with its first Sent bytes after the ID byte, and the
// IOCTL's byte count as Windows or Wine reports it.
struct StandIn {
    std::size_t ReportLength = 9;
    std::vector<std::uint8_t> Bytes;  // what the device holds after the ID byte
    std::size_t Sent = 8;
    bool Wine = false;
    DWORD Error = 0;  // nonzero: the IOCTL fails with it

    std::vector<std::uint8_t> Asked;  // the buffer as the IOCTL received it
    std::uint32_t Code = 0;

    WindowsFeatureCalls Calls()
    {
        WindowsFeatureCalls calls;
        calls.FeatureReportLength = [this](void *, std::size_t &length) {
            length = ReportLength;
            return ServiceError::None;
        };
        calls.DeviceIoControl = [this](void *, std::uint32_t code, void *, std::uint32_t, void *out,
                                       std::uint32_t outLength, std::uint32_t &returned) {
            Code = code;
            auto *buffer = static_cast<std::uint8_t *>(out);
            Asked.assign(buffer, buffer + outLength);
            if (Error) {
                ::SetLastError(Error);
                return false;
            }
            std::copy_n(Bytes.begin(), std::min(Sent, Bytes.size()), buffer + 1);
            returned = static_cast<std::uint32_t>(Sent + (Wine ? 1 : 0));
            return true;
        };
        calls.CountsUnnumberedReportId = Wine;
        return calls;
    }
};

constexpr std::array<std::uint8_t, 9> Earlier = {0, 50, 2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};

TEST(WindowsFeatureRead, OnlyAWholeAnswerIsTheDevicesReport)
{
    struct Case {
        const char *name;
        std::size_t reportLength;
        std::size_t sent;
        bool wine;
        bool whole;
    };
    const Case cases[] = {
        {"whole, Windows' count", 9, 8, false, true},
        {"whole, Wine's count", 9, 8, true, true},
        {"one byte short, Windows' count", 9, 7, false, false},
        {"one byte short, Wine's count", 9, 7, true, false},
        {"only the pulse width", 9, 1, false, false},
        {"nothing", 9, 0, false, false},
        {"nothing, Wine's count", 9, 0, true, false},
        {"a longer report, sent whole", 16, 15, false, true},
        {"a longer report, our 9 bytes of it", 16, 8, false, true},
        {"a longer report, short of our 9", 16, 7, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandIn device;
        device.ReportLength = c.reportLength;
        device.Sent = c.sent;
        device.Wine = c.wine;
        for (std::size_t i = 1; i < c.reportLength; ++i)
            device.Bytes.push_back(static_cast<std::uint8_t>(0x30 + i));
        auto hid = CreateWindowsHidServices(device.Calls());

        std::array<std::uint8_t, 10> buffer{};
        std::copy(Earlier.begin(), Earlier.end(), buffer.begin());
        buffer[9] = 0x5A;
        EXPECT_EQ(hid->HidD_GetFeature(Device, buffer.data(), 9), c.whole);

        EXPECT_EQ(device.Code, static_cast<std::uint32_t>(IOCTL_HID_GET_FEATURE));
        std::vector<std::uint8_t> asked(c.reportLength, 0);
        EXPECT_EQ(device.Asked, asked) << "the IOCTL gets the report ID and zeros, never the caller's earlier bytes";
        if (c.whole) {
            EXPECT_EQ(buffer[0], 0);
            for (std::size_t i = 1; i < 9; ++i)
                EXPECT_EQ(buffer[i], 0x30 + i) << "byte " << i;
        } else {
            EXPECT_EQ(hid->LastError(), ServiceError::ShortTransfer);
            EXPECT_TRUE(std::equal(Earlier.begin(), Earlier.end(), buffer.begin())) << "a failed read changes nothing";
        }
        EXPECT_EQ(buffer[9], 0x5A) << "nothing written past the caller's 9 bytes";
    }
}

TEST(WindowsFeatureRead, ARefusedOrLostReadFailsWithItsReasonAndChangesNothing)
{
    struct Case {
        DWORD error;
        ServiceError expected;
    };
    for (const Case &c : {Case{ERROR_GEN_FAILURE, ServiceError::DeviceRefused},
                          Case{ERROR_DEVICE_NOT_CONNECTED, ServiceError::NotFound},
                          Case{ERROR_CRC, ServiceError::Io}}) {
        SCOPED_TRACE(c.error);
        StandIn device;
        device.Error = c.error;
        auto hid = CreateWindowsHidServices(device.Calls());
        std::array<std::uint8_t, 9> buffer = Earlier;
        EXPECT_FALSE(hid->HidD_GetFeature(Device, buffer.data(), 9));
        EXPECT_EQ(hid->LastError(), c.expected);
        EXPECT_EQ(buffer, Earlier);
    }
}

} // namespace
} // namespace zidovizez
