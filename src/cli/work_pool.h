// Threads for work that may wait on a device for as long as the platform lets
// it (5 s on Linux, the deadline on Windows): one unit's attempt each, at most
// a bound of them at once, the rest queued in order.
//
// A pool may be abandoned with work still running (watch stopped while a unit
// hangs): its threads then finish on their own, and the process must not wait
// for them, nor tear down what they use under them. main ends the process
// without running static destructors while WorkLeftRunning(); a test waits
// with AwaitWorkLeftRunning before it takes its devices away.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zidovizez::cli {

class WorkPool {
public:
    explicit WorkPool(std::size_t bound);
    // Waits for the work posted, unless the pool was abandoned.
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    void Post(std::function<void()> job);
    // Drops the jobs not yet begun; those running go on without the pool.
    void Abandon();

private:
    struct State;
    static void Serve(const std::shared_ptr<State> &state);
    std::shared_ptr<State> state;
};

bool WorkLeftRunning();
// Waits until no pool thread is at work, and for those done to have ended.
void AwaitWorkLeftRunning();

} // namespace zidovizez::cli
