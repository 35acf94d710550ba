// The one thread that makes a window's device calls.
//
// A feature request can take the kernel's whole timeout (5 s) and a device
// that never answers holds its caller that long, so the window hands every
// call that can reach a device to this worker and gets the outcome back as
// an event. Jobs run one at a time, in the order they were posted, so calls
// to one device stay in order. Knows nothing of the toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zidovizez {

class DeviceWorker {
public:
    using Job = std::function<void()>;
    // Where jobs run. InPostersThread runs each job within Post, for a caller
    // whose devices answer at once and which checks the window after every
    // event (the fuzzer): a thread to hand over to would be all its cost.
    enum class Runs { OnItsOwnThread, InPostersThread };

    explicit DeviceWorker(Runs where = Runs::OnItsOwnThread);
    // Stops the worker if that was not done, and never waits for a call in
    // progress: the thread ends on its own once the call returns.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker &) = delete;
    DeviceWorker &operator=(const DeviceWorker &) = delete;

    // Runs job after every job posted before it. Ignored once stopped.
    void Post(Job job);
    // Drops the jobs not started, runs last after the one in progress (or
    // at once), then ends the thread. Returns at once.
    void Stop(Job last = nullptr);

    // Waits until every worker's thread of the process has ended, at most
    // timeout; false if one is still in a call. A process about to exit asks
    // this: a worker still in a call may use what exit would destroy.
    static bool AllStopped(std::chrono::milliseconds timeout);

    struct Queue;

private:
    std::shared_ptr<Queue> Jobs;
    std::thread Thread;
};

} // namespace zidovizez
