/*
 * Lets threads hand closures to one another and keeps a waiting thread working meanwhile. Posting
 * or waking changes a queue's state under its mutex and then notifies; pumpUntil() alternates
 * between running a batch and sleeping until a task, a wake, the deadline or a stop arrives. The
 * queue and the stop token are thread-local, so the free functions act on whichever thread calls
 * them.
 */
#include "support/ThreadTasks.h"

namespace support {
namespace {

thread_local std::shared_ptr<TaskQueue> t_queue;
thread_local std::stop_token t_stop;

}  // namespace

void TaskQueue::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
}

std::size_t TaskQueue::runPending() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_tasks);
        // A wake that came before this point is spent: pumpUntil() tests its condition right after
        // the batch anyway.
        m_woken = false;
    }
    // Tasks run without the lock held, so they may post again.
    for (auto& task : batch) task();
    return batch.size();
}

bool TaskQueue::waitForTask(Clock::time_point deadline, const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, stop, deadline, [this] { return !m_tasks.empty() || m_woken; });
    m_woken = false;
    return !m_tasks.empty();
}

void TaskQueue::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

std::shared_ptr<TaskQueue> currentTaskQueue() {
    if (!t_queue) t_queue = std::make_shared<TaskQueue>();
    return t_queue;
}

std::stop_token currentStopToken() { return t_stop; }
bool stopRequested() { return t_stop.stop_requested(); }

// The old token is saved before t_stop is overwritten, so scopes nest and must end in reverse
// order on the same thread.
StopTokenScope::StopTokenScope(std::stop_token token) : m_previous(std::move(t_stop)) { t_stop = std::move(token); }
StopTokenScope::~StopTokenScope() { t_stop = std::move(m_previous); }

std::jthread startThread(std::function<void()> body) {
    return std::jthread([body = std::move(body)](std::stop_token stop) {
        StopTokenScope scope(std::move(stop));
        body();
    });
}

void pumpPendingMessages() { currentTaskQueue()->runPending(); }

bool pumpUntil(TaskQueue::Clock::time_point deadline, const std::function<bool()>& done) {
    auto queue = currentTaskQueue();
    for (;;) {
        queue->runPending();
        if (done()) return true;
        if (stopRequested() || TaskQueue::Clock::now() >= deadline) return false;
        queue->waitForTask(deadline, t_stop);
    }
}

bool waitPumping(long long count, WaitUnit unit) {
    static constexpr long long kMultiplier[] = {1, 1000, 60000, 3600000};
    static constexpr long long kLongest = 1'000'000'000'000;  // about 31 years, far from overflow
    const auto index = static_cast<int>(unit);
    const long long multiplier = kMultiplier[index >= 0 && index < 4 ? index : 0];
    // Comparing with the quotient avoids an overflowing product: 277,778 hours exceeds
    // 1'000'000'000'000 / 3600000 = 277,777 and is capped at kLongest.
    const long long ms = count <= 0 ? 0 : count > kLongest / multiplier ? kLongest : count * multiplier;
    pumpUntil(TaskQueue::Clock::now() + std::chrono::milliseconds(ms), [] { return false; });
    return !stopRequested();
}

}  // namespace support
