// Everything the program knows about the device between two user events.
//
// Exactly one per process (`Link`), created before the application object and
// outliving the window. It belongs to the window's device worker: only jobs on
// that thread read or change it, and the window sees copies of what they
// found (LinkView). The one exception is InitFlag, the window's own record
// that its first scan was asked for, read and set on the window's thread.
#pragma once

#include "configuration_report.h"
#include "device_strings.h"
#include "hid_services.h"

#include <cstdint>
#include <memory>
#include <string>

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
    // The interface open now, as the scan found it (UTF-8).
    std::string OpenPath;
    // The scan's first matching interface that this account may not open.
    std::string DeniedPath;
};

extern LinkState Link;

// What one scan found, for the window's labels: the device's strings with
// control characters replaced, its version ("" when it gave none).
struct ScanFindings {
    std::int32_t MemberHit = 0;
    std::string Product;
    std::string Manufacturer;
    std::string SerialNumber;
    std::string Version;
    // A matching interface the platform refused to open for lack of rights
    // ("" when none): with no hit, the unit is there but out of reach.
    std::string DeniedPath;
};

// The link as the window may see it: a copy made on the worker.
struct LinkView {
    bool DeviceOpen = false;
    std::string OpenPath;
    bool ConfigurationRead = false;
    ConfigurationReport Configuration{};
};

LinkView ViewOfLink();

// One complete scan: finds the device, opens the last matching interface
// that opens, and asks it for its attributes and strings.
ScanFindings HIDInit();
// Examines interface MemberIndex of the scan; 0 when there is none. Opened
// tells whether it matched and was opened.
int EnumDevice(int MemberIndex, bool &Opened);

// Closes DeviceHandle if it is open; what was read from it no longer applies.
void CloseDevice();

// Reads the configuration report of DeviceHandle into Configuration. Nothing
// changes unless all 9 bytes came.
bool ReadConfiguration();

// Sends Configuration as the feature report of DeviceHandle.
bool WriteConfiguration();

} // namespace zidovizez
