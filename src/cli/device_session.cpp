#include "device_session.h"

#include "device_match.h"
#include "device_strings.h"
#include "interface_scan.h"

#include <cstdint>

namespace zidovizez::cli {

namespace {

// The member pointer lets the three string queries share one path. Nothing is returned when the
// query itself fails, which callers keep apart from a string that was read and is empty.
std::optional<std::string> QueryString(bool (HidServices::*query)(FileHandle, void *, std::uint32_t), FileHandle handle)
{
    // A fresh window per query: a failed query must not show the string before.
    std::uint8_t window[StringWindowSize] = {};
    if (!(Services().*query)(handle, window, StringWindowSize))
        return std::nullopt;
    return ToUtf8(DecodeStringWindow(window, StringWindowSize));
}

// Works with a read/write handle as well as one opened with no access rights. Each query fails on
// its own, so a missing serial number does not cost the product name.
void QueryDetails(Interface &iface, FileHandle handle)
{
    HidServices &hid = Services();
    // The HID call expects Size to be filled in before it is asked for the attributes.
    iface.Attributes.Size = sizeof(HidAttributes);
    iface.AttributesRead = hid.HidD_GetAttributes(handle, iface.Attributes);
    iface.SerialNumber = QueryString(&HidServices::HidD_GetSerialNumberString, handle);
    iface.Manufacturer = QueryString(&HidServices::HidD_GetManufacturerString, handle);
    iface.Product = QueryString(&HidServices::HidD_GetProductString, handle);
}

// Examines what an interface that cannot be opened for use still tells.
void ExamineUnopened(Interface &iface)
{
    HidServices &hid = Services();
    // What it is needs no right to read or write it: an operator can tell
    // which unit on the bench failed.
    const FileHandle queries =
        hid.CreateFileW(iface.WidePath.c_str(), 0, FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal);
    if (queries != InvalidHandleValue) {
        QueryDetails(iface, queries);
        hid.CloseHandle(queries);
    }
}

bool OpenForUse(Interface &iface)
{
    HidServices &hid = Services();
    iface.Handle = hid.CreateFileW(iface.WidePath.c_str(), GenericRead | GenericWrite, FileShareRead | FileShareWrite,
                                   OpenExisting, FileAttributeNormal);
    if (iface.IsOpen()) {
        QueryDetails(iface, iface.Handle);
        return true;
    }
    // Saved here because ExamineUnopened makes another CreateFileW call, whose result would
    // replace this error.
    iface.OpenError = hid.LastError();
    return false;
}

// Lists one interface, and with OpenEach opens and examines it; false when
// it is gone already.
bool Examine(const std::u16string &path, Interface &iface, std::string &problem, Examination how)
{
    HidServices &hid = Services();
    iface.WidePath = path;
    // DecodeStringWindow takes its length in bytes: a path of 10 UTF-16 units is passed as 20.
    iface.Path = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
    const bool placed = hid.InterfaceOrigin(path.c_str(), iface.Place);
    // Taken before the opens below, which may set an error of their own.
    const ServiceError placeError = hid.LastError();
    // NotFound alone does not drop an interface: one whose place is still known stays listed, with
    // its open error.
    if (how == Examination::OpenEach && !OpenForUse(iface)) {
        // Unplugged since the list was made: its own event follows.
        if (iface.OpenError == ServiceError::NotFound && !placed)
            return false;
        ExamineUnopened(iface);
    } else if (how == Examination::PlaceOnly && !placed) {
        // Whether it is gone, asked without the right to use it.
        const FileHandle probe =
            hid.CreateFileW(path.c_str(), 0, FileShareRead | FileShareWrite, OpenExisting, FileAttributeNormal);
        // Any other failure, such as denied access, still proves nothing about absence, so the
        // interface stays listed.
        if (probe == InvalidHandleValue && hid.LastError() == ServiceError::NotFound)
            return false;
        if (probe != InvalidHandleValue)
            hid.CloseHandle(probe);
    }
    // A place that is unknown without an error is no problem to report; even with one, the
    // interface is kept and the scan just counts as incomplete.
    if (!placed && placeError != ServiceError::None)
        problem = "cannot tell which device " + iface.Path + " belongs to: " + Describe(placeError);
    return true;
}

bool SameDevice(const Interface &a, const Interface &b)
{
    // Two physical names settle the matter alone: if they differ, equal serial numbers do not join
    // the interfaces. The serial number is consulted when at least one name is missing.
    if (!a.Place.PhysicalDevice.empty() && !b.Place.PhysicalDevice.empty())
        return a.Place.PhysicalDevice == b.Place.PhysicalDevice;
    return a.SerialNumber && b.SerialNumber && !a.SerialNumber->empty() && *a.SerialNumber == *b.SerialNumber &&
           a.VendorId() == b.VendorId() && a.ProductId() == b.ProductId();
}

} // namespace

// When the attributes could not be read, the program's own constants stand in. The namespace
// qualifier is needed, since the bare name would find this member function.
std::uint16_t Interface::VendorId() const { return AttributesRead ? Attributes.VendorID : zidovizez::VendorId; }
std::uint16_t Interface::ProductId() const { return AttributesRead ? Attributes.ProductID : zidovizez::ProductId; }

Session::Session(Examination how)
{
    // The walk goes on after a problem, and the first one is the one kept in Incomplete.
    const bool whole = ForEachMatchingInterface([this, how](const std::u16string &path) {
        Interface found;
        std::string problem;
        // Interface has no destructor that closes its handle, so the moved-from local leaves the
        // stored one open.
        if (Examine(path, found, problem, how))
            Interfaces.push_back(std::move(found));
        if (!problem.empty() && Incomplete.empty())
            Incomplete = problem;
    });
    if (!whole && Incomplete.empty())
        Incomplete = "the list of HID interfaces could not be read whole: " + std::string(Describe(Services().LastError()));
}

Session::~Session()
{
    for (Interface &iface : Interfaces)
        Close(iface);
}

void OpenAndExamine(Interface &iface)
{
    // The interface must not be open already: its Handle is overwritten without being closed.
    if (!OpenForUse(iface))
        ExamineUnopened(iface);
}

void Close(Interface &iface)
{
    if (iface.IsOpen())
        Services().CloseHandle(iface.Handle);
    // Resetting the handle makes a second Close do nothing, so a caller may close early and the
    // session's destructor can still visit every interface.
    iface.Handle = InvalidHandleValue;
}

std::vector<Device> GroupByDevice(const std::vector<Interface> &interfaces)
{
    std::vector<const Interface *> listed;
    for (const Interface &iface : interfaces)
        listed.push_back(&iface);
    return GroupByDevice(listed);
}

std::vector<Device> GroupByDevice(const std::vector<const Interface *> &interfaces)
{
    std::vector<Device> devices;
    for (const Interface *listed : interfaces) {
        const Interface &candidate = *listed;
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

bool ReadSettings(const Interface &iface, ConfigurationReport &report)
{
    // Read into a local first, so a failed or partial read does not reach the caller's report.
    ConfigurationReport read{};
    if (!ReadReport(iface.Handle, read))
        return false;
    report = read;
    return true;
}

bool WriteSettings(const Interface &iface, ConfigurationReport report)
{
    return WriteReport(iface.Handle, report);
}

} // namespace zidovizez::cli
