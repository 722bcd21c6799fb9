/*
 * Queues events and delivers them one at a time on a single worker thread, trying every target for
 * each. One mutex guards the queue, flags and counters, and one condition variable serves both the
 * worker and those waiting in flush().
 */
#include "notify/Notifier.h"

namespace notify {

Notifier::Notifier(std::vector<Target> targets, FailureRoutine onFailure, DeliveryOptions options)
    : m_targets(std::move(targets)), m_onFailure(std::move(onFailure)), m_options(options) {
    if (!m_targets.empty()) m_thread = std::thread([this] { work(); });
}

Notifier::~Notifier() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// Without targets there is no worker to empty the queue, and flush() would wait forever on a
// queued event.
void Notifier::send(Event event) {
    if (m_targets.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(event));
    }
    m_changed.notify_all();
}

// `m_busy` covers the event already taken off the queue. The failure routine must not call this:
// it runs on the worker, which would wait for itself.
void Notifier::flush() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

int Notifier::delivered() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

int Notifier::failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
}

void Notifier::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_ending; });
        // Tests the queue, not `m_ending`, so queued events are still tried before the thread
        // ends.
        if (m_queue.empty()) return;
        Event event = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // Delivery runs unlocked, so send() and the counters never wait for a receiver.
        lock.unlock();
        bool all = true;
        for (const Target& target : m_targets) {
            const DeliveryResult result = deliver(target, event, m_options);
            if (!result.sent) {
                all = false;
                {
                    std::lock_guard count(m_mutex);
                    ++m_failures;
                }
                if (m_onFailure) m_onFailure(result.error);
            }
        }
        lock.lock();
        if (all) ++m_delivered;
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace notify
