// Windows: watch waits for the HID class's arrival and removal notifications
// (a message-only window of its own) and for the console's stop requests.
#include "platform_windows.h"
#include "windows_device_events.h"

#include <csignal>
#include <utility>

namespace zidovizez::cli {

namespace {

HANDLE StopEvent = nullptr;
// Set once the watch has written its last line.
HANDLE FinishedEvent = nullptr;

// Runs on a thread of its own. Closing the console, logging off and shutting
// down end the process as soon as this returns, so it first waits (Windows
// allows about five seconds) for the watch to write its "stopped" line.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    SetEvent(StopEvent);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(FinishedEvent, 4000);
    return TRUE;
}

void OnStopSignal(int) { SetEvent(StopEvent); }

class NotificationEvents : public DeviceEvents {
public:
    explicit NotificationEvents(MessageWait wait) : wait(std::move(wait)) {}
    ~NotificationEvents() override
    {
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        for (HANDLE *event : {&StopEvent, &FinishedEvent}) {
            if (*event)
                CloseHandle(*event);
            *event = nullptr;
        }
    }

    bool Start(std::string &problem) override
    {
        StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        FinishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!StopEvent || !FinishedEvent) {
            problem = "cannot make an event to wait on";
            return false;
        }
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        return notifications.Start(problem);
    }

    WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        return SettleBurst([this](auto left, DeviceChanges &into) { return WaitOnce(left, into); }, timeout, changes);
    }

    void Finished() override { SetEvent(FinishedEvent); }

private:
    WaitResult WaitOnce(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes)
    {
        // Messages that came before this wait would not wake it: take them first.
        const DeviceChanges early = notifications.PumpAndTake();
        if (early.Any()) {
            changes.Add(early);
            return WaitResult::Changed;
        }
        const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
        const DWORD woke = wait(1, &StopEvent, ms, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0)
            return WaitResult::Stopped;
        if (woke == WAIT_TIMEOUT)
            return WaitResult::TimedOut;
        // WAIT_FAILED: the watch can no longer wait for anything, a stop
        // request included; looping on would only spin.
        if (woke != WAIT_OBJECT_0 + 1)
            return WaitResult::Failed;
        changes.Add(notifications.PumpAndTake());
        return WaitResult::Changed;
    }

    MessageWait wait;
    WindowsDeviceEvents notifications;
};

DWORD PlatformMessageWait(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask)
{
    return MsgWaitForMultipleObjects(count, handles, FALSE, milliseconds, wakeMask);
}

} // namespace

std::unique_ptr<DeviceEvents> NotificationEventsWaitingWith(MessageWait wait)
{
    return std::make_unique<NotificationEvents>(std::move(wait));
}

std::unique_ptr<DeviceEvents> PlatformDeviceEvents() { return NotificationEventsWaitingWith(PlatformMessageWait); }

} // namespace zidovizez::cli
