#pragma once
// Notifier: hands events to every target, in the background, in the order
// they came. send() returns at once, so that a run never waits for a slow
// or absent receiver; flush() waits until everything sent so far has been
// delivered or given up. A delivery that fails is reported to the failure
// routine (its text names the target without secrets); nothing else comes
// of it. The notifier owns its thread, which ends with it (after what is
// still queued has been tried).

#include "notify/Delivery.h"
#include "notify/Event.h"
#include "notify/Target.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace notify {

class Notifier {
public:
    using FailureRoutine = std::function<void(const std::string& error)>;

    Notifier(std::vector<Target> targets, FailureRoutine onFailure, DeliveryOptions options = {});
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool hasTargets() const { return !m_targets.empty(); }
    const std::vector<Target>& targets() const { return m_targets; }

    void send(Event event);
    void flush();
    // Events delivered to every target, and deliveries that failed, so far.
    int delivered() const;
    int failures() const;

private:
    void work();

    const std::vector<Target> m_targets;
    const FailureRoutine m_onFailure;
    const DeliveryOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_queue;
    bool m_busy = false;
    bool m_ending = false;
    int m_delivered = 0;
    int m_failures = 0;
    std::thread m_thread;
};

}  // namespace notify
