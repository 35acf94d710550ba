// The Windows back end, made with the calls a feature read makes to the
// device replaceable, so a test can stand in for a device that answers short.
#pragma once

#include "hid_services.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zidovizez {

struct WindowsFeatureCalls {
    // The device's feature report length, report ID byte included.
    std::function<ServiceError(void *device, std::size_t &length)> FeatureReportLength;
    // DeviceIoControl without OVERLAPPED; false with GetLastError() set on failure.
    std::function<bool(void *device, std::uint32_t code, void *in, std::uint32_t inLength, void *out,
                       std::uint32_t outLength, std::uint32_t &returned)>
        DeviceIoControl;
    // Whether the byte count of a report without report ID includes the ID
    // byte: Windows' class driver counts only the bytes the device sent,
    // Wine's (8.0, over hidraw) counts the ID byte too.
    bool CountsUnnumberedReportId = false;
};

// The calls of the platform this program runs on (Windows or Wine).
WindowsFeatureCalls PlatformFeatureCalls();

std::unique_ptr<HidServices> CreateWindowsHidServices(WindowsFeatureCalls calls);

} // namespace zidovizez
