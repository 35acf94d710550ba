// HID services on Windows: each operation forwards to the hid.dll, setupapi.dll
// or kernel32 call of the same name, or, where the call reaches the device, to
// the HID class driver's request that the call makes.
//
// A device that stops answering must not hold the thread that asked, and
// hid.dll's calls carry no deadline of their own. So handles are opened for
// overlapped I/O, and the requests that reach the device (strings, feature
// reports) are issued here with an OVERLAPPED and cancelled when the deadline
// passes (WindowsFeatureCalls::Deadline): they fail as a Linux request does
// when the kernel gives up.
//
// The records the program passes (Guid, SpDeviceInterfaceData, the detail
// record, HidAttributes) are our own declarations; they are translated to and
// from the platform's here, so the rest of the program never sees a Windows
// header.

#include "device_strings.h"
#include "windows/device_tree.h"
#include "../hid_services.h"
#include "windows/hid_services.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>
// mingw-w64's hidsdi.h declares its functions without C linkage for C++.
extern "C" {
#include <hidsdi.h>
}
#include <hidclass.h>
#include <winioctl.h>

#include "windows/guid.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zidovizez {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "a Windows WCHAR is one UTF-16 code unit");
// Only the size field differs between our detail record and the platform's;
// the path starts at the same offset, so it can be copied across whole.
static_assert(offsetof(SpDeviceInterfaceDetailData, DevicePath) ==
                  offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath),
              "the device path must start where the platform puts it");

// A USB string descriptor holds at most 126 UTF-16 code units; with the NUL,
// this takes any string a device can report.
constexpr std::uint32_t MaxDeviceStringBytes = 127 * sizeof(WCHAR);

Guid FromPlatform(const GUID &platform)
{
    Guid guid;
    guid.Data1 = platform.Data1;
    guid.Data2 = platform.Data2;
    guid.Data3 = platform.Data3;
    std::memcpy(guid.Data4, platform.Data4, sizeof guid.Data4);
    return guid;
}

SP_DEVICE_INTERFACE_DATA ToPlatform(const SpDeviceInterfaceData &data)
{
    SP_DEVICE_INTERFACE_DATA platform{};
    // setupapi refuses a record whose size field is not its own sizeof.
    platform.cbSize = sizeof platform;
    platform.InterfaceClassGuid = PlatformGuid(data.InterfaceClassGuid);
    platform.Flags = data.Flags;
    platform.Reserved = data.Reserved;
    return platform;
}

HANDLE ToPlatform(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Why a call that returned failure failed. Some fail without setting an error
// code (hid.dll with a string longer than the buffer); those count as Io.
ServiceError ServiceErrorOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NO_MORE_ITEMS:
        return ServiceError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return ServiceError::AccessDenied;
    case ERROR_GEN_FAILURE: // how hidclass reports a stalled request
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ServiceError::DeviceRefused;
    case ERROR_INVALID_HANDLE:
        return ServiceError::InvalidHandle;
    default:
        return ServiceError::Io;
    }
}

class WindowsHidServices : public HidServicesBackEnd {
public:
    explicit WindowsHidServices(WindowsFeatureCalls calls) : Calls(std::move(calls)), Tree(PlatformDeviceTree()) {}

    bool InterfaceOrigin(const char16_t *DevicePath, Origin &origin) override
    {
        if (!DevicePath)
            return Fail(ServiceError::NotFound);
        return OriginInTree(Tree, DevicePath, origin) ? Succeed() : Fail(ServiceError::Io);
    }

    void HidD_GetHidGuid(Guid &HidGuid) override
    {
        GUID guid{};
        ::HidD_GetHidGuid(&guid);
        HidGuid = FromPlatform(guid);
        Succeed();
    }

    DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &ClassGuid, std::uint32_t Flags) override
    {
        const GUID classGuid = PlatformGuid(ClassGuid);
        HDEVINFO set = ::SetupDiGetClassDevsW(&classGuid, nullptr, nullptr, Flags);
        // Failure is INVALID_HANDLE_VALUE, not null; we hand out null, the
        // program's "no set", so the calls that take a set can tell.
        if (set == INVALID_HANDLE_VALUE) {
            FailWithLastError();
            return nullptr;
        }
        Succeed();
        return set;
    }

    bool SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                     std::uint32_t MemberIndex, SpDeviceInterfaceData &DeviceInterfaceData) override
    {
        if (!DeviceInfoSet)
            return Fail(ServiceError::InvalidHandle);
        // Our record is translated into the platform's, whose size field is
        // always right: the caller's is checked here, as in every back end.
        if (!HasOwnSize(DeviceInterfaceData))
            return Fail(ServiceError::Io);
        const GUID classGuid = PlatformGuid(InterfaceClassGuid);
        SP_DEVICE_INTERFACE_DATA data = ToPlatform(SpDeviceInterfaceData{});
        // Past the last interface the call returns FALSE with ERROR_NO_MORE_ITEMS.
        if (!::SetupDiEnumDeviceInterfaces(DeviceInfoSet, nullptr, &classGuid, MemberIndex, &data))
            return FailWithLastError();
        DeviceInterfaceData.InterfaceClassGuid = FromPlatform(data.InterfaceClassGuid);
        DeviceInterfaceData.Flags = data.Flags;
        // The platform's reference to the interface; it comes back to
        // setupapi in the detail call and means nothing to us.
        DeviceInterfaceData.Reserved = data.Reserved;
        return Succeed();
    }

    bool SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet,
                                          const SpDeviceInterfaceData &DeviceInterfaceData,
                                          SpDeviceInterfaceDetailData *DetailData, std::uint32_t DetailDataSize,
                                          std::uint32_t *RequiredSize) override
    {
        if (!DeviceInfoSet)
            return Fail(ServiceError::InvalidHandle);
        if (!HasOwnSize(DeviceInterfaceData) || !HasOwnSize(DetailData))
            return Fail(ServiceError::Io);
        SP_DEVICE_INTERFACE_DATA data = ToPlatform(DeviceInterfaceData);
        DWORD required = 0;

        if (!DetailData) {
            // The size query "fails" with ERROR_INSUFFICIENT_BUFFER by design;
            // only the size matters. It is the platform's record size, which
            // is ours too: the path starts at the same offset in both.
            const BOOL done = ::SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, &data, nullptr, 0, &required, nullptr);
            if (RequiredSize)
                *RequiredSize = required;
            return done ? Succeed() : FailWithLastError();
        }

        // The platform wants cbSize to be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W):
        // 6 in a 32-bit process but 8 in a 64-bit one (the record is padded to
        // the alignment of its DWORD), while our record's size field always
        // holds the 6 of the fixed part. So the call fills a record of the
        // platform's own, at least that sizeof long so its size field fits,
        // and the path is copied into the caller's record afterwards.
        const std::size_t platformSize =
            std::max<std::size_t>(DetailDataSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[platformSize]());
        auto *platform = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(storage.get());
        platform->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // The caller's size, not ours: a buffer too small for the path must
        // fail here as it would for the caller's own record.
        const BOOL done =
            ::SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, &data, platform, DetailDataSize, &required, nullptr);
        if (RequiredSize)
            *RequiredSize = required;
        if (!done)
            return FailWithLastError();
        // All of the caller's room past the fixed part: the path, its NUL and
        // the zeros after it, whether or not the platform also reported the size.
        constexpr std::size_t pathOffset = offsetof(SpDeviceInterfaceDetailData, DevicePath);
        if (DetailDataSize > pathOffset)
            std::memcpy(DetailData->DevicePath, platform->DevicePath, DetailDataSize - pathOffset);
        return Succeed();
    }

    bool SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet) override
    {
        if (!DeviceInfoSet)
            return Fail(ServiceError::InvalidHandle);
        return ::SetupDiDestroyDeviceInfoList(DeviceInfoSet) ? Succeed() : FailWithLastError();
    }

    FileHandle CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                           std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) override
    {
        if (!FileName) {
            Fail(ServiceError::NotFound);
            return InvalidHandleValue;
        }
        // Overlapped, so that a request the device never answers can be
        // given up (see Request); every call on the handle is made for that.
        HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(FileName), DesiredAccess, ShareMode, nullptr,
                                      CreationDisposition, FlagsAndAttributes | FILE_FLAG_OVERLAPPED, nullptr);
        // CreateFileW fails with INVALID_HANDLE_VALUE (never null), which is
        // the program's invalid-handle value too.
        if (handle == INVALID_HANDLE_VALUE) {
            FailWithLastError();
            return InvalidHandleValue;
        }
        Succeed();
        return reinterpret_cast<FileHandle>(handle);
    }

    bool CloseHandle(FileHandle Handle) override
    {
        if (!UsableHandle(Handle))
            return false;
        return ::CloseHandle(ToPlatform(Handle)) ? Succeed() : FailWithLastError();
    }

    bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) override
    {
        if (!UsableHandle(HidDeviceObject))
            return false;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        // The class driver answers from what it read when the device came,
        // without asking the device, so hid.dll's call cannot hang. HidD_*
        // return a BOOLEAN (one byte), FALSE on failure.
        if (!::HidD_GetAttributes(ToPlatform(HidDeviceObject), &attributes))
            return FailWithLastError();
        Attributes.VendorID = attributes.VendorID;
        Attributes.ProductID = attributes.ProductID;
        Attributes.VersionNumber = attributes.VersionNumber;
        return Succeed();
    }

    bool HidD_GetSerialNumberString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, IOCTL_HID_GET_SERIALNUMBER_STRING, Buffer, BufferLength);
    }
    bool HidD_GetManufacturerString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, IOCTL_HID_GET_MANUFACTURER_STRING, Buffer, BufferLength);
    }
    bool HidD_GetProductString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, IOCTL_HID_GET_PRODUCT_STRING, Buffer, BufferLength);
    }

    // HidD_GetFeature says nothing of how many bytes came back, and a device
    // that answers short leaves the rest of the buffer as it was. The class
    // driver's IOCTL returns the count, so a short answer fails as on Linux.
    bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        std::vector<std::uint8_t> report;
        if (!PrepareFeatureReport(HidDeviceObject, ReportBuffer, ReportBufferLength, report))
            return false;
        // Only the report ID goes in; the caller's other bytes must never be
        // mistaken for the device's.
        std::fill(report.begin() + 1, report.end(), 0);
        // Without report IDs the ID byte comes from no device and may not be
        // counted (Windows counts it not, Wine does).
        const bool unnumbered = report[0] == 0;
        const auto length = static_cast<std::uint32_t>(report.size());
        std::uint32_t returned = 0;
        if (!Request(HidDeviceObject, IOCTL_HID_GET_FEATURE, report.data(), length, report.data(), length, returned))
            return false;
        const std::uint64_t answered = std::uint64_t{returned} + (unnumbered && !Calls.CountsUnnumberedReportId ? 1 : 0);
        if (answered < ReportBufferLength)
            return Fail(ServiceError::ShortTransfer);
        // Only the caller's bytes go back; whatever the longer report holds
        // beyond them is not the caller's.
        std::memcpy(ReportBuffer, report.data(), ReportBufferLength);
        return Succeed();
    }

    bool HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        std::vector<std::uint8_t> report;
        if (!PrepareFeatureReport(HidDeviceObject, ReportBuffer, ReportBufferLength, report))
            return false;
        // The report goes as the request's input and as its output buffer:
        // the class drivers (Windows', Wine's) read it from one or the other.
        const auto length = static_cast<std::uint32_t>(report.size());
        std::uint32_t returned = 0;
        if (!Request(HidDeviceObject, IOCTL_HID_SET_FEATURE, report.data(), length, report.data(), length, returned))
            return false;
        return Succeed();
    }


