#include "work_pool.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace zidovizez::cli {

namespace {

// Every pool thread alive, so that main and the tests can tell when none is.
// A thread whose work is done still has its own end to run (the runtime's and
// the platform's), and a process that ends meanwhile kills it there: under
// Wine one killed in the middle of that end can hold a lock the process's exit
// then waits on, until Wine's server kills the process. So the threads are
// kept, and whoever waits for them joins them.
struct Living {
    std::mutex Lock;
    std::condition_variable Ended;
    std::size_t Threads = 0;
    std::list<std::thread> Running;
    std::list<std::thread> Finished; // done with their work, to be joined
};

// Never destroyed: a thread still ending as the process ends (one left
// waiting on a device, or one whose pool was abandoned) must not meet a lock
// the static destructors have torn down.
Living &AllThreads()
{
    static Living *const living = new Living;
    return *living;
}

} // namespace

// Threads stay until the pool goes, so a watch that tries one unit after
// another keeps the same few threads (and their stacks and heaps) rather
// than making new ones for every unit.
struct WorkPool::State {
    std::mutex Lock;
    std::condition_variable Work; // a job came, or the pool is closing
    std::condition_variable Idle; // a thread ended
    std::deque<std::function<void()>> Jobs;
    std::size_t Bound = 1;
    std::size_t Threads = 0;
    std::size_t Waiting = 0; // threads waiting for a job
    bool Closing = false;
    bool Abandoned = false;
};

WorkPool::WorkPool(std::size_t bound) : state(std::make_shared<State>())
{
    state->Bound = bound == 0 ? 1 : bound;
}

WorkPool::~WorkPool()
{
    std::unique_lock<std::mutex> lock(state->Lock);
    state->Closing = true;
    state->Work.notify_all();
    if (!state->Abandoned)
        state->Idle.wait(lock, [this] { return state->Threads == 0; });
}

void WorkPool::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(state->Lock);
    if (state->Closing)
        return;
    state->Jobs.push_back(std::move(job));
    if (state->Waiting > 0)
        state->Work.notify_one();
    // A waiting thread woken for an earlier job has not taken it yet: each
    // job queued beyond the waiting threads needs one more, or it waits
    // behind a job that may hang.
    if (state->Jobs.size() <= state->Waiting || state->Threads == state->Bound)
        return;
    ++state->Threads;
    // Never joined by the pool: a thread waiting on a device that never
    // answers must not hold up whoever gave up on it.
    Living &living = AllThreads();
    std::lock_guard<std::mutex> count(living.Lock);
    ++living.Threads;
    const auto own = living.Running.emplace(living.Running.end());
    *own = std::thread([shared = state, own] {
        Serve(shared);
        Living &living = AllThreads();
        std::lock_guard<std::mutex> count(living.Lock);
        living.Finished.splice(living.Finished.end(), living.Running, own);
        --living.Threads;
        living.Ended.notify_all();
    });
}

void WorkPool::Abandon()
{
    std::lock_guard<std::mutex> lock(state->Lock);
    state->Abandoned = true;
    state->Closing = true;
    state->Jobs.clear();
    state->Work.notify_all();
}

void WorkPool::Serve(const std::shared_ptr<State> &state)
{
    std::unique_lock<std::mutex> lock(state->Lock);
    for (;;) {
        ++state->Waiting;
        state->Work.wait(lock, [&] { return !state->Jobs.empty() || state->Closing; });
        --state->Waiting;
        if (state->Jobs.empty())
            break;
        std::function<void()> job = std::move(state->Jobs.front());
        state->Jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the thread is counted out
        lock.lock();
    }
    --state->Threads;
    state->Idle.notify_all();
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
    std::list<std::thread> finished;
    {
        std::unique_lock<std::mutex> count(living.Lock);
        living.Ended.wait(count, [&] { return living.Threads == 0; });
        finished.swap(living.Finished);
    }
    for (std::thread &thread : finished)
        thread.join();
}

} // namespace zidovizez::cli
