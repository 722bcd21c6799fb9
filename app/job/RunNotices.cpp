#include "app/job/RunNotices.h"

#include <algorithm>
#include <cstdlib>

namespace app {

std::chrono::seconds challengeNoticeInterval() {
    if (const char* test = std::getenv("SEARCH_COLLECTOR_CHALLENGE_NOTICE_SECONDS"); test && *test) {
        const int seconds = std::atoi(test);
        if (seconds > 0) return std::chrono::seconds(seconds);
    }
    return std::chrono::minutes(15);
}

std::optional<notify::Event> runEndEvent(RunOutcome outcome, const std::optional<store::RunInfo>& info,
                                         const std::string& resume) {
    notify::Event e;
    switch (outcome) {
    case RunOutcome::Finished: e.kind = notify::EventKind::RunFinished; break;
    case RunOutcome::Incomplete: e.kind = notify::EventKind::RunIncomplete; break;
    case RunOutcome::SiteDown: e.kind = notify::EventKind::SiteDown; break;
    case RunOutcome::BrowserGone: e.kind = notify::EventKind::BrowserGone; break;
    case RunOutcome::Stopped:
        e.kind = notify::EventKind::RunStopped;
        e.stopReason = notify::StopReason::ByPerson;
        break;
    case RunOutcome::ChallengeTimeout:
        e.kind = notify::EventKind::RunStopped;
        e.stopReason = notify::StopReason::ChallengeTimeout;
        break;
    case RunOutcome::StoreFailed:
        e.kind = notify::EventKind::RunStopped;
        e.stopReason = notify::StopReason::StoreFailed;
        break;
    case RunOutcome::NoBrowser:
        e.kind = notify::EventKind::RunStopped;
        e.stopReason = notify::StopReason::NoBrowser;
        break;
    case RunOutcome::NoKeywords: return std::nullopt;
    }
    e.state = outcome == RunOutcome::Finished     ? "finished"
              : outcome == RunOutcome::Incomplete ? "incomplete"
                                                  : "stopped";
    if (info) {
        addRunFacts(e, *info);
        if (outcome != RunOutcome::Finished) e.resume = resume;
    }
    return e;
}

void addRunFacts(notify::Event& e, const store::RunInfo& info) {
    e.run = info.id;
    e.schedule = info.settings.schedule;
    e.state = store::runStateName(info.state);
    e.keywords = static_cast<int>(info.settings.keywords.size());
    e.keywordsDone = info.keywordsDone;
    e.failedPages = info.failedPages;
    e.unrecognisedPages = info.unrecognisedPages;
    e.rows = info.rows;
}

RunNotices::RunNotices(std::vector<notify::Target> targets, notify::Notifier::FailureRoutine onFailure)
    : m_notifier(std::move(targets), std::move(onFailure)), m_interval(challengeNoticeInterval()) {}

void RunNotices::challengeSeen(int checks, const std::string& browser, const std::function<notify::Event()>& facts,
                               int timeoutSeconds, bool headless) {
    if (!active()) return;
    int waited = 0;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        auto it = m_waiting.find(browser);
        if (checks <= 1 || it == m_waiting.end()) {
            m_waiting[browser] = {now, now};
        } else if (now - it->second.lastNotice >= m_interval) {
            it->second.lastNotice = now;
        } else {
            return;
        }
        waited =
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - m_waiting[browser].since).count());
    }
    notify::Event base = facts ? facts() : notify::Event{};
    base.waitedSeconds = waited;
    base.waitLeftSeconds = timeoutSeconds > 0 ? std::max(0, timeoutSeconds - waited) : -1;
    base.kind = notify::EventKind::ChallengeWaiting;
    base.state = "running";
    base.browser = browser;
    base.headless = headless;
    send(std::move(base));
}

void RunNotices::send(notify::Event event) {
    if (event.schedule.empty()) event.schedule = m_schedule;
    m_notifier.send(std::move(event));
}

}  // namespace app
