// When watch scans: devices came or went (the platform's events, a burst
// settled into one scan), a retry is due, or the watch is asked to stop.
// SIGINT and SIGTERM (Ctrl-C), and on Windows Ctrl-Break, closing the console,
// logging off and shutting down, end the wait.
#pragma once

#include "device_events.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidovizez::cli {

enum class WaitResult {
    Changed,  // devices may have changed: scan
    TimedOut, // the time asked for passed with no change
    Stopped,  // the watch is over
    Failed,   // the wait itself failed: the watch cannot go on
};

class DeviceEvents {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~DeviceEvents() = default;
    // Starts listening, before the first scan so that nothing plugged in
    // between is missed; false, with the reason, when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // Waits for a change (what the platform said goes into changes), for at
    // most timeout when one is given.
    virtual WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) = 0;
    // The watch's clock: tests let time pass without waiting for it.
    virtual Clock::time_point Now() { return Clock::now(); }
    // The watch has written its last line; the process may end now.
    virtual void Finished() {}
};

std::unique_ptr<DeviceEvents> PlatformDeviceEvents();

// One wait of the platform's: until something is there or timeout passes.
// Changed may come with nothing of ours in changes (another device's event);
// Settle then waits on.
using WaitOnce = std::function<WaitResult(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes)>;

// Waits for the first change of ours, then takes what follows until the
// events stop for QuietTime (or MaxBurstTime passes): one scan for a burst.
WaitResult SettleBurst(const WaitOnce &waitOnce, std::optional<std::chrono::milliseconds> timeout,
                       DeviceChanges &changes);

} // namespace zidovizez::cli
