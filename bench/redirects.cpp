// redirects: the time one result page takes when its 10 results are all
// "/link?" redirect links whose redirect pages answer after 200 ms each (the
// fake search engine with --results 10 --redirect-delay-ms 200, keyword
// "alllinks"). Ours resolves a page's redirects at once (8 in flight); the
// peer is the same job resolving them one by one. A page's time runs from
// the job taking the page up (its status) to the page's last row; the
// keyword's load and settle before it are the same on both sides and left
// out. Several rounds each, taking turns on one Chromium; the median counts.

#include "BenchPages.h"
#include "app/job/CollectionJob.h"
#include "app/job/JobView.h"
#include "app/job/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "browser/WebSocketLink.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/FakeSearchEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kResults = 10;
constexpr int kRedirectDelayMs = 200;

// Notes when the page is taken up and when each row arrives.
class PageClock : public app::JobView {
public:
    std::string keywordText() override { return "alllinks"; }
    std::string pageCountText() override { return "1"; }
    std::string pageWaitText() override { return "0"; }
    void setStatusText(const std::string&) override {}
    void clearRows() override {}
    int addRow() override {
        std::lock_guard lock(m_mutex);
        m_lastRow = Clock::now();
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
    void pageStarted(const app::PageProgress&) override {
        std::lock_guard lock(m_mutex);
        m_started = Clock::now();
    }

    double pageSeconds() {
        std::lock_guard lock(m_mutex);
        return std::chrono::duration<double>(m_lastRow - m_started).count();
    }

private:
    std::mutex m_mutex;
    int m_rows = 0;
    Clock::time_point m_started, m_lastRow;
};

// One page's time, or -1 when the run went wrong.
double pageTime(int port, int concurrency) {
    if (bench_support::freshTab(port).empty()) return -1;
    PageClock view;
    app::SharedBrowser shared;
    shared.setPort(port);
    {
        app::CollectionJob job(view, shared);
        job.redirectConcurrency = concurrency;
        job.startJob();
        while (job.threadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The page's results and the result every keyword's first page shares.
    if (view.rowCount() != kResults + 1) return -1;
    return view.pageSeconds();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    testing_support::FakeSearchEngine engine({"--results", std::to_string(kResults), "--pages", "1",
                                              "--redirect-delay-ms", std::to_string(kRedirectDelayMs)});
    if (engine.port() <= 0) {
        std::fprintf(stderr, "redirects: the fake engine did not start\n");
        return 1;
    }
    setenv("SEARCH_SITE_ROOT", engine.root().c_str(), 1);
    testing_support::ChromiumProcess chromium;
    if (chromium.port() <= 0) {
        std::fprintf(stderr, "redirects: Chromium did not start\n");
        return 1;
    }
    browser::initialiseLayer(true, true, 0, 0);

    std::vector<double> ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        const double atOnce = pageTime(chromium.port(), 8);
        const double oneByOne = pageTime(chromium.port(), 1);
        if (atOnce < 0 || oneByOne < 0) {
            std::fprintf(stderr, "redirects: a run did not collect the page's %d rows\n", kResults + 1);
            return 1;
        }
        std::printf("round %d: at once %.0f ms, one by one %.0f ms\n", round + 1, atOnce * 1000, oneByOne * 1000);
        ours.push_back(atOnce);
        peer.push_back(oneByOne);
    }
    const double a = median(ours), b = median(peer);
    std::printf("floor: %d redirects of %d ms, 8 at a time: %d ms; one by one: %d ms\n", kResults, kRedirectDelayMs,
                (kResults + 7) / 8 * kRedirectDelayMs, kResults * kRedirectDelayMs);
    std::printf("redirects: ratio=%.3f (ours %.0f ms, peer %.0f ms)\n", a / b, a * 1000, b * 1000);
    return 0;
}
