#pragma once
// CollectionJob: "开始采集" and "停止采集". A run turns the keyword list of the
// view into rows of its result list by driving the first page of the shared
// browser: navigate to the engine's result page for each keyword, read the
// HTML, extract the results, resolve redirect links, drop titles seen before
// in the run, click to the next page and wait.
//
// Each run has a thread of its own. stopJob ends it at once: the run's waits
// (load, DevTools reply, challenge, redirect fetch, page wait) return on the
// thread's stop request, and every visible step of a run (row, status text,
// click, navigation, message box, alert, start button) first checks that
// request under the run's gate, which stopJob takes after requesting the
// stop. So once stopJob has returned nothing of that run shows any more, and
// a new run can start at once while the old thread winds down.

#include "app/AlertSound.h"
#include "app/JobView.h"
#include "app/SharedBrowser.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

// The keyword text split at every "\r\n"; an empty remainder after the last
// line break is no keyword.
std::vector<std::string> splitKeywords(std::string_view text);

// An edit box's number: the leading decimal number truncated toward zero;
// 0 for empty or non-numeric text.
int boxNumber(std::string_view text);

class CollectionJob {
public:
    CollectionJob(JobView& view, SharedBrowser& browser);
    // Stops a running job and waits for every run's thread to end.
    ~CollectionJob();
    CollectionJob(const CollectionJob&) = delete;
    CollectionJob& operator=(const CollectionJob&) = delete;

    // Click on "开始采集": disables the start button and starts a run.
    void startJob();
    // Click on "停止采集": status "运行状态：任务停止", start button enabled,
    // the running run (if any) ended.
    void stopJob();

    // True while the thread of any run, stopped ones included, has not ended.
    bool threadsRunning() const;

    // The alert at the fifth challenge check; set before startJob.
    std::function<void()> alert = [] { playAlert(); };
    // Time-out of a redirect fetch in seconds.
    int redirectTimeoutSeconds = 60;

private:
    struct Run {
        std::mutex gate;  // held while a visible step checks the stop and happens
        std::atomic<bool> finished{false};
        std::jthread thread;
    };

    void runJob(Run& run);

    JobView& m_view;
    SharedBrowser& m_browser;
    mutable std::mutex m_mutex;  // guards m_current and m_runs
    std::shared_ptr<Run> m_current;
    std::vector<std::shared_ptr<Run>> m_runs;  // every run whose thread may still run
    std::atomic<bool> m_stopping{false};        // stopJob is waiting for a run's step
};

}  // namespace app
