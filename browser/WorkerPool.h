#pragma once
// The pool of worker threads that runs the DevTools session's work items:
// reply filing, event handling, child-session set-up.
//
// A fixed number of permanent workers wait without limit; a manager thread
// adds extra workers, up to a maximum, whenever busy workers plus queued items
// exceed the workers there are, because handlers running on workers may send
// commands and wait for replies that only another worker can file. Extra
// workers leave after an idle time-out. Items run first in first out.
//
// Items posted to run later wait in a time-ordered queue that a timer thread
// holds; when one is due it joins the end of the ordinary queue. Nothing
// that waits for time ties up a worker.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace browser {

class WorkerPool {
public:
    using Item = std::function<void()>;

    WorkerPool();
    ~WorkerPool();  // stops and joins every thread
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the permanent workers, the manager and the timer. A permanent count below 1
    // counts as 1, a maximum below it as the permanent count, an idle
    // time-out below 100 ms as 100 ms. False when already started or when not
    // even one worker could be made.
    bool start(int permanent = 5, int maximum = 500, int idleTimeoutMs = 10000);

    // Queues an item; false when the pool is not running.
    bool post(Item item);
    // Queues an item once `delay` has passed; false when the pool is not
    // running. Items due at the same time keep the order they were posted in.
    bool postAfter(std::chrono::milliseconds delay, Item item);

    // Ends the pool: queued items are dropped, running items finish, threads
    // are joined. The pool can be started again.
    void stop();

    int workerCount() const;
    int busyCount() const;
    int queuedCount() const;
    int delayedCount() const;  // items posted to run later and not yet due
    int maximum() const;

    // Makes thread creation fail while `fails()` is true (tests simulate a
    // system that refuses threads with it).
    void setCreationFailure(std::function<bool()> fails);

private:
    void workerLoop(bool permanent);
    void managerLoop();
    void timerLoop();
    bool startThread(std::function<void()> body);
    bool startWorker(bool permanent);
    void joinFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_work;     // workers wait here
    std::condition_variable m_changed;  // the manager and stop() wait here
    std::condition_variable m_timer;    // the timer thread waits here
    std::deque<Item> m_queue;
    std::multimap<std::chrono::steady_clock::time_point, Item> m_delayed;
    int m_workers = 0;
    int m_busy = 0;
    int m_permanent = 0;
    int m_maximum = 0;
    int m_idleTimeoutMs = 0;
    int m_startedSignals = 0;
    bool m_running = false;
    std::function<bool()> m_creationFails;
    std::vector<std::thread> m_threads;       // every thread not yet joined
    std::vector<std::thread::id> m_finished;  // extra workers that left, to be joined
};

}  // namespace browser
