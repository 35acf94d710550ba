#include "link_state.h"

#include "display_text.h"
#include "interface_scan.h"

#include <algorithm>

namespace zidovizez {

LinkState Link;

LinkView ViewOfLink()
{
    LinkView view;
    view.DeviceOpen = Link.DeviceHandle != InvalidHandleValue;
    view.OpenPath = view.DeviceOpen ? Link.OpenPath : std::string();
    view.ConfigurationRead = Link.ConfigurationRead;
    view.Configuration = Link.Configuration;
    return view;
}

void CloseDevice()
{
    if (Link.DeviceHandle != InvalidHandleValue) {
        Services().CloseHandle(Link.DeviceHandle);
        Link.DeviceHandle = InvalidHandleValue;
    }
    Link.ConfigurationRead = false;
}

bool ReadConfiguration()
{
    if (!ReadReport(Link.DeviceHandle, Link.Configuration))
        return false;
    Link.ConfigurationRead = true;
    return true;
}

bool WriteConfiguration()
{
    return WriteReport(Link.DeviceHandle, Link.Configuration);
}

namespace {

// The string is taken as the device sent it, and a query that fails gives
// an empty text rather than the last string. Control characters become
// U+FFFD, so a device cannot break the line it is shown on.
std::string QueryDeviceString(bool (HidServices::*query)(FileHandle, void *, std::uint32_t))
{
    std::fill_n(Link.InBuffer.get(), StringWindowSize, 0);
    // A back end may have written part of the window before it failed.
    if (!(Services().*query)(Link.DeviceHandle, Link.InBuffer.get(), StringWindowSize))
        return std::string();
    return ReplaceControlCharacters(ToUtf8(DecodeStringWindow(Link.InBuffer.get(), StringWindowSize)));
}

} // namespace

ScanFindings HIDInit()
{
    ScanFindings found;
    HidServices &hid = Services();
    hid.HidD_GetHidGuid(Link.HidGuid);
    Link.DeviceInfoSet = hid.SetupDiGetClassDevsW(Link.HidGuid, DigcfPresent | DigcfDeviceInterface);

    Link.DeviceInterfaceData.cbSize = sizeof(SpDeviceInterfaceData);
    Link.MemberIndex = 0;
    Link.MemberHit = 0;
    Link.DeniedPath.clear();
    CloseDevice();
    Link.Attributes = HidAttributes{};
    Link.Attributes.Size = sizeof(HidAttributes);

    bool opened = false;
    bool versionRead = false;
    while (EnumDevice(Link.MemberIndex, opened)) {
        if (opened) {
            // Cleared first, so a failed query shows no version rather than
            // the one of the device before.
            Link.Attributes = HidAttributes{};
            Link.Attributes.Size = sizeof(HidAttributes);
            versionRead = hid.HidD_GetAttributes(Link.DeviceHandle, Link.Attributes);
            found.SerialNumber = QueryDeviceString(&HidServices::HidD_GetSerialNumberString);
            ++Link.MemberHit;
        }
        ++Link.MemberIndex;
    }

    found.MemberHit = Link.MemberHit;
    found.DeniedPath = Link.DeniedPath;
    if (Link.MemberHit > 0) {
        found.Manufacturer = QueryDeviceString(&HidServices::HidD_GetManufacturerString);
        found.Product = QueryDeviceString(&HidServices::HidD_GetProductString);
        // "0.0" would read as a real version.
        found.Version = versionRead ? VersionText(Link.Attributes.VersionNumber) : std::string();
    }
    return found;
}

int EnumDevice(int MemberIndex, bool &Opened)
{
    HidServices &hid = Services();
    Opened = false;
    if (!hid.SetupDiEnumDeviceInterfaces(Link.DeviceInfoSet, Link.HidGuid, MemberIndex, Link.DeviceInterfaceData)) {
        hid.SetupDiDestroyDeviceInfoList(Link.DeviceInfoSet);
        Link.DeviceInfoSet = nullptr;
        return 0;
    }

    std::u16string path;
    if (ExamineInterface(hid, Link.DeviceInfoSet, Link.DeviceInterfaceData, Link.Length, Link.DetailData, path) ==
        InterfaceDetail::Match) {
        // Open the new interface before letting go of the one already found:
        // a match that cannot be opened must not lose the device.
        const FileHandle handle = hid.CreateFileW(path.c_str(), GenericRead | GenericWrite,
                                                  FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal);
        if (handle != InvalidHandleValue) {
            CloseDevice();
            Link.DeviceHandle = handle;
            Link.OpenPath = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
            Opened = true;
        } else if (hid.LastError() == ServiceError::AccessDenied && Link.DeniedPath.empty()) {
            Link.DeniedPath = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
        }
    }

    Link.DetailData.reset();
    return 1;
}

} // namespace zidovizez
