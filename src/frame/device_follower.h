// Tells the window, on its own thread and through the toolkit's main loop,
// that interfaces of its device came or went; nothing here blocks the loop or
// touches a control.
//
// wxGTK: the event source's descriptor is watched by GLib's main loop, which
// runs wxGTK's. wxMSW: the HID interface class's arrival and removal
// notifications come to the window as WM_DEVICECHANGE messages.
#pragma once

#include "device_events.h"

#include <functional>
#include <memory>

class wxWindow;

class DeviceFollower {
public:
    using Notify = std::function<void(const zidovizez::DeviceChanges &changes)>;

    // Follows the platform's events for window. A follower that cannot
    // listen stays silent: Repeat still finds the device.
    DeviceFollower(wxWindow *window, Notify notify);
#ifndef _WIN32
    // Follows source instead (tests).
    DeviceFollower(std::unique_ptr<zidovizez::DeviceEventSource> source, Notify notify);
#endif
    ~DeviceFollower();
    DeviceFollower(const DeviceFollower &) = delete;
    DeviceFollower &operator=(const DeviceFollower &) = delete;

    struct Platform;

private:
    std::unique_ptr<Platform> platform;
};
