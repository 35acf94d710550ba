// What watch waits for: devices came or went (the platform's
// DeviceEventSource), the work it handed to other threads has something to
// say, a retry is due, or the watch is asked to stop. SIGINT and SIGTERM
// (Ctrl-C), and on Windows Ctrl-Break, closing the console, logging off and
// shutting down, end the wait. The wait itself is the platform's
// (platform_linux.cpp, platform_windows.cpp): it adapts the source to the
// watch's loop.
#pragma once

#include "device_events.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zidovizez::cli {

enum class WaitResult {
    Changed,  // devices may have changed: scan
    Woken,    // Wake was called: a scan or a unit's attempt has ended
    TimedOut, // the time asked for passed with nothing else
    Stopped,  // the watch is over
    Failed,   // waiting itself failed (WhyFailed says why): the watch cannot go on
};

class WatchWait {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~WatchWait() = default;
    // Starts listening, before the first scan so that nothing plugged in
    // between is missed; false, with the reason, when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // Waits once: for the platform's events (what it said goes into
    // changes; Changed may come with nothing of ours in it), for Wake, for a
    // stop request, or for at most timeout when one is given.
    virtual WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) = 0;
    // Ends the current or the next Wait with Woken. Any thread may call it.
    virtual void Wake() = 0;
    // After Failed: what went wrong.
    virtual std::string WhyFailed() const { return {}; }
    // The watch's clock: tests let time pass without waiting for it.
    virtual Clock::time_point Now() { return Clock::now(); }
    // Before each Wait: whether a scan or a unit's attempt is under way.
    // The watch needs nothing of it; tests take their next step once nothing is.
    virtual void Busy(bool busy) { (void)busy; }
    // The watch has written its last line; the process may end now.
    virtual void Finished() {}
};

std::unique_ptr<WatchWait> PlatformWatchWait();

} // namespace zidovizez::cli
