#include "linux/hid_services.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"

#include <libudev.h>
#include <linux/hidraw.h>
#include <linux/input.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace zidovizez {

namespace {

constexpr char HidrawPrefix[] = "/dev/hidraw";

// Strings are cut to this before the window, as the kernel's were by the
// buffer the program once read them into.
constexpr std::size_t MaxDeviceStringChars = 256;

// What the kernel tells of a node without opening it (the serial number is
// the HID device's HID_UNIQ, the other strings the USB device's; a HID device
// with no USB device above it has its name for a product and no maker).
struct Enumerated {
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::uint16_t Release = 0;
    std::wstring Serial;
    std::wstring Manufacturer;
    std::wstring Product;
};

struct Node {
    std::string Path; // /dev/hidrawN
    Enumerated Known;
};

// The kernel's UTF-8, converted with the C library (as the program always has:
// a string that is not UTF-8 reads as none).
std::wstring WideOf(const char *utf8)
{
    if (!utf8)
        return {};
    Utf8Strings inUtf8;
    const std::size_t length = std::mbstowcs(nullptr, utf8, 0);
    if (length == static_cast<std::size_t>(-1))
        return {};
    std::wstring wide(length, L'\0');
    std::mbstowcs(wide.data(), utf8, length);
    return wide;
}

// hidraw nodes are found and described through libudev, and opened and asked
// for reports with hidraw's own calls, not through hidapi (0.13.1): its
// enumeration and string calls pass a HID device's uevent to strlen
// unchecked, null for a device unplugged in between, and its open, when the
// device goes between open(2) and its first ioctl, writes its error into the
// handle it has just freed. Every value libudev hands back may be null for a
// device that went away; such a node is not there.
std::optional<Node> NodeOf(udev_device *hidraw)
{
    const char *path = udev_device_get_devnode(hidraw);
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!path || !hid)
        return std::nullopt;
    const char *id = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (!id || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3)
        return std::nullopt;
    // The buses hidapi lists; the others (virtual input, for one) it never did.
    if (bus != BUS_USB && bus != BUS_BLUETOOTH && bus != BUS_I2C && bus != BUS_SPI)
        return std::nullopt;
    Node node;
    node.Path = path;
    node.Known.VendorId = static_cast<std::uint16_t>(vendor);
    node.Known.ProductId = static_cast<std::uint16_t>(product);
    node.Known.Serial = WideOf(udev_device_get_property_value(hid, "HID_UNIQ"));
    udev_device *usb = bus == BUS_USB ? udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")
                                      : nullptr;
    if (usb) {
        node.Known.Manufacturer = WideOf(udev_device_get_sysattr_value(usb, "manufacturer"));
        node.Known.Product = WideOf(udev_device_get_sysattr_value(usb, "product"));
        const char *release = udev_device_get_sysattr_value(usb, "bcdDevice");
        node.Known.Release = release ? static_cast<std::uint16_t>(std::strtoul(release, nullptr, 16)) : 0;
    } else {
        node.Known.Product = WideOf(udev_device_get_property_value(hid, "HID_NAME"));
    }
    return node;
}

// Every hidraw node there is, in the kernel's order; none when the kernel's
// list cannot be read. Where udev runs, a node it has not finished with is
// left out: its rules have not yet given it its group or the seat's ACL, so
// opening it now would be refused, and udev's event for it follows, which
// a watch scans again on. (A scan woken by another event, the HID device's
// own for one, comes while its node is still the kernel's root-only one.)
std::optional<std::vector<Node>> EnumerateNodes()
{
    udev *context = udev_new();
    if (!context)
        return std::nullopt;
    std::optional<std::vector<Node>> nodes;
    udev_enumerate *walk = udev_enumerate_new(context);
    const bool udevRuns = access("/run/udev/control", F_OK) == 0;
    if (walk && udev_enumerate_add_match_subsystem(walk, "hidraw") >= 0 &&
        (!udevRuns || udev_enumerate_add_match_is_initialized(walk) >= 0) && udev_enumerate_scan_devices(walk) >= 0) {
        try {
            nodes.emplace();
            for (udev_list_entry *entry = udev_enumerate_get_list_entry(walk); entry;
                 entry = udev_list_entry_get_next(entry)) {
                const char *syspath = udev_list_entry_get_name(entry);
                udev_device *hidraw = syspath ? udev_device_new_from_syspath(context, syspath) : nullptr;
                if (!hidraw)
                    continue; // gone since the list was made
                std::optional<Node> node = NodeOf(hidraw);
                udev_device_unref(hidraw);
                if (node)
                    nodes->push_back(std::move(*node));
            }
        } catch (const std::bad_alloc &) {
            nodes.reset();
        }
    }
    if (walk)
        udev_enumerate_unref(walk);
    udev_unref(context);
    return nodes;
}

