#pragma once
// Command ids and the table of callers waiting for their replies.
//
// Ids come from one process-wide 64-bit counter; the first is 1. A caller
// adds its entry before it sends, then waits. The entry is woken the moment
// its reply is filed, when the page's connection closes, or when the waiting
// thread's stop is requested.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace browser {

class PendingReplies {
public:
    static PendingReplies& instance();

    std::uint64_t nextId();

    // Adds an entry for `id` on the connection of page `sessionKey`.
    void add(std::uint64_t id, int sessionKey);
    void remove(std::uint64_t id);

    // Files a reply; false when nobody waits for that id (it gave up).
    bool file(std::uint64_t id, std::string reply);

    // Wakes every caller waiting on the page's connection: it has closed.
    void connectionClosed(int sessionKey);

    // The reply of `id` has come, or its connection closed.
    bool settled(std::uint64_t id) const;

    enum class Outcome { Reply, TimedOut, Closed, Stopped };
    // Waits for the reply of `id` until `timeoutMs` passed; removes the entry.
    Outcome wait(std::uint64_t id, int timeoutMs, std::string& reply);

    std::size_t size() const;

private:
    struct Entry {
        int sessionKey = 0;
        bool replied = false;
        bool closed = false;
        std::string reply;
        std::condition_variable_any wake;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> m_entries;
    std::mutex m_idMutex;
    std::uint64_t m_lastId = 0;
};

}  // namespace browser
