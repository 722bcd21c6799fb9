#pragma once
// RunNotices: what a run reports, turned into notifications (see
// notify/Notifier.h) for the window's runs and the command line's alike.
//
//   - a run's end: finished, incomplete with its counts, stopped and why,
//     the site down or the browser gone (stopped, resumable);
//   - a verification challenge waiting for a person: sent when the challenge
//     appears, then again each time it has waited the reminder interval more
//     (15 minutes), for as long as it waits.
//
// Sending happens in the background; a notification that cannot be sent is
// reported to the failure routine and changes nothing of the run.

#include "app/job/JobView.h"
#include "notify/Event.h"
#include "notify/Notifier.h"
#include "store/RunStore.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app {

// How long a challenge waits between two notices: 15 minutes, or for tests
// only the seconds in SEARCH_COLLECTOR_CHALLENGE_NOTICE_SECONDS.
std::chrono::seconds challengeNoticeInterval();

// The facts of a stored run (number, state, counts) in an event.
void addRunFacts(notify::Event& event, const store::RunInfo& info);

// The event of a run's end; none for an outcome that is no run (no
// keywords). `info` is the stored run when there is one.
std::optional<notify::Event> runEndEvent(RunOutcome outcome, const std::optional<store::RunInfo>& info,
                                         const std::string& resume);

class RunNotices {
public:
    RunNotices(std::vector<notify::Target> targets, notify::Notifier::FailureRoutine onFailure);

    bool active() const { return m_notifier.hasTargets(); }

    // A challenge check of the browser `browser` (a description a person
    // recognises); `checks` counts them from 1 for each challenge. `base`
    // carries the run's facts; `timeoutSeconds` is how long the run waits
    // for it in all (0: until someone acts), `headless` whether the browser
    // has no window.
    // `facts` gives the run's facts, asked only when a notice goes out.
    void challengeSeen(int checks, const std::string& browser, const std::function<notify::Event()>& facts,
                       int timeoutSeconds, bool headless);
    void send(notify::Event event);
    // The schedule the runs belong to, put in every event; empty: none.
    void setSchedule(std::string name) { m_schedule = std::move(name); }
    // Waits until everything sent so far has been delivered or given up.
    void flush() { m_notifier.flush(); }

private:
    struct Waiting {
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point lastNotice;
    };

    notify::Notifier m_notifier;
    const std::chrono::seconds m_interval;
    std::string m_schedule;
    std::mutex m_mutex;
    std::map<std::string, Waiting> m_waiting;  // by browser
};

}  // namespace app
