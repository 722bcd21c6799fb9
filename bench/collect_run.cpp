// collect_run: a whole collection run over the fake search engine (20
// keywords x 3 pages, page wait 0) on one Chromium, our job against the same
// job written in puppeteer-core and in playwright-core as their users write
// it (page.goto, a click that waits for the next page's load, page.content(),
// the same 1000 ms settle, the same pattern, redirects fetched at once,
// titles de-duplicated); the faster of the two is the reference. A replica of
// our job in puppeteer-core (navigation by the same expression, load polled
// once a second, redirects one after another) is the second comparison.
//
// Our job asks whether a page has loaded when the browser reports a frame
// that stopped loading, and once a second besides as a fallback. To show
// what is left between a load's end and the job going on, a DevTools
// connection of its own watches the tab's loads during our run, and the view
// notes when the job goes on after each load: the time between a page's
// load ending and the job going on is the wait's share. Each peer
// reports its load waits. Prints the wall time of each side, the rows each
// collected and our peak resident memory.

#include "BenchPages.h"
#include "PeerRounds.h"
#include "app/job/CollectionJob.h"
#include "app/job/JobView.h"
#include "app/job/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "browser/WebSocketLink.h"
#include "support/Encoding.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/FakeSearchEngine.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeywords = 20;
constexpr int kPages = 3;
constexpr int kPageWaitSeconds = 0;
// The job's settle after a keyword's first page has loaded.
constexpr auto kSettle = std::chrono::milliseconds(1000);
// The job's fallback load poll interval.
constexpr auto kLoadPoll = std::chrono::milliseconds(1000);

// Records when the job goes on after a load: the status of each page (after
// the settle that follows a keyword's load) and the scroll to the last row
// (right after each next page's load).
class BenchView : public app::JobView {
public:
    enum class Step { PageStarted, EnsureVisible };
    struct Note {
        Clock::time_point at;
        Step step;
    };

    std::string keywords;
    std::string keywordText() override { return keywords; }
    std::string pageCountText() override { return std::to_string(kPages); }
    std::string pageWaitText() override { return std::to_string(kPageWaitSeconds); }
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
    void ensureVisible(int) override { note(Step::EnsureVisible); }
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
    void pageStarted(const app::PageProgress&) override { note(Step::PageStarted); }

    std::vector<Note> notes() {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }

private:
    void note(Step step) {
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_notes.push_back({now, step});
    }

    std::mutex m_mutex;
    std::vector<std::array<std::string, 4>> m_rows;
    std::vector<Note> m_notes;
};

// A DevTools connection of its own to one tab that notes when each of the
// tab's navigations starts and when its load has stopped (Page events).
class LoadWatcher {
public:
    struct Load {
        Clock::time_point started;
        Clock::time_point stopped;
    };

    ~LoadWatcher() { stop(); }

