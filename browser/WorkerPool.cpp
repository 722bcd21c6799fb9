/*
 * Runs posted items on a set of threads that grows with demand. An item from post goes to the end
 * of m_queue, and workerLoop takes it from the front; one from postAfter waits in m_delayed until
 * timerLoop moves it to m_queue. managerLoop adds workers while there is more work than workers,
 * and joins the extra ones that have left. The state is guarded by m_mutex, which is released
 * while an item runs or a thread is joined. Both post functions refuse items while m_running is
 * false, and clearing that flag is how stop ends the loops.
 */
#include "browser/WorkerPool.h"

#include <chrono>
#include <system_error>

namespace browser {

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::setCreationFailure(std::function<bool()> fails) {
    std::lock_guard lock(m_mutex);
    m_creationFails = std::move(fails);
}

// The handle is stored under the lock that each loop takes first, so a thread cannot report itself
// finished before its handle is in m_threads. m_creationFails runs under this lock too and so must
// not call the pool.
bool WorkerPool::startThread(std::function<void()> body) {
    std::lock_guard lock(m_mutex);
    if (m_creationFails && m_creationFails()) return false;
    try {
        m_threads.emplace_back(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool WorkerPool::start(int permanent, int maximum, int idleTimeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        if (m_running) return false;
        m_permanent = permanent < 1 ? 1 : permanent;
        m_maximum = maximum < m_permanent ? m_permanent : maximum;
        m_idleTimeoutMs = idleTimeoutMs < 100 ? 100 : idleTimeoutMs;
        // Set before the first worker exists, because a worker that finds m_running false leaves
        // at once.
        m_running = true;
    }
    for (int i = 0; i < m_permanent; ++i) startWorker(true);
    bool any;
    {
        std::lock_guard lock(m_mutex);
        any = m_workers > 0;
        if (!any) m_running = false;
    }
    if (!any) return false;
    if (!startThread([this] { managerLoop(); }) || !startThread([this] { timerLoop(); })) {
        stop();
        return false;
    }
    return true;
}

bool WorkerPool::startWorker(bool permanent) {
    {
        std::lock_guard lock(m_mutex);
        ++m_workers;  // counted at once so the manager does not add twice
    }
    if (startThread([this, permanent] { workerLoop(permanent); })) return true;
    std::lock_guard lock(m_mutex);
    --m_workers;
    return false;
}

bool WorkerPool::post(Item item) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return false;
        m_queue.push_back(std::move(item));
    }
    m_work.notify_one();
    // Wakes the manager to compare the work with the workers again; if all workers are blocked
    // inside their items, only a new worker can take this one.
    m_changed.notify_all();
    return true;
}

bool WorkerPool::postAfter(std::chrono::milliseconds delay, Item item) {
    bool earliest;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return false;
        // upper_bound order: after the items due at the same moment.
        const auto it = m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(item));
        earliest = it == m_delayed.begin();
    }
    // The timer already sleeps until the first due moment, so only an item that has become the
    // first needs to wake it.
    if (earliest) m_timer.notify_one();
    return true;
}

void WorkerPool::timerLoop() {
    std::unique_lock lock(m_mutex);
    while (m_running) {
        if (m_delayed.empty()) {
            m_timer.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // A copy, because the wait below releases the lock and the map may change meanwhile.
        const auto due = m_delayed.begin()->first;
        if (now < due) {
            m_timer.wait_until(lock, due);
            continue;
        }
        int moved = 0;
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
            m_queue.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
            ++moved;
        }
        if (moved == 1)
            m_work.notify_one();
        else
            m_work.notify_all();
        m_changed.notify_all();
    }
}

void WorkerPool::workerLoop(bool permanent) {
    std::unique_lock lock(m_mutex);
    ++m_startedSignals;
    m_changed.notify_all();
    for (;;) {
        if (!permanent) {
            // An extra worker leaves when it found nothing to do for the idle time-out.
            if (!m_work.wait_for(lock, std::chrono::milliseconds(m_idleTimeoutMs),
                                 [this] { return !m_queue.empty() || !m_running; })) {
                break;
            }
        } else {
            m_work.wait(lock, [this] { return !m_queue.empty() || !m_running; });
        }
        if (!m_running) break;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        item();
        item = nullptr;  // release captured state before taking the lock again
        lock.lock();
        --m_busy;
        m_changed.notify_all();
    }
    --m_workers;
    // Recorded only while the pool runs, since stop joins the remaining handles itself.
    if (!permanent && m_running) m_finished.push_back(std::this_thread::get_id());
    m_changed.notify_all();
}

void WorkerPool::joinFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    for (auto id : m_finished) {
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (it->get_id() == id) {
                // Moved out before the erase, because destroying a std::thread that is still
                // joinable ends the program.
                done.push_back(std::move(*it));
                m_threads.erase(it);
                break;
            }
        }
    }
    m_finished.clear();
    lock.unlock();
    for (auto& t : done) t.join();  // each has left its loop; the join is short
    lock.lock();
}

void WorkerPool::managerLoop() {
    int failures = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With 5 workers, all busy, one queued item gives 5 + 1 > 5 and a sixth worker is made;
        // with 4 busy, the same item gives 5 > 5, which is false, and the idle worker takes it.
        m_changed.wait(lock, [this] {
            return !m_running || !m_finished.empty() ||
                   (m_busy + static_cast<int>(m_queue.size()) > m_workers && m_workers < m_maximum);
        });
        if (!m_running) return;
        if (!m_finished.empty()) {
            joinFinished(lock);
            continue;
        }
        // Read before the lock is released, so that a worker which starts before the manager has
        // the lock again still counts as a new signal. The wait for it is bounded: 1010 ms with 5
        // workers.
        const int signalsBefore = m_startedSignals;
        const auto patience = std::chrono::milliseconds(m_workers * 2 + 1000);
        lock.unlock();
        const bool made = startWorker(false);
        lock.lock();
        if (made) {
            failures = 0;
            m_changed.wait_for(lock, patience, [&] { return m_startedSignals > signalsBefore || !m_running; });
        } else if (++failures >= 5) {
            // The system will not give more threads: stop asking.
            m_maximum = m_workers;
            failures = 0;
        }
    }
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(m_mutex);
        m_running = false;
        m_queue.clear();
        m_delayed.clear();
        m_finished.clear();
    }
    m_work.notify_all();
    m_changed.notify_all();
    m_timer.notify_all();
    // Threads may still be appended by a starter racing with stop; loop until none are left.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // Handles are swapped out so that the joins run without the lock, which leaving
            // workers need to lower m_workers.
            threads.swap(m_threads);
        }
        if (threads.empty()) break;
        for (auto& t : threads) {
            // An item may call stop on its own worker, and a thread cannot join itself.
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else if (t.joinable())
                t.join();
        }
        threads.clear();
    }
}

int WorkerPool::workerCount() const {
    std::lock_guard lock(m_mutex);
    return m_workers;
}
int WorkerPool::busyCount() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}
int WorkerPool::queuedCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size());
}
int WorkerPool::delayedCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_delayed.size());
}
int WorkerPool::maximum() const {
    std::lock_guard lock(m_mutex);
    return m_maximum;
}

}  // namespace browser