// One node's facts, by its name; none once it is gone.
std::optional<Enumerated> FactsOfNode(const std::string &path)
{
    udev *context = udev_new();
    if (!context)
        return std::nullopt;
    std::optional<Enumerated> known;
    const std::string name = path.substr(std::strlen("/dev/"));
    if (udev_device *hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str())) {
        if (std::optional<Node> node = NodeOf(hidraw); node && node->Path == path)
            known = std::move(node->Known);
        udev_device_unref(hidraw);
    }
    udev_unref(context);
    return known;
}

// Safe to call from several threads at once, each with handles of its own
// (zidovizez-cli tries units side by side): the books below are kept under a
// lock that is never held across a call that can wait on a device, so a
// feature request that hangs holds back no other handle, and a scan waits
// for no open (which hidraw holds while another node's request hangs).
class LinuxHidServices : public HidServicesBackEnd {
public:
    ~LinuxHidServices() override
    {
        for (auto &[handle, open] : Devices)
            close(open.Descriptor);
        for (Snapshot *set : LiveSets)
            delete set;
    }

    void HidD_GetHidGuid(Guid &HidGuid) override { HidGuid = HidInterfaceClass; }

    DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &, std::uint32_t) override
    {
        const std::optional<std::vector<Node>> nodes = EnumerateNodes();
        // A kernel without hidraw has no list to read: no interfaces, not a failure.
        if (!nodes && AnyHidrawNode()) {
            Fail(ServiceError::Io);
            return nullptr;
        }
        // Called from the window's event handlers, which must not see an
        // exception: running out of memory is a failed call.
        try {
            auto set = std::make_unique<Snapshot>();
            for (const Node &node : nodes ? *nodes : std::vector<Node>())
                set->Paths.push_back(LinuxInterfacePath(node.Path, node.Known.VendorId, node.Known.ProductId));
            const std::lock_guard<std::mutex> books(Books);
            LiveSets.insert(set.get());
            Succeed();
            return set.release();
        } catch (const std::bad_alloc &) {
            Fail(ServiceError::Io);
            return nullptr;
        }
    }

    bool SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                     std::uint32_t MemberIndex, SpDeviceInterfaceData &data) override
    {
        const std::lock_guard<std::mutex> books(Books);
        const Snapshot *set = Find(DeviceInfoSet);
        if (!set)
            return Fail(ServiceError::InvalidHandle);
        if (!HasOwnSize(data))
            return Fail(ServiceError::Io);
        if (MemberIndex >= set->Paths.size())
            return Fail(ServiceError::NotFound);
        data.InterfaceClassGuid = InterfaceClassGuid;
        data.Reserved = MemberIndex;
        return Succeed();
    }

    bool SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet, const SpDeviceInterfaceData &data,
                                          SpDeviceInterfaceDetailData *DetailData, std::uint32_t DetailDataSize,
                                          std::uint32_t *RequiredSize) override
    {
        const std::lock_guard<std::mutex> books(Books);
        const Snapshot *set = Find(DeviceInfoSet);
        if (!set)
            return Fail(ServiceError::InvalidHandle);
        if (!HasOwnSize(data) || !HasOwnSize(DetailData))
            return Fail(ServiceError::Io);
        if (data.Reserved >= set->Paths.size())
            return Fail(ServiceError::InvalidHandle);
        const std::u16string &path = set->Paths[data.Reserved];
        const auto pathBytes = static_cast<std::uint32_t>((path.size() + 1) * sizeof(char16_t));
        const auto needed = static_cast<std::uint32_t>(offsetof(SpDeviceInterfaceDetailData, DevicePath)) + pathBytes;
        if (RequiredSize)
            *RequiredSize = needed;
        if (!DetailData || DetailDataSize < needed)
            return Fail(ServiceError::ShortTransfer);
        std::memcpy(DetailData->DevicePath, path.c_str(), pathBytes);
        return Succeed();
    }

    bool SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet) override
    {
        auto *set = static_cast<Snapshot *>(DeviceInfoSet);
        {
            const std::lock_guard<std::mutex> books(Books);
            if (!LiveSets.erase(set))
                return Fail(ServiceError::InvalidHandle);
        }
        delete set;
        return Succeed();
    }

    FileHandle CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t, std::uint32_t,
                           std::uint32_t) override
    {
        // No exception may reach the window's handlers: out of memory fails the call.
        std::string node;
        try {
            node = FileName ? LinuxNodeOfPath(FileName) : std::string();
        } catch (const std::bad_alloc &) {
            Fail(ServiceError::Io);
            return InvalidHandleValue;
        }
        if (node.empty()) {
            Fail(ServiceError::NotFound);
            return InvalidHandleValue;
        }
        if (DesiredAccess == 0)
            return OpenForQueries(node);
        const int descriptor = open(node.c_str(), O_RDWR | O_CLOEXEC); // read and write, as the program needs both
        if (descriptor < 0) {
            Fail(ServiceErrorOfErrno(errno));
            return InvalidHandleValue;
        }
        try {
            // Read now: one that goes before its strings are asked for has
            // none, rather than strings of whatever gets its node next.
            OpenDevice open{descriptor, FactsOfNode(node)};
            const std::lock_guard<std::mutex> books(Books);
            const FileHandle handle = NextHandle++;
            Devices[handle] = std::move(open);
            Succeed();
            return handle;
        } catch (const std::bad_alloc &) {
            close(descriptor);
            Fail(ServiceError::Io);
            return InvalidHandleValue;
        }
    }

    bool CloseHandle(FileHandle Handle) override
    {
        int descriptor = -1;
        {
            const std::lock_guard<std::mutex> books(Books);
            if (QueryOnly.erase(Handle))
                return Succeed();
            const auto found = Devices.find(Handle);
            if (found == Devices.end())
                return Fail(ServiceError::InvalidHandle);
            descriptor = found->second.Descriptor;
            Devices.erase(found);
        }
        close(descriptor);
        return Succeed();
    }

    bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) override
    {
        const std::lock_guard<std::mutex> books(Books);
        const Enumerated *known = KnownOf(HidDeviceObject);
        if (!known)
            return false;
        Attributes.VendorID = known->VendorId;
        Attributes.ProductID = known->ProductId;
        Attributes.VersionNumber = known->Release;
        return Succeed();
    }

    bool HidD_GetSerialNumberString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, &Enumerated::Serial, Buffer, BufferLength);
    }
    bool HidD_GetManufacturerString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, &Enumerated::Manufacturer, Buffer, BufferLength);
    }
    bool HidD_GetProductString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, &Enumerated::Product, Buffer, BufferLength);
    }

    bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        const int descriptor = DescriptorOf(HidDeviceObject);
        if (descriptor < 0)
            return false;
        // Read into a copy: a device that answers short must leave the
        // caller's report as it was.
        std::vector<unsigned char> report(static_cast<unsigned char *>(ReportBuffer),
                                          static_cast<unsigned char *>(ReportBuffer) + ReportBufferLength);
        errno = 0;
        const int got = ioctl(descriptor, HIDIOCGFEATURE(report.size()), report.data());
        if (got < 0)
            return Fail(ServiceErrorOfErrno(errno));
        // hidraw counts the report ID byte, so a whole report is the buffer's length.
        if (static_cast<std::size_t>(got) < report.size())
            return Fail(ServiceError::ShortTransfer);
        std::memcpy(ReportBuffer, report.data(), report.size());
        return Succeed();
    }

    bool HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        const int descriptor = DescriptorOf(HidDeviceObject);
        if (descriptor < 0)
            return false;
        errno = 0;
        const int sent = ioctl(descriptor, HIDIOCSFEATURE(ReportBufferLength), ReportBuffer);
        if (sent < 0)
            return Fail(ServiceErrorOfErrno(errno));
        if (static_cast<std::uint32_t>(sent) < ReportBufferLength)
            return Fail(ServiceError::ShortTransfer);
        return Succeed();
    }


    // The hidraw node's HID device is this appearance of the interface (the
    // kernel numbers each one anew); the USB device above it is the physical
    // device, shared by all its interfaces. A HID device with no USB device
    // above it (Bluetooth, uhid) is a physical device of its own.
    bool InterfaceOrigin(const char16_t *DevicePath, Origin &origin) override
    {
        const std::string node = DevicePath ? LinuxNodeOfPath(DevicePath) : std::string();
        if (node.empty())
            return Fail(ServiceError::NotFound);
        struct udev *context = udev_new();
        if (!context)
            return Fail(ServiceError::Io);
        bool found = false;
        const std::string name = node.substr(std::strlen("/dev/"));
        if (udev_device *hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str())) {
            if (udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr)) {
                origin.Instance = udev_device_get_syspath(hid);
                udev_device *usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
                origin.PhysicalDevice = usb ? udev_device_get_syspath(usb) : origin.Instance;
                found = true;
            }
            udev_device_unref(hidraw);
        }
        udev_unref(context);
        return found ? Succeed() : Fail(access(node.c_str(), F_OK) == 0 ? ServiceError::Io : ServiceError::NotFound);
    }

