// Telling watch when HID devices come and go, and when to stop.
//
// Linux: udev's monitor (libudev), no polling. It listens to udev's events
// where a udev daemon runs, since by then udev has applied the rules that let
// the user open the node; where none runs (containers, the system tests'
// guest) it listens to the kernel's own events instead, udev's would never
// come. Windows: the set of HID interfaces is scanned once a second.
// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break, closing the console on Windows)
// end the wait.
#pragma once

#include <memory>
#include <string>

namespace zidovizez::cli {

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    // Starts listening, before the first scan so that nothing plugged in
    // between is missed; false, with the reason, when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // Returns once the attached HID devices may have changed: true, scan
    // again; false, the watch is over.
    virtual bool Wait() = 0;
};

std::unique_ptr<DeviceEvents> PlatformDeviceEvents();

} // namespace zidovizez::cli
