// Linux: HID interfaces come and go as hidraw nodes, told by udev's monitor.
#include "linux/device_events.h"

#include "device_match.h"

#include <libudev.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zidovizez {

namespace {

// Room for a burst: a hub of twelve units and the kernel's or udev's chatter
// for each is a few hundred kilobytes of messages; the default buffer holds
// about 200 KiB.
constexpr int HidrawBufferBytes = 4 * 1024 * 1024;

class UdevEventSource : public UdevMonitorSource {
public:
    UdevEventSource() : UdevMonitorSource("hidraw", HidrawBufferBytes) {}

private:
    void Note(udev_device *device, DeviceChanges &changes) override
    {
        const char *subsystem = udev_device_get_subsystem(device);
        const char *devpath = udev_device_get_devpath(device);
        const char *node = udev_device_get_devnode(device);
        if (!subsystem || std::strcmp(subsystem, "hidraw") != 0 || !devpath || !node || !DevicePathIsOurs(devpath))
            return;
        const char *action = udev_device_get_action(device);
        if (action && std::strcmp(action, "remove") == 0)
            changes.Left.push_back(node);
        else
            changes.Arrived.push_back(node);
    }
};

} // namespace

// Linux's events need no window.
std::unique_ptr<DeviceEventSource> PlatformDeviceEventSource(void *) { return std::make_unique<UdevEventSource>(); }

UdevMonitorSource::~UdevMonitorSource()
{
    if (Monitor)
        udev_monitor_unref(Monitor);
    if (Context)
        udev_unref(Context);
}

bool UdevMonitorSource::Start(std::string &problem)
{
    Context = udev_new();
    if (!Context) {
        problem = "libudev cannot start";
        return false;
    }
    // udev's own events come once its rules have run, so the node already
    // carries the access they grant; without a udev daemon they never come,
    // and the kernel's are all there is (the node exists by then: devtmpfs
    // makes it before the kernel announces the device).
    const bool udevRuns = access("/run/udev/control", F_OK) == 0;
    Monitor = udev_monitor_new_from_netlink(Context, udevRuns ? "udev" : "kernel");
    if (!Monitor) {
        problem = std::string("cannot listen to ") + (udevRuns ? "udev's" : "the kernel's") +
                  " device events: " + std::strerror(errno);
        return false;
    }
    udev_monitor_filter_add_match_subsystem_devtype(Monitor, Subsystem, nullptr);
    // Forcing the size needs CAP_NET_ADMIN; without it the socket gets what
    // the system allows an ordinary user (net.core.rmem_max).
    if (ReceiveBufferBytes > 0 && udev_monitor_set_receive_buffer_size(Monitor, ReceiveBufferBytes) < 0) {
        const int size = ReceiveBufferBytes;
        setsockopt(udev_monitor_get_fd(Monitor), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (udev_monitor_enable_receiving(Monitor) < 0) {
        problem = std::string("cannot receive device events: ") + std::strerror(errno);
        udev_monitor_unref(Monitor);
        Monitor = nullptr;
        return false;
    }
    return true;
}

EventSignal UdevMonitorSource::Signal() const
{
    EventSignal signal;
    signal.Descriptor = Monitor ? udev_monitor_get_fd(Monitor) : -1;
    return signal;
}

DeviceChanges UdevMonitorSource::Take()
{
    DeviceChanges changes;
    // Bounded, so a flood cannot keep the caller here for ever; what is left
    // stays readable for the next call.
    for (int taken = 0; Monitor && taken < 4096; ++taken) {
        errno = 0;
        udev_device *device = udev_monitor_receive_device(Monitor);
        if (!device) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // ENOBUFS: the socket overflowed and events were dropped; reading
            // goes on. Anything else: nothing can be trusted.
            changes.Lost = true;
            if (errno == ENOBUFS || errno == EINTR)
                continue;
            break;
        }
        Note(device, changes);
        udev_device_unref(device);
    }
    return changes;
}

bool DevicePathIsOurs(const std::string &sysfsPath)
{
    // The HID device's directory is the one above "hidraw/hidrawN".
    const std::size_t hidraw = sysfsPath.rfind("/hidraw/");
    if (hidraw == std::string::npos)
        return false;
    const std::size_t start = sysfsPath.rfind('/', hidraw - 1);
    const std::string name = sysfsPath.substr(start == std::string::npos ? 0 : start + 1, hidraw - start - 1);
    unsigned bus = 0, vendor = 0, product = 0;
    int numberStart = 0;
    if (std::sscanf(name.c_str(), "%4x:%4x:%4x.%n", &bus, &vendor, &product, &numberStart) != 3 || numberStart == 0)
        return false;
    // The device's number counts every HID device since boot, printed with
    // at least four digits: a machine that has seen 65,536 has five.
    const std::string number = name.substr(static_cast<std::size_t>(numberStart));
    if (number.size() < 4 ||
        !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        return false;
    return vendor == VendorId && product == ProductId;
}

} // namespace zidovizez
