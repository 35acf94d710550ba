#include "linux/hid_services.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace zidovizez {

namespace {

constexpr char HidrawPrefix[] = "/dev/hidraw";

// hidapi wants a buffer for the whole string; the services cut it to the window.
constexpr std::size_t MaxDeviceStringChars = 256;

// A node opened with no access rights: what hidapi's enumeration knows
// of it without opening it (the serial number is the HID device's
// HID_UNIQ, the other strings the USB device's).
struct Enumerated {
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::uint16_t Release = 0;
    std::wstring Serial;
    std::wstring Manufacturer;
    std::wstring Product;
};

// Safe to call from several threads at once, each with handles of its own
// (zidovizez-cli tries units side by side): the books below are kept under a
// lock that is never held across a call that can wait on a device, so a
// feature request that hangs holds back no other handle. hidapi keeps one
// error string for the whole process, which hid_init, hid_enumerate and
// hid_open_path free and replace; those calls take turns.
class LinuxHidServices : public HidServicesBackEnd {
public:
    LinuxHidServices()
    {
        Utf8Strings utf8;
        hid_init();
    }
    ~LinuxHidServices() override
    {
        Utf8Strings utf8;
        for (auto &[handle, device] : Devices)
            hid_close(device);
        for (Snapshot *set : LiveSets)
            delete set;
        hid_exit();
    }

    void HidD_GetHidGuid(Guid &HidGuid) override { HidGuid = HidInterfaceClass; }

    DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &, std::uint32_t) override
    {
        hid_device_info *list = Enumerate();
        // hidapi answers "none" and "could not look" alike; only the first
        // leaves no hidraw node behind.
        if (!list && AnyHidrawNode()) {
            Fail(ServiceError::Io);
            return nullptr;
        }
        // Called from the window's event handlers, which must not see an
        // exception: running out of memory is a failed call.
        try {
            auto set = std::make_unique<Snapshot>();
            // hidapi lists a node once per top-level collection; the node is
            // the interface, so each is taken once.
            std::set<std::string> seen;
            for (const hid_device_info *info = list; info; info = info->next) {
                if (info->path && seen.insert(info->path).second)
                    set->Paths.push_back(LinuxInterfacePath(info->path, info->vendor_id, info->product_id));
            }
            hid_free_enumeration(list);
            const std::lock_guard<std::mutex> books(Books);
            LiveSets.insert(set.get());
            Succeed();
            return set.release();
        } catch (const std::bad_alloc &) {
            hid_free_enumeration(list);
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
        hid_device *device = nullptr;
        {
            Utf8Strings utf8;
            const std::lock_guard<std::mutex> turn(HidapiGlobals);
            device = hid_open_path(node.c_str()); // read and write, as the program needs both
        }
        if (!device) {
            Fail(OpenErrorOfNode(node));
            return InvalidHandleValue;
        }
        const std::lock_guard<std::mutex> books(Books);
        const FileHandle handle = NextHandle++;
        try {
            Devices[handle] = device;
        } catch (const std::bad_alloc &) {
            hid_close(device);
            Fail(ServiceError::Io);
            return InvalidHandleValue;
        }
        Succeed();
        return handle;
    }

    bool CloseHandle(FileHandle Handle) override
    {
        hid_device *device = nullptr;
        {
            const std::lock_guard<std::mutex> books(Books);
            if (QueryOnly.erase(Handle))
                return Succeed();
            const auto found = Devices.find(Handle);
            if (found == Devices.end())
                return Fail(ServiceError::InvalidHandle);
            device = found->second;
            Devices.erase(found);
        }
        Utf8Strings utf8;
        hid_close(device);
        return Succeed();
    }

    bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) override
    {
        {
            const std::lock_guard<std::mutex> books(Books);
            if (const auto known = QueryOnly.find(HidDeviceObject); known != QueryOnly.end()) {
                Attributes.VendorID = known->second.VendorId;
                Attributes.ProductID = known->second.ProductId;
                Attributes.VersionNumber = known->second.Release;
                return Succeed();
            }
        }
        hid_device *device = DeviceOf(HidDeviceObject);
        if (!device)
            return false;
        Utf8Strings utf8;
        errno = 0;
        const hid_device_info *info = hid_get_device_info(device);
        if (!info)
            return Fail(ServiceErrorOfErrno(errno));
        Attributes.VendorID = info->vendor_id;
        Attributes.ProductID = info->product_id;
        Attributes.VersionNumber = info->release_number;
        return Succeed();
    }

