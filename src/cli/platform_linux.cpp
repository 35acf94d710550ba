// Linux: watch waits on udev's monitor and on a pipe the stop signals write to.
#include "watch_events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

class UdevEvents : public DeviceEvents {
public:
    ~UdevEvents() override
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
    }

    bool Start(std::string &problem) override
    {
        if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            problem = std::string("no pipe: ") + std::strerror(errno);
            return false;
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
        handlersSet = true;
        return source->Start(problem);
    }

    WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        return SettleBurst([this](auto left, DeviceChanges &into) { return WaitOnce(left, into); }, timeout, changes);
    }

private:
    WaitResult WaitOnce(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes)
    {
        pollfd waiting[2] = {{source->Descriptor(), POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
        const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
        const int ready = poll(waiting, 2, ms);
        if (ready < 0) {
            // A signal that is not ours: look again (the caller's clock
            // bounds the wait).
            if (errno == EINTR)
                return WaitResult::Changed;
            return WaitResult::Stopped;
        }
        if (waiting[1].revents)
            return WaitResult::Stopped;
        if (ready == 0)
            return WaitResult::TimedOut;
        changes.Add(source->Take());
        return WaitResult::Changed;
    }

    std::unique_ptr<DeviceEventSource> source = PlatformDeviceEventSource();
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    bool handlersSet = false;
};

} // namespace

std::unique_ptr<DeviceEvents> PlatformDeviceEvents() { return std::make_unique<UdevEvents>(); }

} // namespace zidovizez::cli