private:
    static bool AnyHidrawNode()
    {
        DIR *nodes = opendir("/sys/class/hidraw");
        if (!nodes)
            return false;
        bool any = false;
        while (const dirent *entry = readdir(nodes))
            any = any || entry->d_name[0] != '.';
        closedir(nodes);
        return any;
    }

    struct Snapshot {
        std::vector<std::u16string> Paths;
    };

    const Snapshot *Find(DeviceInfoSetHandle handle) const
    {
        auto *set = static_cast<Snapshot *>(handle);
        return LiveSets.count(set) ? set : nullptr;
    }

    // A handle's node stays open until CloseHandle, which the caller does
    // not call while it uses the handle.
    int DescriptorOf(FileHandle handle)
    {
        const std::lock_guard<std::mutex> books(Books);
        if (QueryOnly.count(handle)) {
            Fail(ServiceError::AccessDenied);
            return -1;
        }
        const auto found = Devices.find(handle);
        if (found == Devices.end()) {
            Fail(ServiceError::InvalidHandle);
            return -1;
        }
        return found->second.Descriptor;
    }

    // Under Books.
    const Enumerated *KnownOf(FileHandle handle)
    {
        if (const auto found = QueryOnly.find(handle); found != QueryOnly.end())
            return &found->second;
        const auto found = Devices.find(handle);
        if (found == Devices.end()) {
            Fail(ServiceError::InvalidHandle);
            return nullptr;
        }
        if (!found->second.Known) {
            Fail(ServiceError::NotFound); // it went before its facts could be read
            return nullptr;
        }
        return &*found->second.Known;
    }

    bool QueryString(FileHandle handle, std::wstring Enumerated::*text, void *buffer, std::uint32_t length)
    {
        const std::lock_guard<std::mutex> books(Books);
        const Enumerated *known = KnownOf(handle);
        if (!known)
            return false;
        const std::wstring whole = (known->*text).substr(0, MaxDeviceStringChars - 1);
        WideToStringWindow(whole.c_str(), buffer, length);
        return Succeed();
    }

    FileHandle OpenForQueries(const std::string &node)
    {
        try {
            std::optional<Enumerated> known = FactsOfNode(node);
            if (!known) {
                Fail(ServiceError::NotFound);
                return InvalidHandleValue;
            }
            const std::lock_guard<std::mutex> books(Books);
            const FileHandle handle = NextHandle++;
            QueryOnly[handle] = std::move(*known);
            Succeed();
            return handle;
        } catch (const std::bad_alloc &) {
            Fail(ServiceError::Io);
            return InvalidHandleValue;
        }
    }

    struct OpenDevice {
        int Descriptor = -1;
        std::optional<Enumerated> Known; // none when it went before they were read
    };

    std::mutex Books; // LiveSets, QueryOnly, Devices, NextHandle
    std::set<Snapshot *> LiveSets;
    std::map<FileHandle, Enumerated> QueryOnly;
    std::map<FileHandle, OpenDevice> Devices;
    FileHandle NextHandle = 1;
};

} // namespace