    bool HidD_GetSerialNumberString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, hid_get_serial_number_string, &Enumerated::Serial, Buffer, BufferLength);
    }
    bool HidD_GetManufacturerString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, hid_get_manufacturer_string, &Enumerated::Manufacturer, Buffer, BufferLength);
    }
    bool HidD_GetProductString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, hid_get_product_string, &Enumerated::Product, Buffer, BufferLength);
    }

    bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        hid_device *device = DeviceOf(HidDeviceObject);
        if (!device)
            return false;
        // Read into a copy: a device that answers short must leave the
        // caller's report as it was.
        std::vector<unsigned char> report(static_cast<unsigned char *>(ReportBuffer),
                                          static_cast<unsigned char *>(ReportBuffer) + ReportBufferLength);
        Utf8Strings utf8;
        errno = 0;
        const int got = hid_get_feature_report(device, report.data(), report.size());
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
        hid_device *device = DeviceOf(HidDeviceObject);
        if (!device)
            return false;
        Utf8Strings utf8;
        errno = 0;
        const int sent = hid_send_feature_report(device, static_cast<const unsigned char *>(ReportBuffer),
                                                 ReportBufferLength);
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

    hid_device *DeviceOf(FileHandle handle)
    {
        const std::lock_guard<std::mutex> books(Books);
        if (QueryOnly.count(handle)) {
            Fail(ServiceError::AccessDenied);
            return nullptr;
        }
        const auto found = Devices.find(handle);
        if (found == Devices.end()) {
            Fail(ServiceError::InvalidHandle);
            return nullptr;
        }
        return found->second;
    }

    bool QueryString(FileHandle handle, int (*query)(hid_device *, wchar_t *, size_t),
                     std::wstring Enumerated::*known, void *buffer, std::uint32_t length)
    {
        {
            const std::lock_guard<std::mutex> books(Books);
            if (const auto found = QueryOnly.find(handle); found != QueryOnly.end()) {
                WideToStringWindow((found->second.*known).c_str(), buffer, length);
                return Succeed();
            }
        }
        hid_device *device = DeviceOf(handle);
        if (!device)
            return false;
        wchar_t text[MaxDeviceStringChars] = {};
        Utf8Strings utf8;
        errno = 0;
        if (query(device, text, MaxDeviceStringChars) < 0)
            return Fail(ServiceErrorOfErrno(errno));
        WideToStringWindow(text, buffer, length);
        return Succeed();
    }

    FileHandle OpenForQueries(const std::string &node)
    {
        Utf8Strings utf8;
        hid_device_info *list = Enumerate();
        const hid_device_info *info = list;
        while (info && !(info->path && node == info->path))
            info = info->next;
        if (!info) {
            hid_free_enumeration(list);
            Fail(ServiceError::NotFound);
            return InvalidHandleValue;
        }
        try {
            Enumerated known;
            known.VendorId = info->vendor_id;
            known.ProductId = info->product_id;
            known.Release = info->release_number;
            known.Serial = info->serial_number ? info->serial_number : L"";
            known.Manufacturer = info->manufacturer_string ? info->manufacturer_string : L"";
            known.Product = info->product_string ? info->product_string : L"";
            hid_free_enumeration(list);
            const std::lock_guard<std::mutex> books(Books);
            const FileHandle handle = NextHandle++;
            QueryOnly[handle] = std::move(known);
            Succeed();
            return handle;
        } catch (const std::bad_alloc &) {
            hid_free_enumeration(list);
            Fail(ServiceError::Io);
            return InvalidHandleValue;
        }
    }

    hid_device_info *Enumerate()
    {
        Utf8Strings utf8;
        const std::lock_guard<std::mutex> turn(HidapiGlobals);
        return hid_enumerate(0, 0);
    }

    std::mutex HidapiGlobals;
    std::mutex Books; // LiveSets, QueryOnly, Devices, NextHandle
    std::set<Snapshot *> LiveSets;
    std::map<FileHandle, Enumerated> QueryOnly;
    std::map<FileHandle, hid_device *> Devices;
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
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "hidapi's wide strings are UTF-32 on Linux");
    std::u32string points;
    for (const wchar_t *c = text; *c; ++c)
        points += static_cast<char32_t>(*c);
    EncodeStringWindow(points, buffer, windowBytes);
}

ServiceError OpenErrorOfNode(const std::string &node)
{
    // hidapi's failed open does its own error bookkeeping after open(2), which
    // need not leave errno alone; so the node is asked again, with the same
    // access, and the answer taken straight from that call.
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return ServiceErrorOfErrno(errno);
    close(fd);
    return ServiceError::Io; // opens now: whatever failed was not the node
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
