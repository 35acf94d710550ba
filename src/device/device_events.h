// Word from the platform that HID interfaces came or went, for the window and
// for zidovizez-cli's watch.
//
// Linux: udev's monitor (libudev). It listens to udev's events where a udev
// daemon runs, since by then udev has applied the rules that let the user open
// the node; where none runs (containers, the system tests' guest) it listens
// to the kernel's own, as udev's would never come. Windows: the arrival and
// removal notifications of the HID interface class, sent to a window as
// WM_DEVICECHANGE messages (windows/device_events.h).
//
// Events can be lost (a burst overflows the socket's buffer); the source then
// says so, and the answer is a full scan: a scan is the truth, events only
// say when to look.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zidovizez {

struct DeviceChanges {
    // Interfaces of the device this build looks for that came, changed or
    // left, as the platform names them: the hidraw node on Linux
    // ("/dev/hidraw3"), the interface path on Windows.
    std::vector<std::string> Arrived;
    std::vector<std::string> Left;
    // Events may have been lost: anything may have changed.
    bool Lost = false;

    bool Any() const { return Lost || !Arrived.empty() || !Left.empty(); }
    void Add(const DeviceChanges &more);
};

// A burst (a hub's worth of devices, one device's several nodes, udev's
// "add" then "bind") settles into one scan once events stop for this long,
// and no burst holds a scan back longer than MaxBurstTime.
constexpr std::chrono::milliseconds QuietTime{150};
constexpr std::chrono::milliseconds MaxBurstTime{1000};

// Whether an interface path names the interface an event named.
bool PathIsInterface(const std::string &path, const std::string &eventName);

#ifndef _WIN32
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Starts listening, before the first scan so that nothing plugged in
    // between is missed; false, with the reason, when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // Readable when events wait, for a main loop or poll(2) to watch.
    virtual int Descriptor() const = 0;
    // Takes every event waiting, without blocking; events of other devices
    // are dropped here.
    virtual DeviceChanges Take() = 0;
};

std::unique_ptr<DeviceEventSource> PlatformDeviceEventSource();

// The device a hidraw node's sysfs path belongs to, from the kernel's name of
// its HID device: ".../0003:1209:5318.0004/hidraw/hidraw3" is bus 3, vendor
// 1209, product 5318. Read from the path alone, so it answers for a node that
// is already gone.
bool DevicePathIsOurs(const std::string &sysfsPath);
#endif

} // namespace zidovizez
