// Linux: device events and where an interface sits, both from libudev.
#include "device_events.h"
#include "device_session.h"

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zidovizez::cli {

namespace {

int StopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(StopPipe[1], &byte, 1);
    errno = saved;
}

class UdevEvents : public DeviceEvents {
public:
    ~UdevEvents() override
    {
        if (handlersSet) {
            sigaction(SIGINT, &oldInt, nullptr);
            sigaction(SIGTERM, &oldTerm, nullptr);
        }
        for (int &fd : StopPipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    bool Start(std::string &problem) override
    {
        if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return Refuse(problem, std::string("no pipe: ") + std::strerror(errno));
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
        handlersSet = true;

        context = udev_new();
        if (!context)
            return Refuse(problem, "libudev cannot start");
        // udev's own events come once its rules have run, so the node already
        // carries the access they grant; without a udev daemon they never
        // come, and the kernel's are all there is (the node exists by then:
        // devtmpfs makes it before the kernel announces the device).
        const bool udevRuns = access("/run/udev/control", F_OK) == 0;
        monitor = udev_monitor_new_from_netlink(context, udevRuns ? "udev" : "kernel");
        if (!monitor)
            return Refuse(problem, std::string("cannot listen to ") + (udevRuns ? "udev's" : "the kernel's") +
                                       " device events: " + std::strerror(errno));
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
        if (udev_monitor_enable_receiving(monitor) < 0)
            return Refuse(problem, std::string("cannot receive device events: ") + std::strerror(errno));
        return true;
    }

    bool Wait() override
    {
        pollfd waiting[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        for (;;) {
            if (poll(waiting, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (waiting[1].revents)
                return false;
            // All that has queued up, then one scan for the lot.
            bool hidraw = false;
            while (udev_device *device = udev_monitor_receive_device(monitor)) {
                const char *subsystem = udev_device_get_subsystem(device);
                hidraw = hidraw || (subsystem && std::strcmp(subsystem, "hidraw") == 0);
                udev_device_unref(device);
            }
            if (hidraw)
                return true;
        }
    }

private:
    static bool Refuse(std::string &problem, const std::string &why)
    {
        problem = why;
        return false;
    }

    struct udev *context = nullptr;
    struct udev_monitor *monitor = nullptr;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    bool handlersSet = false;
};

} // namespace

std::unique_ptr<DeviceEvents> PlatformDeviceEvents() { return std::make_unique<UdevEvents>(); }

// The hidraw node's HID device is this appearance of the interface (the
// kernel numbers each one anew); the USB device above it is the physical
// device, shared by all its interfaces. A HID device with no USB device above
// it (Bluetooth, uhid) is a physical device of its own.
Origin InterfaceOrigin(const std::string &path)
{
    const std::string prefix = "/dev/";
    const std::string node = path.substr(0, path.find('#'));
    if (node.compare(0, prefix.size() + 6, prefix + "hidraw") != 0)
        return {};
    Origin origin;
    struct udev *context = udev_new();
    if (!context)
        return origin;
    if (udev_device *hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", node.substr(prefix.size()).c_str())) {
        if (udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr)) {
            origin.Instance = udev_device_get_syspath(hid);
            udev_device *usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
            origin.PhysicalDevice = usb ? udev_device_get_syspath(usb) : origin.Instance;
        }
        udev_device_unref(hidraw);
    }
    udev_unref(context);
    return origin;
}

} // namespace zidovizez::cli
