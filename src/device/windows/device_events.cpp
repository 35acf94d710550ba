/*
 * Turns Windows device-change messages into lists of HID interface paths that arrived or left,
 * keeping those that match this build's device. A source registers a window for the notifications
 * in Start, and each message then passes through ReadDeviceChange, which filters it and appends to
 * the pending changes until Take collects them. With a caller's window, the caller passes the
 * messages to Receive; with a window of the source's own, the window procedure does so as messages
 * are dispatched.
 */
#include "windows/device_events.h"

#include "device_match.h"
#include "device_strings.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbt.h>

#include "windows/guid.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zidovizez {

namespace {

constexpr wchar_t WindowClassName[] = L"ZidovizezDeviceEvents";

void *Register(void *window, const Guid &interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = PlatformGuid(interfaceClass);
    return RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void Unregister(void *registration) { UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration)); }

// Notifications spell paths in whatever case the driver chose.
bool NamesOurDevice(std::u16string path)
{
    // Only A to Z are folded and the search is exact, so the match text has to be lower-case to be
    // found. The path is a copy, which leaves the caller's spelling untouched.
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
    return path.find(DeviceMatchText()) != std::u16string::npos;
}

// News comes with the message, so the source keeps it until taken.
class NotificationSource : public DeviceEventSource {
public:
    NotificationSource(WindowsNotificationCalls calls, void *window)
        : calls(std::move(calls)), window(window), ownWindow(!window)
    {
    }

    ~NotificationSource() override
    {
        // The registration goes before the window it points to, and is null when Start did not
        // succeed. Windows lets only the creating thread destroy a window, so a source with its
        // own window must end on the thread that started it.
        if (registration)
            calls.Unregister(registration);
        if (ownWindow && window)
            DestroyWindow(static_cast<HWND>(window));
    }

    bool Start(std::string &problem) override
    {
        if (ownWindow && !MakeWindow()) {
            problem = "cannot make a window for device notifications";
            return false;
        }
        registration = calls.Register(window, HidInterfaceClass);
        if (!registration) {
            problem = "Windows does not send notifications of HID devices to this program";
            return false;
        }
        return true;
    }

    // With a window of the source's own, the handle is null until Start has made it.
    EventSignal Signal() const override
    {
        EventSignal signal;
        signal.Window = window;
        signal.Message = WM_DEVICECHANGE;
        return signal;
    }

    bool Receive(std::uintptr_t wParam, std::intptr_t lParam) override
    {
        return ReadDeviceChange(wParam, lParam, pending);
    }

    DeviceChanges Take() override
    {
        DeviceChanges taken;
        // Swapping with a fresh value leaves pending empty, so each change is handed out once.
        std::swap(taken, pending);
        return taken;
    }

private:
    static LRESULT CALLBACK Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Messages sent while the window is still being created find no source pointer yet and get
        // the default handling.
        auto *source = reinterpret_cast<NotificationSource *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && source) {
            source->Receive(wParam, lParam);
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    bool MakeWindow()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Handle;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = WindowClassName;
        // Already there from an earlier source of this process: fine.
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        HWND made = CreateWindowExW(0, WindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        if (!made)
            return false;
        window = made;
        SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

    WindowsNotificationCalls calls;
    void *window;
    // Recorded at construction, because window is no longer null once MakeWindow has filled it.
    const bool ownWindow;
    void *registration = nullptr;
    DeviceChanges pending;
};

} // namespace

WindowsNotificationCalls PlatformNotificationCalls() { return {Register, Unregister}; }

bool ReadDeviceChange(std::uintptr_t wParam, std::intptr_t lParam, DeviceChanges &changes)
{
    if ((wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) || !lParam)
        return false;
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
    // The size must reach the name field, or the subtraction below would wrap round to a huge
    // room.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return false;
    const auto *news = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(lParam);
    // The name runs to its NUL, within the size the message gives.
    const std::size_t room = (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
    std::u16string path;
    // The name starts at byte 28, so a 48-byte message has room for (48 - 28) / 2 = 10 units, and
    // the loop stops there even without a NUL. A 28-byte one gives an empty path.
    for (std::size_t i = 0; i < room && news->dbcc_name[i]; ++i)
        path += static_cast<char16_t>(news->dbcc_name[i]);
    if (!NamesOurDevice(path))
        return false;
    // The name keeps the case the message used. Arrivals and removals go to separate lists, so the
    // order between the two kinds is not kept.
    const std::string name = ToUtf8(DecodeStringWindow(path.data(), path.size() * sizeof(char16_t)));
    (wParam == DBT_DEVICEARRIVAL ? changes.Arrived : changes.Left).push_back(name);
    return true;
}

std::unique_ptr<DeviceEventSource> NotificationEventSource(WindowsNotificationCalls calls, void *window)
{
    return std::make_unique<NotificationSource>(std::move(calls), window);
}

std::unique_ptr<DeviceEventSource> PlatformDeviceEventSource(void *window)
{
    return NotificationEventSource(PlatformNotificationCalls(), window);
}

} // namespace zidovizez