    bool start(const std::string& webSocketUrl) {
        namespace net = boost::asio;
        const auto slash = webSocketUrl.find('/', 5);
        if (webSocketUrl.rfind("ws://", 0) != 0 || slash == std::string::npos) return false;
        const std::string hostPort = webSocketUrl.substr(5, slash - 5);
        const auto colon = hostPort.find(':');
        boost::beast::error_code ec;
        net::ip::tcp::resolver resolver(m_io);
        auto endpoints = resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1), ec);
        if (ec) return false;
        net::connect(m_ws.next_layer(), endpoints, ec);
        if (!ec) m_ws.handshake(hostPort, webSocketUrl.substr(slash), ec);
        if (!ec) m_ws.write(net::buffer(std::string(R"({"id":1,"method":"Page.enable"})")), ec);
        if (ec) return false;
        read();
        m_thread = std::thread([this] { m_io.run(); });
        return true;
    }

    void stop() {
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // The navigations seen, each with the end of its load (call after stop).
    std::vector<Load> loads() const {
        std::vector<Load> out;
        bool open = false;
        for (const auto& [at, method] : m_events) {
            if (method == "Page.frameStartedLoading" && !open) {
                out.push_back({at, at});
                open = true;
            } else if (method == "Page.frameStoppedLoading" && open) {
                out.back().stopped = at;
                open = false;
            }
        }
        if (open) out.pop_back();
        return out;
    }

private:
    void read() {
        m_ws.async_read(m_buffer, [this](boost::beast::error_code ec, std::size_t) {
            if (ec) return;
            const auto now = Clock::now();
            const auto data = m_buffer.data();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            constexpr std::string_view key = R"("method":")";
            if (const auto at = text.find(key); at != std::string_view::npos) {
                const auto from = at + key.size();
                m_events.emplace_back(now, std::string(text.substr(from, text.find('"', from) - from)));
            }
            m_buffer.consume(m_buffer.size());
            read();
        });
    }

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws{m_io};
    boost::beast::flat_buffer m_buffer;
    std::vector<std::pair<Clock::time_point, std::string>> m_events;
    std::thread m_thread;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct SideResult {
    double seconds = 0;
    int rows = -1;
    int loads = 0;
    double loadWaitSeconds = 0;  // from each navigation's start to going on after its load
};

// Runs a peer script of bench/peers on a fresh tab; seconds is 0 when it failed.
SideResult runPeer(const char* script, int port, const std::string& root) {
    SideResult r;
    if (bench_support::freshTab(port).empty()) return r;
    const std::string command = std::string("node " COLLECTOR_SOURCE_DIR "/bench/peers/") + script + " " +
                                std::to_string(port) + " " + root + " " + std::to_string(kKeywords) + " " +
                                std::to_string(kPages) + " " + std::to_string(kPageWaitSeconds);
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %d %d %lf", &r.seconds, &r.rows, &r.loads, &r.loadWaitSeconds) != 4) r.seconds = 0;
        if (pclose(pipe) != 0) r.seconds = 0;
    }
    return r;
}

// Our job's share of waiting for loads, from the loads the watcher saw and
// the view's notes of the job going on: after a keyword's first page the job
// goes on with the page's status once its settle is over, after a next page
// with the scroll to the last row.
struct OurLoadWaits {
    int loads = 0;
    int unmatched = 0;
    double waitSeconds = 0;     // navigation start to the job going on
    double loadingSeconds = 0;  // navigation start to the load's end
    double pollSeconds = 0;     // the load's end to the job going on
    int afterPolls = 0;         // loads the job went on from 500 ms or more after their start
};

OurLoadWaits splitLoadWaits(const std::vector<LoadWatcher::Load>& loads, const std::vector<BenchView::Note>& notes) {
    OurLoadWaits out;
    for (const auto& load : loads) {
        auto next =
            std::find_if(notes.begin(), notes.end(), [&](const BenchView::Note& n) { return n.at >= load.stopped; });
        if (next == notes.end()) {
            ++out.unmatched;
            continue;
        }
        const Clock::time_point goesOn = next->step == BenchView::Step::PageStarted ? next->at - kSettle : next->at;
        ++out.loads;
        out.loadingSeconds += seconds(load.stopped - load.started);
        out.pollSeconds += seconds(std::max(goesOn, load.stopped) - load.stopped);
        if (goesOn - load.started >= kLoadPoll / 2) ++out.afterPolls;
        out.waitSeconds += seconds(std::max(goesOn, load.stopped) - load.started);
    }
    return out;
}

}  // namespace