private:
    // INVALID_HANDLE_VALUE is also the pseudo-handle of the current process,
    // which some calls accept (CloseHandle succeeds on it). A call given it
    // must fail and change nothing, so it never reaches the platform.
    // True when the handle may go to the platform.
    bool UsableHandle(FileHandle handle)
    {
        if (handle == InvalidHandleValue)
            return Fail(ServiceError::InvalidHandle);
        return true;
    }

    // Windows takes a feature report only in a buffer of the device's whole
    // feature report length: with a shorter one the call fails, a longer one
    // it cuts. So the report goes in a buffer of exactly that length, the
    // caller's bytes first (byte 0 the report ID, as the platform wants),
    // zeros after them. A device whose report is shorter than the caller's
    // cannot carry it whole: reads and writes to it fail rather than return
    // or send part of it.
    bool PrepareFeatureReport(FileHandle handle, const void *caller, std::uint32_t callerLength,
                              std::vector<std::uint8_t> &report)
    {
        if (!UsableHandle(handle))
            return false;
        if (!caller || callerLength == 0)
            return Fail(ServiceError::Io);
        std::size_t length = 0;
        const ServiceError error = Calls.FeatureReportLength(ToPlatform(handle), length);
        if (error != ServiceError::None)
            return Fail(error);
        if (length < callerLength)
            return Fail(ServiceError::ShortTransfer);
        report.assign(length, 0);
        std::memcpy(report.data(), caller, callerLength);
        return true;
    }

    // hid.dll may fail a string query whose string does not fit the buffer
    // instead of cutting it (Wine's does), so a name longer than the
    // program's 32-unit window might never show. The string is fetched whole and cut to the
    // caller's window here: never inside a surrogate pair, NUL-terminated only
    // when shorter, and a failed query leaves the caller's buffer as it was.
    bool QueryString(FileHandle handle, std::uint32_t code, void *buffer, std::uint32_t length)
    {
        if (!UsableHandle(handle))
            return false;
        const std::uint32_t wholeLength = std::max(length, MaxDeviceStringBytes);
        std::vector<std::uint8_t> whole(wholeLength + sizeof(WCHAR), 0);
        std::uint32_t returned = 0;
        if (!Request(handle, code, nullptr, 0, whole.data(), wholeLength, returned))
            return false;
        EncodeStringWindow(DecodeStringWindow(whole.data(), whole.size()), buffer, length);
        return Succeed();
    }

    // What a request lends the driver: its OVERLAPPED, event and buffers must
    // stay valid until the request has ended, and a driver that never
    // completes a cancellation never ends it.
    struct Lent {
        OVERLAPPED Overlapped{};
        std::vector<std::uint8_t> In;
        std::vector<std::uint8_t> Out;
        ~Lent()
        {
            if (Overlapped.hEvent)
                ::CloseHandle(Overlapped.hEvent);
        }
    };

    // One request to the device, given up when it is still unanswered at the
    // deadline. The driver works on buffers of the request's own, copied back
    // once it has ended; a cancelled one is waited for until it has ended, for
    // a while: past that the unit is hung, the request fails as given up, and
    // what it lent the driver is left to it (leaked on purpose) rather than
    // freed under a write that may still come. False, with the reason
    // recorded, when the request failed or was given up.
    bool Request(FileHandle handle, std::uint32_t code, void *in, std::uint32_t inLength, void *out,
                 std::uint32_t outLength, std::uint32_t &returned)
    {
        auto lent = std::make_unique<Lent>();
        lent->Overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!lent->Overlapped.hEvent)
            return FailWithLastError();
        auto *const callerOut = static_cast<std::uint8_t *>(out);
        if (callerOut)
            lent->Out.assign(callerOut, callerOut + outLength);
        // One buffer for both where the caller gave one.
        void *driverIn = nullptr;
        if (in && in == out) {
            driverIn = lent->Out.data();
        } else if (in) {
            lent->In.assign(static_cast<std::uint8_t *>(in), static_cast<std::uint8_t *>(in) + inLength);
            driverIn = lent->In.data();
        }
        const HANDLE device = ToPlatform(handle);
        OVERLAPPED &overlapped = lent->Overlapped;
        bool givenUp = false;
        if (!Calls.DeviceIoControl(device, code, driverIn, inLength, callerOut ? lent->Out.data() : nullptr, outLength,
                                   &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING)
                return Fail(ServiceErrorOf(error));
            if (!Ended(overlapped, Calls.Deadline)) {
                Calls.CancelIoEx(device, &overlapped);
                givenUp = true;
                if (!Ended(overlapped, Calls.CancelWait)) {
                    lent.release();
                    return Fail(ServiceError::Io);
                }
            }
        }
        DWORD count = 0;
        // Ended by now. An answer that came just before the cancellation is
        // still the device's answer.
        const BOOL done = ::GetOverlappedResult(device, &overlapped, &count, FALSE);
        const DWORD error = ::GetLastError();
        if (callerOut && outLength)
            std::memcpy(callerOut, lent->Out.data(), outLength);
        if (!done)
            return Fail(givenUp ? ServiceError::Io : ServiceErrorOf(error));
        returned = count;
        return true;
    }

    static bool Ended(const OVERLAPPED &overlapped, std::chrono::milliseconds within)
    {
        const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(within.count(), 0, INFINITE - 1));
        return ::WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0;
    }

    bool FailWithLastError() { return Fail(ServiceErrorOf(::GetLastError())); }

    WindowsFeatureCalls Calls;
    DeviceTreeCalls Tree;
};

