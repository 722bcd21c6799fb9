#include "browser/PendingReplies.h"

#include "support/ThreadTasks.h"

#include <chrono>

namespace browser {

PendingReplies& PendingReplies::instance() {
    static PendingReplies* table = new PendingReplies;  // lives as long as the process
    return *table;
}

std::uint64_t PendingReplies::nextId() {
    std::lock_guard lock(m_idMutex);
    return ++m_lastId;
}

void PendingReplies::add(std::uint64_t id, int sessionKey) {
    auto entry = std::make_shared<Entry>();
    entry->sessionKey = sessionKey;
    std::lock_guard lock(m_mutex);
    m_entries[id] = std::move(entry);
}

void PendingReplies::remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(id);
}

bool PendingReplies::file(std::uint64_t id, std::string reply) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it == m_entries.end() || it->second->replied) return false;
        // The copy keeps the condition variable alive: once the lock is released, the waiter may
        // erase the entry before notify_all() runs.
        entry = it->second;
        entry->reply = std::move(reply);
        entry->replied = true;
    }
    // Woken outside the lock, the caller does not block on it at once.
    entry->wake.notify_all();
    return true;
}

void PendingReplies::connectionClosed(int sessionKey) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_entries)
        if (entry->sessionKey == sessionKey && !entry->replied) {
            entry->closed = true;
            entry->wake.notify_all();
        }
}

bool PendingReplies::settled(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    return it == m_entries.end() || it->second->replied || it->second->closed;
}

PendingReplies::Outcome PendingReplies::wait(std::uint64_t id, int timeoutMs, std::string& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::stop_token stop = support::currentStopToken();
    std::unique_lock lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return Outcome::TimedOut;
    auto entry = it->second;
    // The condition is tested before sleeping, so a reply filed between add() and wait() is
    // returned at once.
    entry->wake.wait_until(lock, stop, deadline, [&] { return entry->replied || entry->closed; });
    m_entries.erase(id);
    // Tested before `closed`: a reply filed after the close but before this thread woke still
    // counts.
    if (entry->replied) {
        reply = std::move(entry->reply);
        return Outcome::Reply;
    }
    if (entry->closed) return Outcome::Closed;
    return stop.stop_requested() ? Outcome::Stopped : Outcome::TimedOut;
}

std::size_t PendingReplies::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace browser