int main() {
    if (!bench_support::ensurePeerPackages()) return 1;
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
    const int port = chromium.port();

    std::string keywords;
    for (int k = 1; k <= kKeywords; ++k) {
        if (k > 1) keywords += "\r\n";
        keywords += "关键词" + std::to_string(k);
    }

    // Ours, with the watcher on its tab.
    const std::string tab = bench_support::freshTab(port);
    LoadWatcher watcher;
    if (tab.empty() || !watcher.start(tab)) {
        std::fprintf(stderr, "collect_run: no fresh tab to watch\n");
        return 1;
    }
    BenchView view;
    view.keywords = support::utf8ToGbk(keywords);
    app::SharedBrowser shared;
    shared.setPort(port);
    SideResult ours;
    {
        app::CollectionJob job(view, shared);
        const auto start = Clock::now();
        job.startJob();
        while (job.threadsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ours.seconds = seconds(Clock::now() - start);
    }
    watcher.stop();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKb = usage.ru_maxrss;
    ours.rows = view.rowCount();
    const OurLoadWaits split = splitLoadWaits(watcher.loads(), view.notes());

    // The peers, each on a fresh tab of the same browser.
    const SideResult puppeteer = runPeer("collect_run_puppeteer.js", port, engine.root());
    const SideResult playwright = runPeer("collect_run_playwright.js", port, engine.root());
    const SideResult replica = runPeer("collect_run_replica.js", port, engine.root());
    for (const auto& [name, side] : {std::pair{"puppeteer-core", &puppeteer}, std::pair{"playwright-core", &playwright},
                                     std::pair{"replica", &replica}})
        if (side->seconds <= 0) {
            std::fprintf(stderr, "collect_run: the %s peer failed\n", name);
            return 1;
        }
    const bool puppeteerFaster = puppeteer.seconds <= playwright.seconds;
    const SideResult& peer = puppeteerFaster ? puppeteer : playwright;
    const char* peerName = puppeteerFaster ? "puppeteer-core" : "playwright-core";

    std::printf("collect_run: %d keywords x %d pages, page wait %d s; rows: ours %d, puppeteer-core %d, "
                "playwright-core %d, replica %d\n",
                kKeywords, kPages, kPageWaitSeconds, ours.rows, puppeteer.rows, playwright.rows, replica.rows);
    for (const auto& [name, side] : {std::pair{"puppeteer-core", &puppeteer}, std::pair{"playwright-core", &playwright},
                                     std::pair{"replica", &replica}})
        if (side->rows != ours.rows)
            std::printf("collect_run: WARNING: the %s side collected other rows than ours\n", name);
    std::printf("ours: %.2f s; %d loads, %.2f s from their start to the job going on: %.2f s loading (start to the "
                "load's end), %.2f s from the load's end to the job seeing it; the job went on within 500 ms of the "
                "start for %d loads, later for %d%s\n",
                ours.seconds, split.loads, split.waitSeconds, split.loadingSeconds, split.pollSeconds,
                split.loads - split.afterPolls, split.afterPolls, split.unmatched ? " (some loads unmatched)" : "");
    for (const auto& [name, side] :
         {std::pair{"puppeteer-core, page.goto and click with waitForNavigation", &puppeteer},
          std::pair{"playwright-core, page.goto and click with waitForLoadState", &playwright}})
        std::printf("%s: %.2f s; %d load waits, %.2f s in them\n", name, side->seconds, side->loads,
                    side->loadWaitSeconds);
    std::printf("replica of our job in puppeteer-core: %.2f s; %d load polls, %.2f s in them\n", replica.seconds,
                replica.loads, replica.loadWaitSeconds);
    std::printf("ours without the load wait's share (%.2f s): %.2f s, %.3f of %s\n", split.pollSeconds,
                ours.seconds - split.pollSeconds, (ours.seconds - split.pollSeconds) / peer.seconds, peerName);
    std::printf("collect_run: peak RSS of our process %.1f MB\n", peakKb / 1024.0);
    std::printf("collect_run_replica: ratio=%.3f (ours %.2f s, peer %.2f s)\n", ours.seconds / replica.seconds,
                ours.seconds, replica.seconds);
    std::printf("reference of collect_run: %s\n", peerName);
    std::printf("collect_run: ratio=%.3f (ours %.2f s, peer %.2f s)\n", ours.seconds / peer.seconds, ours.seconds,
                peer.seconds);
    return 0;
}