// The device's feature report length from its report descriptor, the report
// ID byte included (0 when the device has no feature report).
ServiceError FeatureReportLength(void *device, std::size_t &length)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(device, &preparsed))
        return ServiceErrorOf(::GetLastError());
    HIDP_CAPS caps{};
    const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
    ::HidD_FreePreparsedData(preparsed);
    // HidP_* report through their NTSTATUS, not GetLastError.
    if (status != HIDP_STATUS_SUCCESS)
        return ServiceError::Io;
    length = caps.FeatureReportByteLength;
    return ServiceError::None;
}

bool DeviceControl(void *device, std::uint32_t code, void *in, std::uint32_t inLength, void *out,
                   std::uint32_t outLength, void *overlapped)
{
    return ::DeviceIoControl(device, code, in, inLength, out, outLength, nullptr, static_cast<OVERLAPPED *>(overlapped));
}

bool CancelRequest(void *device, void *overlapped) { return ::CancelIoEx(device, static_cast<OVERLAPPED *>(overlapped)); }

// Wine's ntdll exports its version; Windows' does not.
bool RunningOnWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

// The configuration manager's calls come from setupapi.dll, which exports
// them too, so the programs need no DLL beyond the ones they already load.
namespace {

bool DeviceIdOf(DEVINST instance, std::string &id)
{
    wchar_t text[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, text, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return false;
    std::u16string units;
    for (const wchar_t *unit = text; *unit; ++unit)
        units += static_cast<char16_t>(*unit);
    id = ToUtf8(DecodeStringWindow(units.data(), units.size() * sizeof(char16_t)));
    return true;
}

bool SamePath(const wchar_t *a, const std::u16string &b)
{
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(static_cast<wchar_t>(b[i])))
            return false;
    }
    return !a[i] && i == b.size();
}

