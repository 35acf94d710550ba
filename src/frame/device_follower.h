// Tells the window, on its own thread and through the toolkit's main loop,
// that interfaces of its device came or went; nothing here blocks the loop or
// touches a control. The platform's DeviceEventSource says what came; this
// only hooks it to the loop.
//
// wxGTK: the source's descriptor is watched by GLib's main loop, which runs
// wxGTK's. wxMSW: the notifications come to the window itself as messages,
// which the follower hands to the source.
#pragma once

#include "device_events.h"

#include <functional>
#include <memory>

class wxWindow;

class DeviceFollower {
public:
    using Notify = std::function<void(const zidovizez::DeviceChanges &changes)>;

    // Follows the platform's events for window, or source's when one is
    // given (tests). A follower that cannot listen stays silent: Repeat still
    // finds the device.
    DeviceFollower(wxWindow *window, Notify notify, std::unique_ptr<zidovizez::DeviceEventSource> source = nullptr);
    ~DeviceFollower();
    DeviceFollower(const DeviceFollower &) = delete;
    DeviceFollower &operator=(const DeviceFollower &) = delete;

    struct Platform;

private:
    std::unique_ptr<Platform> platform;
};
