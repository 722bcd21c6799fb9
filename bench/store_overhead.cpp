// store_overhead: the collect_run job (keywords x 3 pages of 10 results on the
// fake search engine, page wait 0, one Chromium) with every page committed to
// a fresh SQLite run store against the same job keeping its rows in the view
// only. The two take turns, several rounds each; each side's best round
// counts. Both run with the built-in engine profile except for its load
// poll, 50 ms instead of 1000 ms: the job rounds each page's load up to the
// next poll, which moves single rounds by seconds and would hide the store's
// milliseconds; the store's work does not depend on the poll.

#include "BenchPages.h"
#include "app/job/CollectionJob.h"
#include "app/job/JobView.h"
#include "app/job/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "browser/WebSocketLink.h"
#include "store/RunStore.h"
#include "support/Encoding.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/FakeSearchEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kKeywords = 8;
constexpr int kPages = 3;

class RowsView : public app::JobView {
public:
    std::string keywords;
    std::string keywordText() override { return keywords; }
    std::string pageCountText() override { return std::to_string(kPages); }
    std::string pageWaitText() override { return "0"; }
    void setStatusText(const std::string&) override {}
    void clearRows() override {
        std::lock_guard lock(m_mutex);
        m_rows = 0;
    }
    int addRow() override {
        std::lock_guard lock(m_mutex);
        return ++m_rows;
    }
    void setCell(int, int, const std::string&) override {}
    void ensureVisible(int) override {}
    int rowCount() override {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    std::string getCell(int, int) override { return {}; }
    int messageBox(const std::string&, const std::string&, int) override { return 1; }
    void setStartEnabled(bool) override {}

private:
    std::mutex m_mutex;
    int m_rows = 0;
};

// One run's wall time in seconds (its rows in `rows`), -1 on failure.
double runOnce(int port, const std::string& keywords, store::RunStore* runs, int& rows) {
    if (bench_support::freshTab(port).empty()) return -1;
    RowsView view;
    view.keywords = keywords;
    app::SharedBrowser shared;
    shared.setPort(port);
    double seconds = 0;
    {
        app::CollectionJob job(view, shared);
        job.setStore(runs);
        app::EngineProfile profile = app::builtInEngineProfile();
        profile.loadPollMs = 50;
        job.setEngineProfile(profile);
        const auto start = Clock::now();
        job.startJob();
        while (job.threadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    rows = view.rowCount();
    return seconds;
}

}  // namespace

int main() {
    testing_support::FakeSearchEngine engine({"--results", "10", "--pages", std::to_string(kPages)});
    if (engine.port() <= 0) {
        std::fprintf(stderr, "store_overhead: the fake engine did not start\n");
        return 1;
    }
    setenv("SEARCH_SITE_ROOT", engine.root().c_str(), 1);
    testing_support::ChromiumProcess chromium;
    if (chromium.port() <= 0) {
        std::fprintf(stderr, "store_overhead: Chromium did not start\n");
        return 1;
    }
    browser::initialiseLayer(true, true, 0, 0);

    std::string keywords;
    for (int k = 1; k <= kKeywords; ++k)
        keywords += (k > 1 ? "\r\n" : "") + support::utf8ToGbk("关键词" + std::to_string(k));

    char pattern[] = "/tmp/collector-store-overhead-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    std::string error;
    auto runs = store::openStore((folder / "runs.sqlite3").string(), error);
    if (!runs) {
        std::fprintf(stderr, "store_overhead: %s\n", error.c_str());
        return 1;
    }

    double with = 1e9, without = 1e9;
    for (int round = 1; round <= kRounds; ++round) {
        int storedRows = 0, plainRows = 0;
        const double a = runOnce(chromium.port(), keywords, runs.get(), storedRows);
        const double b = runOnce(chromium.port(), keywords, nullptr, plainRows);
        if (a < 0 || b < 0 || storedRows != plainRows || storedRows == 0) {
            std::fprintf(stderr, "store_overhead: a run failed (rows %d with the store, %d without)\n", storedRows,
                         plainRows);
            return 1;
        }
        std::printf("round %d: with the store %.2f s, without %.2f s (%d rows each)\n", round, a, b, storedRows);
        with = std::min(with, a);
        without = std::min(without, b);
    }
    runs.reset();
    std::filesystem::remove_all(folder);
    std::printf("store_overhead: ratio=%.3f (ours %.2f s, peer %.2f s)\n", with / without, with, without);
    return 0;
}
