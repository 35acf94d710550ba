#include "work_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zidovizez::cli {

namespace {

// Every pool thread alive, so that main and the tests can tell when none is.
struct Living {
    std::mutex Lock;
    std::condition_variable Ended;
    std::size_t Threads = 0;
};

Living &AllThreads()
{
    static Living living;
    return living;
}

} // namespace

struct WorkPool::State {
    std::mutex Lock;
    std::condition_variable Idle;
    std::deque<std::function<void()>> Jobs;
    std::size_t Bound = 1;
    std::size_t Threads = 0;
    bool Abandoned = false;
};

WorkPool::WorkPool(std::size_t bound) : state(std::make_shared<State>())
{
    state->Bound = bound == 0 ? 1 : bound;
}

WorkPool::~WorkPool()
{
    std::unique_lock<std::mutex> lock(state->Lock);
    if (!state->Abandoned)
        state->Idle.wait(lock, [this] { return state->Threads == 0; });
}

void WorkPool::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(state->Lock);
    if (state->Abandoned)
        return;
    state->Jobs.push_back(std::move(job));
    if (state->Threads == state->Bound)
        return;
    ++state->Threads;
    {
        Living &living = AllThreads();
        std::lock_guard<std::mutex> count(living.Lock);
        ++living.Threads;
    }
    // Detached: a thread waiting on a device that never answers must not
    // hold up whoever gave up on it.
    std::thread([shared = state] { Serve(shared); }).detach();
}

void WorkPool::Abandon()
{
    std::lock_guard<std::mutex> lock(state->Lock);
    state->Abandoned = true;
    state->Jobs.clear();
}

void WorkPool::Serve(const std::shared_ptr<State> &state)
{
    std::unique_lock<std::mutex> lock(state->Lock);
    while (!state->Jobs.empty()) {
        std::function<void()> job = std::move(state->Jobs.front());
        state->Jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the thread is counted out
        lock.lock();
    }
    --state->Threads;
    state->Idle.notify_all();
    lock.unlock();
    Living &living = AllThreads();
    std::lock_guard<std::mutex> count(living.Lock);
    --living.Threads;
    living.Ended.notify_all();
}

bool WorkLeftRunning()
{
    Living &living = AllThreads();
    std::lock_guard<std::mutex> count(living.Lock);
    return living.Threads != 0;
}

void AwaitWorkLeftRunning()
{
    Living &living = AllThreads();
    std::unique_lock<std::mutex> count(living.Lock);
    living.Ended.wait(count, [&] { return living.Threads == 0; });
}

} // namespace zidovizez::cli
