// Windows: watch waits for the HID class's arrival and removal notifications
// (the platform's device event source, with a message-only window of its own
// whose messages this thread dispatches), for the console's stop requests and
// for the watch's other threads.
#include "platform_windows.h"

#include <csignal>
#include <mutex>
#include <string>
#include <utility>

namespace zidovizez::cli {

namespace {

// The events the stop requests signal, and the lock that keeps them open
// while a handler uses them: the handlers run on threads of their own and may
// come as the wait ends and closes them.
std::mutex HandlerLock;
HANDLE StopEvent = nullptr;
// Set once the watch has written its last line.
HANDLE FinishedEvent = nullptr;

// A handle of its own to one of the events, or null once the wait has ended.
HANDLE Borrow(HANDLE event)
{
    HANDLE own = nullptr;
    if (event && !DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS))
        own = nullptr;
    return own;
}

// Runs on a thread of its own. Closing the console, logging off and shutting
// down end the process as soon as this returns, so it first waits (Windows
// allows about five seconds) for the watch to write its "stopped" line.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    HANDLE stop, finished;
    {
        std::lock_guard<std::mutex> hold(HandlerLock);
        stop = Borrow(StopEvent);
        finished = Borrow(FinishedEvent);
    }
    if (stop) {
        SetEvent(stop);
        CloseHandle(stop);
    }
    if (finished) {
        if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
            WaitForSingleObject(finished, 4000);
        CloseHandle(finished);
    }
    return TRUE;
}

void OnStopSignal(int)
{
    std::lock_guard<std::mutex> hold(HandlerLock);
    if (StopEvent)
        SetEvent(StopEvent);
}

class MessageLoopWait : public WatchWait {
public:
    explicit MessageLoopWait(MessageWait wait) : wait(std::move(wait)) {}
    ~MessageLoopWait() override
    {
        if (handlersSet) {
            SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
            std::signal(SIGINT, previousInterrupt);
            std::signal(SIGTERM, previousTerminate);
        }
        {
            std::lock_guard<std::mutex> hold(HandlerLock);
            for (HANDLE *event : {&StopEvent, &FinishedEvent}) {
                if (*event)
                    CloseHandle(*event);
                *event = nullptr;
            }
        }
        if (WakeEvent)
            CloseHandle(WakeEvent);
    }

    bool Start(std::string &problem) override
    {
        {
            std::lock_guard<std::mutex> hold(HandlerLock);
            StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            FinishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!StopEvent || !FinishedEvent || !WakeEvent) {
            problem = "cannot make an event to wait on";
            return false;
        }
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        previousInterrupt = std::signal(SIGINT, OnStopSignal);
        previousTerminate = std::signal(SIGTERM, OnStopSignal);
        for (void (**previous)(int) : {&previousInterrupt, &previousTerminate}) {
            if (*previous == SIG_ERR)
                *previous = SIG_DFL;
        }
        handlersSet = true;
        return source->Start(problem);
    }

    void Wake() override { SetEvent(WakeEvent); }

    std::string WhyFailed() const override { return problem; }

    void Finished() override { SetEvent(FinishedEvent); }

    WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        // Messages that came before this wait would not wake it: take them first.
        const DeviceChanges early = PumpAndTake();
        if (early.Any()) {
            changes.Add(early);
            return WaitResult::Changed;
        }
        const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
        const HANDLE handles[2] = {StopEvent, WakeEvent};
        const DWORD woke = wait(2, handles, ms, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0)
            return WaitResult::Stopped;
        if (woke == WAIT_OBJECT_0 + 1)
            return WaitResult::Woken;
        if (woke == WAIT_TIMEOUT)
            return WaitResult::TimedOut;
        // WAIT_FAILED: the watch can no longer wait for anything, a stop
        // request included; looping on would only spin.
        if (woke != WAIT_OBJECT_0 + 2) {
            problem = "waiting for device events failed: error " + std::to_string(GetLastError());
            return WaitResult::Failed;
        }
        changes.Add(PumpAndTake());
        return WaitResult::Changed;
    }

private:
    // The notifications are sent to the source's window while this thread
    // handles its messages.
    DeviceChanges PumpAndTake()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return source->Take();
    }

    MessageWait wait;
    std::unique_ptr<DeviceEventSource> source = PlatformDeviceEventSource();
    HANDLE WakeEvent = nullptr;
    // The stop signals' handlers before the watch, put back when it ends.
    bool handlersSet = false;
    void (*previousInterrupt)(int) = SIG_DFL;
    void (*previousTerminate)(int) = SIG_DFL;
    std::string problem;
};

DWORD PlatformMessageWait(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask)
{
    return MsgWaitForMultipleObjects(count, handles, FALSE, milliseconds, wakeMask);
}

} // namespace

std::unique_ptr<WatchWait> WatchWaitWith(MessageWait wait) { return std::make_unique<MessageLoopWait>(std::move(wait)); }

std::unique_ptr<WatchWait> PlatformWatchWait() { return WatchWaitWith(PlatformMessageWait); }

} // namespace zidovizez::cli