Utf8Strings::Utf8Strings() : Previous(Utf8() ? uselocale(Utf8()) : nullptr) {}

Utf8Strings::~Utf8Strings()
{
    if (Previous)
        uselocale(Previous);
}

locale_t Utf8Strings::Utf8()
{
    // Made once and kept for the process; null where the C library has no
    // UTF-8 locale, and then strings convert as the thread's locale allows.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

std::u16string LinuxInterfacePath(const std::string &node, std::uint16_t vendorId, std::uint16_t productId)
{
    return AsciiToUtf16(node) + u"#" + DeviceMatchText(vendorId, productId);
}

std::string LinuxNodeOfPath(const std::u16string &path)
{
    const std::u16string node = path.substr(0, path.find(u'#'));
    const std::u16string prefix = AsciiToUtf16(HidrawPrefix);
    // Only hidraw nodes: whatever else a path names is not a HID interface.
    if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0)
        return {};
    for (std::size_t i = prefix.size(); i < node.size(); ++i) {
        if (node[i] < u'0' || node[i] > u'9')
            return {};
    }
    return std::string(node.begin(), node.end());
}

void WideToStringWindow(const wchar_t *text, void *buffer, std::size_t windowBytes)
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide strings are UTF-32 on Linux");
    std::u32string points;
    for (const wchar_t *c = text; *c; ++c)
        points += static_cast<char32_t>(*c);
    EncodeStringWindow(points, buffer, windowBytes);
}

ServiceError ServiceErrorOfErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ServiceError::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ServiceError::NotFound;
    case EPIPE:
        return ServiceError::DeviceRefused;
    default:
        return ServiceError::Io;
    }
}

std::unique_ptr<HidServices> CreatePlatformServices()
{
    return std::make_unique<LinuxHidServices>();
}

} // namespace zidovizez
