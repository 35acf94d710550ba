// Linux: watch waits on udev's monitor, on a pipe the stop signals write to,
// and on an eventfd the watch's other threads wake it with.
#include "watch_events.h"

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
        pollfd waiting[3] = {{source->Descriptor(), POLLIN, 0}, {StopPipe[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
        const int ready = poll(waiting, 3, ms);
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
        if (waiting[2].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = read(wakeFd, &count, sizeof count);
            if (!waiting[0].revents)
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
    int wakeFd = -1;
    std::string problem;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    bool handlersSet = false;
};

} // namespace

std::unique_ptr<DeviceEvents> PlatformDeviceEvents() { return std::make_unique<UdevEvents>(); }

} // namespace zidovizez::cli
