#pragma once
// Event: what a notification reports, as facts; each target's format writes
// them in its own way (see MessageFormat.h).
//
// Event kinds, with the "event" name a webhook receives:
//   RunFinished       "run_finished"       every page collected
//   RunIncomplete     "run_incomplete"     every keyword visited, some pages missing (resumable)
//   RunStopped        "run_stopped"        stopped for `stopReason` (resumable unless the store failed)
//   SiteDown          "site_down"          pages failed one after another: stopped, resumable
//   BrowserGone       "browser_gone"       the browser went away: stopped, resumable
//   ChallengeWaiting  "challenge_waiting"  a verification challenge waits for a person

#include <cstdint>
#include <string>
#include <vector>

namespace notify {

enum class EventKind { RunFinished, RunIncomplete, RunStopped, SiteDown, BrowserGone, ChallengeWaiting };

const char* eventName(EventKind kind);

enum class StopReason {
    None,
    ByPerson,          // stopped by hand, or the program was asked to end
    ChallengeTimeout,  // a challenge stayed longer than allowed
    StoreFailed,       // the run store could not be written
    NoBrowser,         // no browser to work with
};

// "", "stopped", "challenge_timeout", "store_failed", "no_browser".
const char* stopReasonName(StopReason reason);

// How a tracked target moved for a keyword since the last run that measured it.
struct RankMove {
    std::string keyword;  // UTF-8
    std::string target;   // as given, e.g. "example.com"
    int previous = 0;     // position before; 0: not in the top then
    int position = 0;     // position now; 0: not in the top now
};

struct Event {
    EventKind kind = EventKind::RunFinished;
    std::int64_t run = 0;  // 0: not stored
    std::string schedule;  // the schedule the run belongs to; empty: none
    std::string state;     // the run's stored state: running, finished, incomplete, stopped, failed
    int keywords = 0;      // the run's keywords
    int keywordsDone = 0;
    int failedPages = 0;        // failed after every try
    int unrecognisedPages = 0;  // nothing the result pattern finds
    std::int64_t rows = 0;
    StopReason stopReason = StopReason::None;
    std::string resume;  // the command that continues the run; empty: none

    // ChallengeWaiting: which browser window shows it, how long it has
    // waited, and how much longer the run waits (-1: until someone acts).
    std::string browser;
    bool headless = false;  // the browser has no window: no one can solve it there
    int waitedSeconds = 0;
    int waitLeftSeconds = -1;

    // Tracked targets: the moves of at least `rankThreshold` places and the
    // entries to or exits from the top ten. Only with `ranksTracked`.
    bool ranksTracked = false;
    int rankThreshold = 3;
    std::vector<RankMove> ranks;

    int pagesMissing() const { return failedPages + unrecognisedPages; }
};

}  // namespace notify
