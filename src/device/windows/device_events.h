// Windows: HID interfaces come and go as WM_DEVICECHANGE messages to a window
// that asked for the HID interface class's notifications
// (RegisterDeviceNotification). The window gets them on its own thread,
// between its other messages; zidovizez-cli makes a message-only window of
// its own for them.
#pragma once

#include "../device_events.h"
#include "../hid_services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

constexpr unsigned DeviceChangeMessage = 0x0219; // WM_DEVICECHANGE

// What one WM_DEVICECHANGE says of this build's device, added to changes:
// an interface that arrived or left. False for anything else (other devices,
// other kinds of news).
bool ReadDeviceChange(std::uintptr_t wParam, std::intptr_t lParam, DeviceChanges &changes);

// A message-only window that asks for the notifications and keeps what they
// say until taken. The thread that starts it must pump its messages
// (PumpAndTake).
class WindowsDeviceEvents {
public:
    explicit WindowsDeviceEvents(WindowsNotificationCalls calls = PlatformNotificationCalls());
    ~WindowsDeviceEvents();
    WindowsDeviceEvents(const WindowsDeviceEvents &) = delete;
    WindowsDeviceEvents &operator=(const WindowsDeviceEvents &) = delete;

    bool Start(std::string &problem);
    // The window the notifications go to (an HWND).
    void *Window() const { return window; }
    // Handles the messages waiting for this thread, then hands over what
    // the notifications said.
    DeviceChanges PumpAndTake();

private:
    friend struct WindowsDeviceEventsProcedure;

    WindowsNotificationCalls calls;
    void *window = nullptr;
    void *registration = nullptr;
    DeviceChanges pending;
};

} // namespace zidovizez
