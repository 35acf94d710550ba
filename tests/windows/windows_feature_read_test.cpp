// The Windows back end's feature read against a stand-in device: the count the
// class driver's IOCTL returns decides whether the whole report came.
#include "windows/hid_services.h"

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
#include <functional>
#include <string>
#include <ostream>
#include <vector>

namespace zidovizez {

void PrintTo(ServiceError error, std::ostream *out) { *out << Describe(error); }

namespace {

// Any handle that is not the invalid one; the stand-in never looks at it.
const FileHandle Device = 0x1234;

// The NTSTATUS a cancelled request ends with (ntstatus.h is not ours to need).
constexpr ULONG_PTR StatusCancelled = 0xC0000120;

// How a stand-in device answers a request.
enum class Answer {
    AtOnce,        // the request ends inside DeviceIoControl
    WhilePending,  // DeviceIoControl says "pending"; the answer comes before the deadline
    Never,         // nothing until the request is cancelled
    AsItIsCancelled, // the answer comes, but only after the deadline passed
    NotEvenCancelled, // its driver keeps the request, cancelled or not, until the test ends it
};

// A device with a feature report of ReportLength bytes (ID byte included)
// that answers a read with its first Sent bytes after the ID byte, and the
// IOCTL's byte count as Windows or Wine reports it. Its requests end as the
// platform's do: the outcome in the OVERLAPPED, its event signalled.
struct StandIn {
    std::size_t ReportLength = 9;
    std::vector<std::uint8_t> Bytes;  // what the device holds after the ID byte
    std::size_t Sent = 8;
    bool Wine = false;
    DWORD Error = 0;  // nonzero: the IOCTL fails with it
    Answer Answers = Answer::AtOnce;
    std::u16string Text = u"Model 5318"; // every string the device is asked for

    std::vector<std::uint8_t> Asked;  // the output buffer as the IOCTL received it
    std::vector<std::uint8_t> Given;  // the input buffer as the IOCTL received it
    std::uint32_t Code = 0;
    void *Pending = nullptr;          // the OVERLAPPED of the request under way
    std::uint8_t *Out = nullptr;      // and its output buffer
    std::uint32_t OutLength = 0;
    int Cancelled = 0;                // CancelIoEx calls for it

    // False when the request's event is no longer there to signal.
    static bool End(void *overlapped, ULONG_PTR status, std::size_t count)
    {
        auto *request = static_cast<OVERLAPPED *>(overlapped);
        request->Internal = status;
        request->InternalHigh = count;
        return ::SetEvent(request->hEvent);
    }

    // What the device puts in the output buffer; the byte count.
    std::size_t Respond(std::uint8_t *buffer, std::uint32_t length)
    {
        if (Code == IOCTL_HID_GET_FEATURE) {
            std::copy_n(Bytes.begin(), std::min(Sent, Bytes.size()), buffer + 1);
            return Sent + (Wine ? 1 : 0);
        }
        if (Code == IOCTL_HID_SET_FEATURE)
            return 0;
        const std::size_t bytes = std::min<std::size_t>(Text.size() * sizeof(char16_t), length);
        std::memcpy(buffer, Text.data(), bytes);
        return bytes;
    }

