// Windows: the set of HID interfaces is scanned once a second (arrival
// notifications would need a window and a message loop); the console's
// Ctrl-C, Ctrl-Break and close end the watch.
#include "watch_events.h"
#include "device_session.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

namespace zidovizez::cli {

namespace {

std::atomic<bool> StopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD)
{
    StopRequested = true;
    return TRUE;
}

void OnStopSignal(int) { StopRequested = true; }

class PollingEvents : public DeviceEvents {
public:
    ~PollingEvents() override { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

    bool Start(std::string &) override
    {
        StopRequested = false;
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        return true;
    }

    bool Wait() override
    {
        for (int tenth = 0; tenth < 10; ++tenth) {
            if (StopRequested)
                return false;
            Sleep(100);
        }
        return !StopRequested;
    }
};

} // namespace

std::unique_ptr<DeviceEvents> PlatformDeviceEvents() { return std::make_unique<PollingEvents>(); }

// Interfaces of one device are told apart by serial number (GroupByDevice).
Origin InterfaceOrigin(const std::string &) { return {}; }

} // namespace zidovizez::cli
