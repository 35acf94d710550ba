// Linux: watch waits with poll(2) on the platform's device event source, on a
// second udev monitor for units without a node, on a pipe the stop signals
// write to, and on an eventfd the watch's other threads wake it with.
#include "watch_events.h"

#include "device_match.h"
#include "unreachable_units.h"
#include "linux/device_events.h"

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zidovizez::cli {

namespace {

int StopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(StopPipe[1], &byte, 1);
    errno = saved;
}

// The kernel's HID devices of this build's ids. A unit that gets no hidraw
// node (all 64 taken) sends no hidraw event: the watch hears of it here.
// What comes is only a reason to scan; the scan says what changed.
class NodelessUnitEvents : public UdevMonitorSource {
public:
    NodelessUnitEvents() : UdevMonitorSource("hid") {}

private:
    void Note(udev_device *device, DeviceChanges &changes) override
    {
        std::uint16_t vendor = 0, product = 0;
        const char *name = udev_device_get_sysname(device);
        const char *path = udev_device_get_syspath(device);
        if (name && path && ParseHidDeviceName(name, vendor, product) && vendor == VendorId && product == ProductId)
            changes.Arrived.push_back(path);
    }
};

class PollWait : public WatchWait {
public:
    ~PollWait() override
    {
        if (handlersSet) {
            sigaction(SIGINT, &oldInt, nullptr);
            sigaction(SIGTERM, &oldTerm, nullptr);
        }
        for (int &fd : StopPipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        if (wakeFd >= 0)
            close(wakeFd);
    }

    bool Start(std::string &problem) override
    {
        if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            problem = std::string("no pipe: ") + std::strerror(errno);
            return false;
        }
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            problem = std::string("no eventfd: ") + std::strerror(errno);
            return false;
        }
        // Restarted, a write blocked on a full pipe or a paused terminal goes
        // on once its reader does, and no line is cut: the stop still comes
        // through, since poll(2) is never restarted and the pipe stays
        // readable for the next poll.
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
        handlersSet = true;
        if (!source->Start(problem))
            return false;
        // Best effort: without it only hidraw events lead to a scan.
        std::string unheard;
        nodelessUnits.Start(unheard);
        return true;
    }

    WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        pollfd waiting[4] = {{source->Signal().Descriptor, POLLIN, 0},
                             {StopPipe[0], POLLIN, 0},
                             {wakeFd, POLLIN, 0},
                             {nodelessUnits.Signal().Descriptor, POLLIN, 0}}; // ignored by poll when -1
        const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
        const int ready = poll(waiting, 4, ms);
        if (ready < 0) {
            // A signal that is not ours: the caller looks again.
            if (errno == EINTR)
                return WaitResult::Changed;
            problem = std::string("waiting for device events failed: poll: ") + std::strerror(errno);
            return WaitResult::Failed;
        }
        if (waiting[1].revents)
            return WaitResult::Stopped;
        for (const pollfd &fd : waiting) {
            if (fd.revents & POLLNVAL) {
                problem = "waiting for device events failed: a descriptor was closed under the watch";
                return WaitResult::Failed;
            }
        }
        if (ready == 0)
            return WaitResult::TimedOut;
        if (waiting[0].revents)
            changes.Add(source->Take());
        if (waiting[3].revents)
            changes.Add(nodelessUnits.Take());
        if (waiting[2].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = read(wakeFd, &count, sizeof count);
            if (!changes.Any())
                return WaitResult::Woken;
        }
        return WaitResult::Changed;
    }

    // A wake that comes while the events are read is not lost: the next
    // poll sees the eventfd readable.
    void Wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
    }

    std::string WhyFailed() const override { return problem; }

private:
    std::unique_ptr<DeviceEventSource> source = PlatformDeviceEventSource();
    NodelessUnitEvents nodelessUnits;
    int wakeFd = -1;
    std::string problem;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    bool handlersSet = false;
};

} // namespace

std::unique_ptr<WatchWait> PlatformWatchWait() { return std::make_unique<PollWait>(); }

} // namespace zidovizez::cli
