// Word from the platform that HID interfaces came or went, for the window and
// for zidovizez-cli's watch.
//
// Linux: udev's monitor (libudev). It listens to udev's events where a udev
// daemon runs, since by then udev has applied the rules that let the user open
// the node; where none runs (containers, the system tests' guest) it listens
// to the kernel's own, as udev's would never come (linux/device_events.cpp).
// Windows: the arrival and removal notifications of the HID interface class,
// sent to a window as WM_DEVICECHANGE messages (windows/device_events.h).
//
// Events can be lost (a burst overflows the socket's buffer); the source then
// says so, and the answer is a full scan: a scan is the truth, events only
// say when to look.
#pragma once

#include <chrono>
#include <cstdint>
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

// What a loop watches to learn that a source has events waiting.
struct EventSignal {
    // Linux: readable when events wait, for a main loop or poll(2).
    int Descriptor = -1;
    // Windows: the window (an HWND) the notifications come to, as Message.
    // The thread that owns it must dispatch its messages.
    void *Window = nullptr;
    unsigned Message = 0;
};

// The one source of device events: each platform folder has its own
// (linux/, windows/); the window's follower and the CLI's watch adapt it to
// their loops.
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Starts listening, before the first scan so that nothing plugged in
    // between is missed; false, with the reason, when it cannot.
    virtual bool Start(std::string &problem) = 0;
    virtual EventSignal Signal() const = 0;
    // One Signal().Message that came to Signal().Window, whose parameters
    // carry the news; true when it told of this build's device. Sources that
    // signal with a descriptor get none.
    virtual bool Receive(std::uintptr_t wParam, std::intptr_t lParam)
    {
        (void)wParam;
        (void)lParam;
        return false;
    }
    // Takes every event waiting, without blocking; events of other devices
    // are dropped here.
    virtual DeviceChanges Take() = 0;
};

// The platform's source. Where news comes as window messages, window is the
// window to send them to, whose loop hands each one to Receive; null makes a
// message-only window of the source's own, on the thread that calls Start.
std::unique_ptr<DeviceEventSource> PlatformDeviceEventSource(void *window = nullptr);

} // namespace zidovizez
