#include "device_follower.h"

#include "windows/device_events.h"

#include <wx/window.h>

#include <map>

struct DeviceFollower::Platform {
    zidovizez::WindowsNotificationCalls Calls = zidovizez::PlatformNotificationCalls();
    void *Registration = nullptr;
    WXHWND Window = nullptr;
    Notify Told;
};

namespace {

// The windows that follow devices; the toolkit's hook for a message is one
// function for all windows.
std::map<WXHWND, DeviceFollower::Platform *> &Followers()
{
    static std::map<WXHWND, DeviceFollower::Platform *> followers;
    return followers;
}

bool OnDeviceChange(wxWindowMSW *window, WXUINT, WXWPARAM wParam, WXLPARAM lParam)
{
    const auto follower = Followers().find(window->GetHWND());
    if (follower == Followers().end())
        return false;
    zidovizez::DeviceChanges changes;
    if (zidovizez::ReadDeviceChange(wParam, lParam, changes))
        follower->second->Told(changes);
    return false; // the default processing answers the message
}

} // namespace

DeviceFollower::DeviceFollower(wxWindow *window, Notify notify) : platform(std::make_unique<Platform>())
{
    platform->Told = std::move(notify);
    platform->Window = window->GetHWND();
    platform->Registration = platform->Calls.Register(platform->Window, zidovizez::HidInterfaceClass);
    if (!platform->Registration)
        return;
    if (Followers().empty())
        wxWindow::MSWRegisterMessageHandler(zidovizez::DeviceChangeMessage, OnDeviceChange);
    Followers()[platform->Window] = platform.get();
}

DeviceFollower::~DeviceFollower()
{
    if (!platform->Registration)
        return;
    platform->Calls.Unregister(platform->Registration);
    Followers().erase(platform->Window);
    if (Followers().empty())
        wxWindow::MSWUnregisterMessageHandler(zidovizez::DeviceChangeMessage, OnDeviceChange);
}
