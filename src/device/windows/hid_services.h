// The Windows back end, made with the calls that reach the device replaceable,
// so a test can stand in for a device that answers short or never answers.
#pragma once

#include "../hid_services.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zidovizez {

struct WindowsFeatureCalls {
    // The device's feature report length, report ID byte included.
    std::function<ServiceError(void *device, std::size_t &length)> FeatureReportLength;
    // DeviceIoControl on an overlapped handle, given an OVERLAPPED whose
    // hEvent is set: true when the request ended at once; false with
    // GetLastError() set, ERROR_IO_PENDING while it is under way. Either way
    // the OVERLAPPED carries the outcome once it has ended, as the platform's
    // does, and its event is signalled.
    std::function<bool(void *device, std::uint32_t code, void *in, std::uint32_t inLength, void *out,
                       std::uint32_t outLength, void *overlapped)>
        DeviceIoControl;
    // CancelIoEx of the request with that OVERLAPPED.
    std::function<bool(void *device, void *overlapped)> CancelIoEx;
    // Whether the byte count of a report without report ID includes the ID
    // byte: Windows' class driver counts only the bytes the device sent,
    // Wine's (8.0, over hidraw) counts the ID byte too.
    bool CountsUnnumberedReportId = false;
    // How long a request to the device may stay unanswered before it is
    // cancelled and fails: as long as Linux's HID transport waits.
    std::chrono::milliseconds Deadline{5000};
    // How long a cancelled request may take to end. A driver that keeps it
    // longer has a hung unit: the request fails, its buffers left to it.
    std::chrono::milliseconds CancelWait{2000};
};

// The calls of the platform this program runs on (Windows or Wine).
WindowsFeatureCalls PlatformFeatureCalls();

std::unique_ptr<HidServices> CreateWindowsHidServices(WindowsFeatureCalls calls);

} // namespace zidovizez
