#include "device_session.h"

#include "device_match.h"
#include "device_strings.h"
#include "interface_scan.h"

#include <cstdint>

namespace zidovizez::cli {

namespace {

std::optional<std::string> QueryString(bool (HidServices::*query)(FileHandle, void *, std::uint32_t), FileHandle handle)
{
    // A fresh window per query: a failed query must not show the string before.
    std::uint8_t window[StringWindowSize] = {};
    if (!(Services().*query)(handle, window, StringWindowSize))
        return std::nullopt;
    return ToUtf8(DecodeStringWindow(window, StringWindowSize));
}

Interface Examine(const std::u16string &path)
{
    HidServices &hid = Services();
    Interface device;
    device.WidePath = path;
    device.Path = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
    const Origin origin = InterfaceOrigin(device.Path);
    device.PhysicalDevice = origin.PhysicalDevice;
    device.Instance = origin.Instance;
    device.Handle = hid.CreateFileW(path.c_str(), GenericRead | GenericWrite, FileShareRead | FileShareWrite,
                                    OpenExisting, FileAttributeNormal);
    if (!device.IsOpen()) {
        device.OpenError = hid.LastError();
        return device;
    }
    device.Attributes.Size = sizeof(HidAttributes);
    device.AttributesRead = hid.HidD_GetAttributes(device.Handle, device.Attributes);
    device.SerialNumber = QueryString(&HidServices::HidD_GetSerialNumberString, device.Handle);
    device.Manufacturer = QueryString(&HidServices::HidD_GetManufacturerString, device.Handle);
    device.Product = QueryString(&HidServices::HidD_GetProductString, device.Handle);
    return device;
}

bool SameDevice(const Interface &a, const Interface &b)
{
    if (!a.PhysicalDevice.empty() && !b.PhysicalDevice.empty())
        return a.PhysicalDevice == b.PhysicalDevice;
    return a.SerialNumber && b.SerialNumber && !a.SerialNumber->empty() && *a.SerialNumber == *b.SerialNumber &&
           a.VendorId() == b.VendorId() && a.ProductId() == b.ProductId();
}

} // namespace

std::uint16_t Interface::VendorId() const { return AttributesRead ? Attributes.VendorID : zidovizez::VendorId; }
std::uint16_t Interface::ProductId() const { return AttributesRead ? Attributes.ProductID : zidovizez::ProductId; }

Session::Session()
{
    ForEachMatchingInterface([this](const std::u16string &path) { Interfaces.push_back(Examine(path)); });
}

Session::~Session()
{
    for (Interface &device : Interfaces) {
        if (device.IsOpen())
            Services().CloseHandle(device.Handle);
    }
}

std::vector<Device> GroupByDevice(const std::vector<Interface> &interfaces)
{
    std::vector<Device> devices;
    for (const Interface &candidate : interfaces) {
        Device *home = nullptr;
        for (Device &device : devices) {
            if (SameDevice(*device.front(), candidate)) {
                home = &device;
                break;
            }
        }
        if (home)
            home->push_back(&candidate);
        else
            devices.push_back({&candidate});
    }
    return devices;
}

bool ReadSettings(const Interface &device, ConfigurationReport &report)
{
    ConfigurationReport read{};
    if (!ReadReport(device.Handle, read))
        return false;
    report = read;
    return true;
}

bool WriteSettings(const Interface &device, ConfigurationReport report)
{
    return WriteReport(device.Handle, report);
}

} // namespace zidovizez::cli
