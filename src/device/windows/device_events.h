// Windows: HID interfaces come and go as WM_DEVICECHANGE messages to a window
// that asked for the HID interface class's notifications
// (RegisterDeviceNotification). The window gets them on its own thread,
// between its other messages: the program's window gives its own, and
// zidovizez-cli's watch lets the source make a message-only window.
#pragma once

#include "../device_events.h"
#include "../hid_services.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zidovizez {

// The calls that ask for and give up the notifications, replaceable so a
// test can stand in for them.
struct WindowsNotificationCalls {
    // RegisterDeviceNotificationW for interfaces of class, sent to window;
    // null on failure.
    std::function<void *(void *window, const Guid &interfaceClass)> Register;
    std::function<void(void *registration)> Unregister;
};

WindowsNotificationCalls PlatformNotificationCalls();

// What one WM_DEVICECHANGE says of this build's device, added to changes:
// an interface that arrived or left. False for anything else (other devices,
// other kinds of news).
bool ReadDeviceChange(std::uintptr_t wParam, std::intptr_t lParam, DeviceChanges &changes);

// PlatformDeviceEventSource with the registration's calls given.
std::unique_ptr<DeviceEventSource> NotificationEventSource(WindowsNotificationCalls calls, void *window = nullptr);

} // namespace zidovizez
