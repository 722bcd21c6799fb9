#pragma once
// Task queues of application threads and the waits that keep them flowing.
//
// Each application thread (the browser launch, the collection job) owns a
// queue of tasks. Other threads post closures to it; the owning thread runs
// them whenever it pumps, which every wait of that thread does. A thread
// started with startThread() also carries a stop token: every wait ends at
// once when the thread's stop is requested, so a stopped job never sleeps on.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace support {

class TaskQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // Queues a task for the owning thread and wakes it if it waits.
    void post(Task task);

    // Runs the tasks queued so far (not those they queue themselves); returns
    // how many ran.
    std::size_t runPending();

    // Sleeps until a task is queued, `deadline` passes or `stop` is requested.
    // Returns true when a task is waiting.
    bool waitForTask(Clock::time_point deadline, const std::stop_token& stop);

    // Wakes a waiter without queueing anything (for a condition it re-tests).
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<Task> m_tasks;
    bool m_woken = false;
};

// The calling thread's own queue, made on first use. Hand the pointer to
// another thread so it can post to this one.
std::shared_ptr<TaskQueue> currentTaskQueue();

// The stop token of the calling thread: the one of startThread(), or one that
// is never requested on other threads.
std::stop_token currentStopToken();
bool stopRequested();

// Makes `token` the calling thread's stop token while the object lives.
class StopTokenScope {
public:
    explicit StopTokenScope(std::stop_token token);
    ~StopTokenScope();
    StopTokenScope(const StopTokenScope&) = delete;
    StopTokenScope& operator=(const StopTokenScope&) = delete;

private:
    std::stop_token m_previous;
};

// Starts `body` on a thread whose waits end at once when its stop is requested
// (by request_stop() on the returned thread, or by its destruction).
std::jthread startThread(std::function<void()> body);

enum class WaitUnit { Milliseconds = 0, Seconds = 1, Minutes = 2, Hours = 3 };

// Waits `count` units while running the calling thread's queued tasks. Returns
// true after the full wait, false when it ended early because the thread's stop
// was requested. A count of 0 (or less) only pumps once.
bool waitPumping(long long count, WaitUnit unit = WaitUnit::Milliseconds);

// Runs every task waiting in the calling thread's queue, then returns.
void pumpPendingMessages();

// Waits until `done()` holds, `deadline` passes or the thread's stop is
// requested, running queued tasks meanwhile. `done` is tested after every
// wake-up; whoever makes it true should call wake() on this thread's queue.
// Returns the last value of done().
bool pumpUntil(TaskQueue::Clock::time_point deadline, const std::function<bool()>& done);

}  // namespace support
