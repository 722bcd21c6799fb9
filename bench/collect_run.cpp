// collect_run: a whole collection run over the fake search engine (20
// keywords x 3 pages, page wait 0), our job against a Puppeteer script that
// does the same work the same way (navigation by the same expression, the
// same 1000 ms settle and 1000 ms load polling, HTML read, the same pattern,
// redirects fetched, titles de-duplicated, next page clicked), on the same
// Chromium and engine. Prints the wall time of each side, the rows each
// collected and our peak resident memory.

#include "app/CollectionJob.h"
#include "app/JobView.h"
#include "app/SearchSite.h"
#include "app/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "browser/WebSocketLink.h"
#include "support/Encoding.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/FakeSearchEngine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kKeywords = 20;
constexpr int kPages = 3;


class BenchView : public app::JobView {
public:
    std::string keywords;
    std::string keywordText() override { return keywords; }
    std::string pageCountText() override { return std::to_string(kPages); }
    std::string pageWaitText() override { return "0"; }
    void setStatusText(const std::string&) override {}
    void clearRows() override {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
    }
    int addRow() override {
        std::lock_guard lock(m_mutex);
        m_rows.emplace_back();
        return static_cast<int>(m_rows.size());
    }
    void setCell(int row, int column, const std::string& text) override {
        std::lock_guard lock(m_mutex);
        if (row >= 1 && row <= static_cast<int>(m_rows.size()) && column >= 1 && column <= 4)
            m_rows[row - 1][column - 1] = text;
    }
    void ensureVisible(int) override {}
    int rowCount() override {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rows.size());
    }
    std::string getCell(int row, int column) override {
        std::lock_guard lock(m_mutex);
        return row >= 1 && row <= static_cast<int>(m_rows.size()) && column >= 1 && column <= 4
                   ? m_rows[row - 1][column - 1]
                   : std::string();
    }
    int messageBox(const std::string&, const std::string&, int) override { return 1; }
    void setStartEnabled(bool) override {}

private:
    std::mutex m_mutex;
    std::vector<std::array<std::string, 4>> m_rows;
};

// Closes every tab but a fresh blank one, so both sides start alike.
bool freshTab(int port) {
    browser::BrowserInstance control;
    control.setPort(port);
    const std::string id = control.newTarget("about:blank");
    if (id.empty()) return false;
    std::vector<browser::PageSession> pages;
    control.listPages(pages);
    for (auto& page : pages)
        if (page.targetId() != id) control.closeTarget(page.targetId());
    for (int i = 0; i < 100; ++i) {
        if (control.listPages(pages) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    testing_support::FakeSearchEngine engine({"--results", "10", "--pages", std::to_string(kPages)});
    if (engine.port() <= 0) {
        std::fprintf(stderr, "collect_run: the fake engine did not start\n");
        return 1;
    }
    setenv("SEARCH_SITE_ROOT", engine.root().c_str(), 1);
    testing_support::ChromiumProcess chromium;
    if (chromium.port() <= 0) {
        std::fprintf(stderr, "collect_run: Chromium did not start\n");
        return 1;
    }
    browser::initialiseLayer(true, true, 0, 0);

    std::string keywords;
    for (int k = 1; k <= kKeywords; ++k) {
        if (k > 1) keywords += "\r\n";
        keywords += "关键词" + std::to_string(k);
    }

    // Ours.
    if (!freshTab(chromium.port())) return 1;
    BenchView view;
    view.keywords = support::utf8ToGbk(keywords);
    app::SharedBrowser shared;
    shared.setPort(chromium.port());
    app::CollectionJob job(view, shared);
    const auto start = std::chrono::steady_clock::now();
    job.startJob();
    while (job.threadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double ours = seconds(std::chrono::steady_clock::now() - start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKb = usage.ru_maxrss;
    const int ourRows = view.rowCount();

    // The peer, on a fresh tab of the same browser.
    if (!freshTab(chromium.port())) return 1;
    const std::string command = "node " COLLECTOR_SOURCE_DIR "/bench/peers/collect_run_peer.js " +
                                std::to_string(chromium.port()) + " " + engine.root() + " " +
                                std::to_string(kKeywords) + " " + std::to_string(kPages);
    double peer = 0;
    int peerRows = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %d", &peer, &peerRows) != 2) peer = 0;
        if (pclose(pipe) != 0) peer = 0;
    }
    if (peer <= 0) {
        std::fprintf(stderr, "collect_run: the peer failed\n");
        return 1;
    }

    std::printf("collect_run: ours %.2f s (%d rows), peer %.2f s (%d rows), %d keywords x %d pages\n", ours,
                ourRows, peer, peerRows, kKeywords, kPages);
    std::printf("collect_run: peak RSS of our process %.1f MB\n", peakKb / 1024.0);
    std::printf("collect_run: ratio=%.3f (ours %.2f s, peer %.2f s)\n", ours / peer, ours, peer);
    return 0;
}
