// The HID services the program uses, one operation per platform call it makes.
//
// The operations keep the names, arguments and results of the Windows HID class
// and device-setup services, so the scan and the event handlers read the same on
// every platform. Each back end (Linux/hidapi, simulated, Windows) lives in a file
// of its own and implements this interface; the declarations here are our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zidovizez {

struct Guid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};

// The class identifier of HID device interfaces, as the platform defines it;
// what HidD_GetHidGuid hands out.
constexpr Guid HidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// An enumeration snapshot of HID interfaces; only the back end that made it knows
// what it points to.
using DeviceInfoSetHandle = void *;

struct SpDeviceInterfaceData {
    std::uint32_t cbSize = 0;
    Guid InterfaceClassGuid;
    std::uint32_t Flags = 0;
    std::uintptr_t Reserved = 0;
};

// Fixed part followed by the NUL-terminated UTF-16 device path; allocated by the
// caller with the size the service reports.
struct SpDeviceInterfaceDetailData {
    std::uint32_t cbSize = 0;
    char16_t DevicePath[1] = {};
};

// Size of the fixed part the caller writes into cbSize.
constexpr std::uint32_t DetailDataFixedSize = offsetof(SpDeviceInterfaceDetailData, DevicePath) + sizeof(char16_t);

// The size fields every back end checks first, as the platform does with its
// own records: a caller that fills in another size gets the call refused.
inline bool HasOwnSize(const SpDeviceInterfaceData &data) { return data.cbSize == sizeof(SpDeviceInterfaceData); }
inline bool HasOwnSize(const SpDeviceInterfaceDetailData *detail)
{
    return !detail || detail->cbSize == DetailDataFixedSize;
}

struct HidAttributes {
    std::uint32_t Size = 0;
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t VersionNumber = 0;
};

using FileHandle = std::intptr_t;
constexpr FileHandle InvalidHandleValue = -1;

// Flags of the calls, with the values they have on Windows (named apart from
// <windows.h>'s macros, so both can be included in one file).
constexpr std::uint32_t DigcfPresent = 0x02;
constexpr std::uint32_t DigcfDeviceInterface = 0x10;
constexpr std::uint32_t GenericRead = 0x80000000u;
constexpr std::uint32_t GenericWrite = 0x40000000u;
constexpr std::uint32_t FileShareRead = 0x1;
constexpr std::uint32_t FileShareWrite = 0x2;
constexpr std::uint32_t OpenExisting = 3;
constexpr std::uint32_t FileAttributeNormal = 0x80;

// Why the last failed call failed, for callers that explain failures (the
// window shows none). Each back end maps its platform's codes onto these.
enum class ServiceError {
    None,
    NotFound,       // the node or interface is gone (unplugged)
    AccessDenied,   // no permission to open the node
    DeviceRefused,  // the device rejected the request (a stall, EPIPE)
    ShortTransfer,  // fewer bytes came back than the report holds
    InvalidHandle,  // called with the invalid-handle value or a closed handle
    Io,             // anything else
};

const char *Describe(ServiceError error);

// Where an interface sits in the platform's tree of devices: the physical
// device it belongs to (Linux: the USB device above the hidraw node, or the
// HID device where there is no USB one; Windows: the device instance above
// the HID interface's, past a composite device's interface nodes), and this
// appearance of the interface (new each time the device is plugged in).
struct Origin {
    std::string PhysicalDevice;
    std::string Instance;
};

class HidServices {
public:
    virtual ~HidServices() = default;

    virtual void HidD_GetHidGuid(Guid &HidGuid) = 0;
    // No enumerator, no parent window: the arguments the program always passes.
    virtual DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &ClassGuid, std::uint32_t Flags) = 0;
    virtual bool SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                             std::uint32_t MemberIndex, SpDeviceInterfaceData &DeviceInterfaceData) = 0;
    // With DetailData null and DetailDataSize 0, a size query: RequiredSize gets
    // the size the detail record needs.
    virtual bool SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet,
                                                  const SpDeviceInterfaceData &DeviceInterfaceData,
                                                  SpDeviceInterfaceDetailData *DetailData, std::uint32_t DetailDataSize,
                                                  std::uint32_t *RequiredSize) = 0;
    virtual bool SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet) = 0;

    // DesiredAccess 0 opens the interface for its attributes and strings
    // only: that needs no right to read or write the device.
    virtual FileHandle CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                                   std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) = 0;
    virtual bool CloseHandle(FileHandle Handle) = 0;

    virtual bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) = 0;
    // Each writes a UTF-16 string of at most BufferLength bytes into Buffer,
    // NUL-terminated only when shorter.
    virtual bool HidD_GetSerialNumberString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) = 0;
    virtual bool HidD_GetManufacturerString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) = 0;
    virtual bool HidD_GetProductString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) = 0;
    // Byte 0 of the buffer is the report ID. A read succeeds only when the whole
    // report came; on failure the buffer is left as it was.
    virtual bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) = 0;
    virtual bool HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) = 0;

    // Not one of the HID class's calls: the platform's device tree (udev on
    // Linux, the configuration manager on Windows). False where the platform
    // cannot tell, as for an interface that is gone.
    virtual bool InterfaceOrigin(const char16_t *DevicePath, Origin &origin)
    {
        (void)DevicePath;
        (void)origin;
        return false;
    }

    // Why the most recent failed call failed.
    virtual ServiceError LastError() const = 0;
};

// What every back end keeps of its failures: why its most recent failed call
// failed. A back end's calls end in Fail(why) or Succeed().
//
// Kept per thread, as the platform keeps its last error: a device worker's
// failure must not become what another thread's caller reads.
class HidServicesBackEnd : public HidServices {
public:
    ServiceError LastError() const override { return Error(); }

protected:
    bool Fail(ServiceError error)
    {
        Error() = error;
        return false;
    }
    bool Succeed()
    {
        Error() = ServiceError::None;
        return true;
    }

private:
    static ServiceError &Error()
    {
        static thread_local ServiceError error = ServiceError::None;
        return error;
    }
};

// The back end this build talks to the platform with; defined by the back end
// the executable links (Linux, Windows, or the demo's simulated device).
std::unique_ptr<HidServices> CreatePlatformServices();

// The services the program uses: the installed ones, or the platform's,
// created on first use. Any thread may ask; installing is for when no other
// thread uses them.
HidServices &Services();
// Replaces the services in use (tests, tools); returns the previous ones.
std::unique_ptr<HidServices> InstallServices(std::unique_ptr<HidServices> services);

} // namespace zidovizez
