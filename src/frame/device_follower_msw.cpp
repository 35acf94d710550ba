/*
 * Hands a window message to the follower of the window that received it. A new follower starts its
 * source and enters itself in a map keyed by window handle. The first entry registers the
 * toolkit's one handler and the removal of the last unregisters it.
 */
#include "device_follower.h"

#include <wx/window.h>

#include <map>

struct DeviceFollower::Platform {
    std::unique_ptr<zidovizez::DeviceEventSource> Source;
    Notify Told;
    // The map's key, kept from construction so that the destructor can erase the entry without
    // asking the window.
    WXHWND Window = nullptr;
    // Stays 0 when the source did not start, which tells the destructor that no entry was made.
    WXUINT Message = 0;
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
    DeviceFollower::Platform &platform = *follower->second;
    if (platform.Source->Receive(wParam, lParam))
        platform.Told(platform.Source->Take());
    return false; // the default processing answers the message
}

} // namespace

DeviceFollower::DeviceFollower(wxWindow *window, Notify notify, std::unique_ptr<zidovizez::DeviceEventSource> source)
    : platform(std::make_unique<Platform>())
{
    platform->Window = window->GetHWND();
    platform->Source = source ? std::move(source) : zidovizez::PlatformDeviceEventSource(platform->Window);
    platform->Told = std::move(notify);
    std::string problem;
    if (!platform->Source->Start(problem))
        return;
    platform->Message = platform->Source->Signal().Message;
    if (Followers().empty())
        wxWindow::MSWRegisterMessageHandler(platform->Message, OnDeviceChange);
    Followers()[platform->Window] = platform.get();
}

DeviceFollower::~DeviceFollower()
{
    if (!platform->Message)
        return;
    Followers().erase(platform->Window);
    if (Followers().empty())
        wxWindow::MSWUnregisterMessageHandler(platform->Message, OnDeviceChange);
}
