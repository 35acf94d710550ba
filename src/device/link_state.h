// Everything the program knows about the device between two user events.
//
// Exactly one per process (`Link`), created before the application object and
// outliving the window. The scan and the event handlers share it.
#pragma once

#include "configuration_report.h"
#include "device_strings.h"
#include "hid_services.h"

#include <cstdint>
#include <memory>

namespace zidovizez {

constexpr std::size_t InBufferSize = 128; // string queries use its first StringWindowSize bytes

struct LinkState {
    Guid HidGuid;
    DeviceInfoSetHandle DeviceInfoSet = nullptr;
    SpDeviceInterfaceData DeviceInterfaceData;
    std::uint32_t Length = 0;
    // Lives only while one interface is examined.
    std::unique_ptr<std::uint8_t[]> DetailData;
    FileHandle DeviceHandle = InvalidHandleValue;
    HidAttributes Attributes;
    // Released when the window closes; null afterwards.
    std::unique_ptr<std::uint8_t[]> InBuffer{new std::uint8_t[InBufferSize]()};
    ConfigurationReport Configuration{};
    // Whether Configuration holds a report read from the device open now. A
    // write needs one: bytes 3 to 8 are the device's own and must go back as
    // it sent them, never zeros and never another device's.
    bool ConfigurationRead = false;
    std::int32_t MemberIndex = 0;
    std::int32_t MemberHit = 0;
    bool InitFlag = false;
};

extern LinkState Link;

// Closes DeviceHandle if it is open; what was read from it no longer applies.
void CloseDevice();

// Reads the configuration report of DeviceHandle into Configuration. Nothing
// changes unless all 9 bytes came.
bool ReadConfiguration();

// Sends Configuration as the feature report of DeviceHandle.
bool WriteConfiguration();

} // namespace zidovizez