// The device an interface belongs to, found in a fresh list of the HID
// interfaces (SetupDiOpenDeviceInterfaceW would do it directly, but Wine does
// not have it).
bool InstanceOfInterface(const std::u16string &path, std::string &id)
{
    static const GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD index = 0; !found && ::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &iface); ++index) {
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || required > 64 * 1024)
            continue;
        std::vector<std::uint8_t> record(required);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(record.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, &device) &&
            SamePath(detail->DevicePath, path))
            found = DeviceIdOf(device.DevInst, id);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

bool WideInstanceId(const std::string &id, std::wstring &wide)
{
    wide.assign(id.size() + 1, L'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, id.data(), static_cast<int>(id.size()), wide.data(),
                                          static_cast<int>(wide.size()));
    if (units <= 0)
        return false;
    wide.resize(units);
    return true;
}

bool ParentOfInstance(const std::string &id, std::string &parentId)
{
    std::wstring wide;
    if (!WideInstanceId(id, wide))
        return false;
    DEVINST instance = 0, parent = 0;
    return CM_Locate_DevNodeW(&instance, wide.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS &&
           CM_Get_Parent(&parent, instance, 0) == CR_SUCCESS && DeviceIdOf(parent, parentId);
}

// DEVPKEY_Device_LastArrivalDate (Windows 8 and later; Wine 8 keeps none).
const DEVPROPKEY LastArrivalDate = {{0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}},
                                    102};

bool ArrivalOfInstance(const std::string &id, std::string &arrival)
{
    std::wstring wide;
    if (!WideInstanceId(id, wide))
        return false;
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    DEVPROPTYPE type = 0;
    FILETIME when{};
    const bool found = ::SetupDiOpenDeviceInfoW(set, wide.c_str(), nullptr, 0, &device) &&
                       ::SetupDiGetDevicePropertyW(set, &device, &LastArrivalDate, &type,
                                                   reinterpret_cast<PBYTE>(&when), sizeof when, nullptr, 0) &&
                       type == DEVPROP_TYPE_FILETIME;
    ::SetupDiDestroyDeviceInfoList(set);
    if (found)
        arrival = std::to_string((std::uint64_t{when.dwHighDateTime} << 32) | when.dwLowDateTime);
    return found;
}

} // namespace

DeviceTreeCalls PlatformDeviceTree() { return {InstanceOfInterface, ParentOfInstance, ArrivalOfInstance}; }

WindowsFeatureCalls PlatformFeatureCalls()
{
    WindowsFeatureCalls calls;
    calls.FeatureReportLength = FeatureReportLength;
    calls.DeviceIoControl = DeviceControl;
    calls.CancelIoEx = CancelRequest;
    calls.CountsUnnumberedReportId = RunningOnWine();
    return calls;
}

std::unique_ptr<HidServices> CreateWindowsHidServices(WindowsFeatureCalls calls)
{
    return std::make_unique<WindowsHidServices>(std::move(calls));
}

std::unique_ptr<HidServices> CreatePlatformServices()
{
    return CreateWindowsHidServices(PlatformFeatureCalls());
}

} // namespace zidovizez