    WindowsFeatureCalls Calls()
    {
        WindowsFeatureCalls calls;
        calls.FeatureReportLength = [this](void *, std::size_t &length) {
            length = ReportLength;
            return ServiceError::None;
        };
        calls.DeviceIoControl = [this](void *, std::uint32_t code, void *in, std::uint32_t inLength, void *out,
                                       std::uint32_t outLength, void *overlapped) {
            Code = code;
            auto *buffer = static_cast<std::uint8_t *>(out);
            Asked.assign(buffer, buffer + outLength);
            Given.assign(static_cast<std::uint8_t *>(in), static_cast<std::uint8_t *>(in) + (in ? inLength : 0));
            if (Error) {
                ::SetLastError(Error);
                return false;
            }
            static_cast<OVERLAPPED *>(overlapped)->Internal = STATUS_PENDING;
            Pending = overlapped;
            Out = buffer;
            OutLength = outLength;
            switch (Answers) {
            case Answer::AtOnce:
                End(overlapped, 0, Respond(buffer, outLength));
                return true;
            case Answer::WhilePending:
                End(overlapped, 0, Respond(buffer, outLength));
                break;
            case Answer::Never:
            case Answer::AsItIsCancelled:
            case Answer::NotEvenCancelled:
                break;
            }
            ::SetLastError(ERROR_IO_PENDING);
            return false;
        };
        calls.CancelIoEx = [this](void *, void *overlapped) {
            if (overlapped != Pending)
                return false;
            ++Cancelled;
            if (Answers == Answer::NotEvenCancelled)
                return true;
            if (Answers == Answer::AsItIsCancelled) {
                End(overlapped, 0, Respond(Out, OutLength));
                ::SetLastError(ERROR_NOT_FOUND);
                return false;
            }
            End(overlapped, StatusCancelled, 0);
            return true;
        };
        calls.CountsUnnumberedReportId = Wine;
        // Short, so a test does not wait long for a request never answered;
        // one the stand-in answers has its answer before the wait begins.
        calls.Deadline = std::chrono::milliseconds(20);
        calls.CancelWait = std::chrono::milliseconds(20);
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

// Every call that reaches the device is given up at the deadline when the
// device does not answer, and fails without touching the caller's buffer,
// also when its driver never lets the cancelled request go; one the device
// answers, at once or while pending, works as before.
TEST(WindowsDeviceRequests, AnUnansweredRequestIsCancelledAtTheDeadlineAndFails)
{
    struct Operation {
        const char *Name;
        std::uint32_t Code;
        std::function<bool(HidServices &, std::uint8_t *buffer)> Call;
    };
    const Operation operations[] = {
        {"HidD_GetFeature", IOCTL_HID_GET_FEATURE,
         [](HidServices &hid, std::uint8_t *buffer) { return hid.HidD_GetFeature(Device, buffer, 9); }},
        {"HidD_SetFeature", IOCTL_HID_SET_FEATURE,
         [](HidServices &hid, std::uint8_t *buffer) { return hid.HidD_SetFeature(Device, buffer, 9); }},
        {"HidD_GetManufacturerString", IOCTL_HID_GET_MANUFACTURER_STRING,
         [](HidServices &hid, std::uint8_t *buffer) { return hid.HidD_GetManufacturerString(Device, buffer, 64); }},
        {"HidD_GetProductString", IOCTL_HID_GET_PRODUCT_STRING,
         [](HidServices &hid, std::uint8_t *buffer) { return hid.HidD_GetProductString(Device, buffer, 64); }},
        {"HidD_GetSerialNumberString", IOCTL_HID_GET_SERIALNUMBER_STRING,
         [](HidServices &hid, std::uint8_t *buffer) { return hid.HidD_GetSerialNumberString(Device, buffer, 64); }},
    };
    const struct {
        Answer Answers;
        const char *Name;
        bool Works;
        int Cancelled;
    } answers[] = {
        {Answer::AtOnce, "at once", true, 0},
        {Answer::WhilePending, "while pending", true, 0},
        {Answer::Never, "never", false, 1},
        {Answer::AsItIsCancelled, "as it is cancelled", true, 1},
        {Answer::NotEvenCancelled, "never, and the cancellation never ends", false, 1},
    };
    for (const Operation &operation : operations) {
        for (const auto &answer : answers) {
            SCOPED_TRACE(std::string(operation.Name) + ", answered " + answer.Name);
            StandIn device;
            device.Answers = answer.Answers;
            for (std::uint8_t i = 1; i < 9; ++i)
                device.Bytes.push_back(static_cast<std::uint8_t>(0x40 + i));
            auto hid = CreateWindowsHidServices(device.Calls());

            std::array<std::uint8_t, 64> buffer{};
            std::copy(Earlier.begin(), Earlier.end(), buffer.begin());
            const auto before = buffer;
            EXPECT_EQ(operation.Call(*hid, buffer.data()), answer.Works) << Describe(hid->LastError());
            EXPECT_EQ(device.Code, operation.Code);
            EXPECT_EQ(device.Cancelled, answer.Cancelled);
            if (!answer.Works) {
                EXPECT_EQ(hid->LastError(), ServiceError::Io);
                EXPECT_EQ(buffer, before) << "a request given up changes nothing";
            } else if (operation.Code == IOCTL_HID_GET_FEATURE) {
                for (std::size_t i = 1; i < 9; ++i)
                    EXPECT_EQ(buffer[i], 0x40 + i) << "byte " << i;
            } else if (operation.Code == IOCTL_HID_SET_FEATURE) {
                EXPECT_TRUE(std::equal(Earlier.begin(), Earlier.end(), device.Given.begin()))
                    << "the device got the caller's report";
            } else {
                EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.data())), u"Model 5318");
            }
            if (answer.Answers == Answer::NotEvenCancelled) {
                // The driver ends it long after the call gave up: what it
                // writes into must still be the request's.
                device.Respond(device.Out, device.OutLength);
                EXPECT_TRUE(StandIn::End(device.Pending, StatusCancelled, 0)) << "the request's event was closed";
                EXPECT_EQ(buffer, before) << "a late answer reaches no caller";
            }
        }
    }
}

} // namespace
} // namespace zidovizez
