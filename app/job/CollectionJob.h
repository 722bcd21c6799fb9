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
// click, navigation, message box, alert, start button, page commit) first
// checks that request under the run's gate, which stopJob takes after
// requesting the stop. So once stopJob has returned nothing of that run shows
// any more, and a new run can start at once while the old thread winds down.
//
// With a run store, every run is kept as it goes: the run and its settings
// when it starts, each page's rows together with the mark that the page is
// done, and how the run ended. A stored run that did not finish can be
// continued (resumeJob) at each keyword's first page not committed. Beside
// each run a watcher checks once a second that the browser still has a page;
// when none has answered for browserGoneSeconds the run stops, resumable.

#include "app/job/EngineProfile.h"
#include "app/job/JobView.h"
#include "app/job/Pacing.h"
#include "app/job/SharedBrowser.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace store {
class RunStore;
}

namespace app {

// The keyword text split at every "\r\n"; an empty remainder after the last
// line break is no keyword.
std::vector<std::string> splitKeywords(std::string_view text);

// An edit box's number: the leading decimal number truncated toward zero;
// 0 for empty or non-numeric text.
int boxNumber(std::string_view text);

// Where the pages a run did not recognise are kept: a folder of the store's
// own under "unrecognised" beside the store file (beside the default store
// for a store on a server), "unrecognised/runs.sqlite3/" for runs.sqlite3.
std::string unrecognisedFolderFor(const std::string& storeLocation);

class CollectionJob {
public:
    CollectionJob(JobView& view, SharedBrowser& browser);
    // Stops a running job and waits for every run's thread to end.
    ~CollectionJob();
    CollectionJob(const CollectionJob&) = delete;
    CollectionJob& operator=(const CollectionJob&) = delete;

    // Where runs are kept; none (the default) keeps them in the view only.
    // Set while no run is going.
    void setStore(store::RunStore* store) { m_store = store; }
    // What the job knows of the search site; the built-in profile unless set.
    // Set while no run is going; a resumed run takes the profile it began with.
    void setEngineProfile(const EngineProfile& profile) { m_profile = profile; }

    // Click on "开始采集": disables the start button and starts a run.
    void startJob();
    // Continues stored run `id` with its keywords; the view shows the run's
    // rows, page count and page wait already. Disables the start button.
    void resumeJob(std::int64_t id);
    // Click on "停止采集": status "运行状态：任务停止", start button enabled,
    // the running run (if any) ended.
    void stopJob();

    // True while the thread of any run, stopped ones included, has not ended.
    bool threadsRunning() const;
    // The stored run of the latest run (0 without a store or before one).
    std::int64_t currentRunId() const;
    // How the latest run ended (Finished before any run).
    RunOutcome lastOutcome() const;

    // The alert at the fifth challenge check (none by default); set before
    // startJob.
    std::function<void()> alert;
    // Time-out of a redirect fetch in seconds.
    int redirectTimeoutSeconds = 60;
    // How long a challenge may wait before the run stops; 0: no limit.
    int challengeTimeoutSeconds = 0;
    // How long the browser may have no page before the run stops.
    int browserGoneSeconds = 10;
    // The name this job's runs hold their keywords under in the store.
    std::string workerName;
    // How the page waits vary (none: the set waits, as the window has them).
    std::shared_ptr<Pacing> pacing;
    // The proxy the redirect links are fetched through ("scheme://[user:password@]host:port"), the one the
    // browser uses, so that every request of the run comes from the same address; empty: direct.
    std::string redirectProxy;
    // How many redirect links of a page are resolved at once (1: one by one).
    int redirectConcurrency = 8;
    // Where pages the result pattern found nothing on are saved, as
    // <run>-<keyword number>-<page>.html; empty: not saved.
    std::string unrecognisedFolder;
    // Whether the job marks its stored run stopped or failed when it ends so.
    // Off when several jobs work on one run: one job ending (its browser gone,
    // a challenge) does not end the run, and whoever runs them decides.
    // A finished run is always marked finished.
    bool ownsRunState = true;
    // How often a page that could not be read is loaded again; -1: as the
    // engine profile says.
    int retries = -1;
    // Called on the run's thread before each keyword but the first, with the
    // result pages the run has read so far (tries again included): it may end the browser and start
    // another in its place (the shared browser then leads to the new one).
    // False when no browser could take its place: the run stops as when the
    // browser goes away. Set before startJob.
    std::function<bool(int pagesLoaded)> beforeNextKeyword;
    // The pages of the latest run that ended with every keyword visited that
    // were not recognised, or failed (over the whole stored run).
    int unrecognisedPages() const { return m_unrecognisedPages; }
    int failedPages() const { return m_failedPages; }

private:
    struct Run {
        std::mutex gate;  // held while a visible step checks the stop and happens
        std::atomic<bool> finished{false};
        std::atomic<bool> ended{false};  // its end has been shown
        std::int64_t resumeId = 0;       // the stored run it continues, if any
        std::atomic<std::int64_t> storedId{0};
        std::atomic<int> heldKeyword{0};  // the keyword whose lease it holds
        std::stop_source watchStop;       // ends the watcher
        std::jthread watcher;             // set by the run's own thread only
        std::jthread thread;
    };

    void start(std::int64_t resumeId);
    void runJob(Run& run);
    void watchRun(Run& run);
    // Shows how `run` ended, once: the store's state, the status text, the
    // start button. Call with the run's gate held.
    void endRun(Run& run, RunOutcome outcome, const std::string& status);
    // Shows the stored run's rows in the view, as the store numbers them.
    void showStoredRows(std::int64_t runId);

    JobView& m_view;
    SharedBrowser& m_browser;
    store::RunStore* m_store = nullptr;
    EngineProfile m_profile = builtInEngineProfile();
    std::atomic<int> m_unrecognisedPages{0};
    std::atomic<int> m_failedPages{0};
    mutable std::mutex m_mutex;  // guards m_current and m_runs
    std::shared_ptr<Run> m_current;
    std::vector<std::shared_ptr<Run>> m_runs;  // every run whose thread may still run
    std::atomic<bool> m_stopping{false};       // stopJob is waiting for a run's step
    std::atomic<RunOutcome> m_lastOutcome{RunOutcome::Finished};
};

}  // namespace app
