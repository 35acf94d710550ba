/*
 * Passes jobs to one thread through a queue both sides share, so the thread can outlive its
 * DeviceWorker. Post and Stop change the queue under its mutex and wake Serve, which runs each job
 * with the mutex released. A process-wide count of threads rises in the constructor and falls as
 * Serve ends; AllStopped waits on it.
 */
#include "device_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zidovizez {

struct DeviceWorker::Queue {
    std::mutex Mutex;
    std::condition_variable Posted;
    std::deque<Job> Jobs;
    Job Last;
    bool Stopping = false;
    bool Finished = false;
};

namespace {

// The threads still running, for the process's exit. Never destroyed: a
// thread still in a call at exit must find it intact when it returns.
struct Running {
    std::mutex Mutex;
    std::condition_variable Ended;
    int Threads = 0;
};

Running &RunningThreads()
{
    static Running *running = new Running;
    return *running;
}

void Serve(std::shared_ptr<DeviceWorker::Queue> queue)
{
    for (;;) {
        DeviceWorker::Job job;
        {
            std::unique_lock<std::mutex> lock(queue->Mutex);
            queue->Posted.wait(lock, [&] { return queue->Stopping || !queue->Jobs.empty(); });
            if (queue->Stopping) {
                job = std::move(queue->Last);
                // A moved-from std::function may still test as set, and the check below ends the
                // loop only once Last is empty.
                queue->Last = nullptr;
                queue->Jobs.clear();
            } else {
                job = std::move(queue->Jobs.front());
                queue->Jobs.pop_front();
            }
        }
        if (job)
            job();
        std::lock_guard<std::mutex> lock(queue->Mutex);
        // If Stop came during the job and left a Last, one more pass runs it; otherwise the loop
        // ends here.
        if (queue->Stopping && !queue->Last) {
            queue->Finished = true;
            break;
        }
    }
    Running &running = RunningThreads();
    {
        const std::lock_guard<std::mutex> lock(running.Mutex);
        --running.Threads;
    }
    running.Ended.notify_all();
}

} // namespace

DeviceWorker::DeviceWorker(Runs where) : Jobs(std::make_shared<Queue>())
{
    if (where == Runs::InPostersThread)
        return;
    Running &running = RunningThreads();
    {
        const std::lock_guard<std::mutex> lock(running.Mutex);
        // Counted before the thread starts, so AllStopped cannot miss one still starting.
        ++running.Threads;
    }
    Thread = std::thread(Serve, Jobs);
}

DeviceWorker::~DeviceWorker()
{
    Stop();
    if (!Thread.joinable())
        return;
    bool finished;
    {
        const std::lock_guard<std::mutex> lock(Jobs->Mutex);
        // Also false for an idle thread that has not yet woken to Stop.
        finished = Jobs->Finished;
    }
    // A thread that is done is joined; one still in a call is left to end
    // by itself, holding its own share of the queue.
    if (finished)
        Thread.join();
    else
        Thread.detach();
}

void DeviceWorker::Post(Job job)
{
    {
        const std::lock_guard<std::mutex> lock(Jobs->Mutex);
        if (Jobs->Stopping)
            return;
        if (Thread.joinable())
            Jobs->Jobs.push_back(std::move(job));
    }
    // The mutex is released by now, so a job run here may itself call Post or Stop.
    if (!Thread.joinable())
        job();
    else
        Jobs->Posted.notify_one();
}

void DeviceWorker::Stop(Job last)
{
    {
        const std::lock_guard<std::mutex> lock(Jobs->Mutex);
        // Only the first Stop counts: the destructor's call keeps an earlier last.
        if (Jobs->Stopping)
            return;
        Jobs->Stopping = true;
        if (Thread.joinable())
            Jobs->Last = std::move(last);
    }
    if (!Thread.joinable()) {
        if (last)
            last();
        return;
    }
    Jobs->Posted.notify_one();
}

bool DeviceWorker::AllStopped(std::chrono::milliseconds timeout)
{
    Running &running = RunningThreads();
    std::unique_lock<std::mutex> lock(running.Mutex);
    // True at once when the count is already zero.
    return running.Ended.wait_for(lock, timeout, [&] { return running.Threads == 0; });
}

} // namespace zidovizez
