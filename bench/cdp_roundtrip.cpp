// Round trip of one DevTools command: evaluate("1+1") with a result record on
// one page, against puppeteer-core's CDPSession.send on the same Chromium,
// in alternating rounds. Also the latency with 8 pages evaluating at once.

#include "browser/BrowserInstance.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/WebSocketLink.h"
#include "PeerRounds.h"
#include "tests/common/ChromiumProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace browser;
using bench_support::median;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 2000;
constexpr int kRounds = 3;

// Latencies in microseconds of `count` evaluations on `page`.
std::vector<double> ourRound(PageSession& page, int count) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EvalResult result;
        auto start = Clock::now();
        if (!page.evaluate("1+1", nullptr, &result) || result.intValue != 2) {
            std::fprintf(stderr, "evaluate failed\n");
            std::exit(1);
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

// The same command the peer sends, through sendCommand, without evaluate's
// extra parameters and result reading.
std::vector<double> bareRound(PageSession& page, int count) {
    const std::string command = R"({"method":"Runtime.evaluate","params":{"expression":"1+1"}})";
    std::vector<double> out;
    std::string reply;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (sendCommand(command, reply, page.client()) != Replied) std::exit(1);
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

std::vector<double> peerRound(int port, int count) {
    return bench_support::peerRound("cdp_roundtrip_peer.js", std::to_string(port) + " " + std::to_string(count));
}

}  // namespace

int main() {
    testing_support::ChromiumProcess chromium;
    if (chromium.port() == 0) {
        std::fprintf(stderr, "cdp_roundtrip: Chromium did not start\n");
        return 1;
    }
    initialiseLayer(true, true, 0, 0);
    BrowserInstance instance;
    instance.setPort(chromium.port());
    std::vector<PageSession> pages;
    if (instance.listPages(pages) < 1 || !pages[0].connect()) {
        std::fprintf(stderr, "cdp_roundtrip: no page\n");
        return 1;
    }
    ourRound(pages[0], 200);  // warm-up

    std::vector<double> ours, peer, bare;
    for (int round = 0; round < kRounds; ++round) {
        auto a = ourRound(pages[0], kCalls);
        auto b = peerRound(chromium.port(), kCalls);
        auto c = bareRound(pages[0], kCalls);
        bare.insert(bare.end(), c.begin(), c.end());
        if (b.empty()) {
            std::fprintf(stderr, "cdp_roundtrip: the puppeteer-core peer failed (run ./scripts/bench, which installs it)\n");
            return 1;
        }
        std::printf("round %d: ours median %.1f us, puppeteer-core median %.1f us\n", round + 1, median(a), median(b));
        ours.insert(ours.end(), a.begin(), a.end());
        peer.insert(peer.end(), b.begin(), b.end());
    }

    // Eight pages evaluating at once.
    while (static_cast<int>(pages.size()) < 8) {
        instance.newTarget("about:blank");
        instance.listPages(pages);
    }
    std::vector<std::vector<double>> perPage(8);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                pages[static_cast<size_t>(i)].connect();
                perPage[static_cast<size_t>(i)] = ourRound(pages[static_cast<size_t>(i)], 500);
            });
    }
    std::vector<double> parallel;
    for (auto& v : perPage) parallel.insert(parallel.end(), v.begin(), v.end());

    const double oursMedian = median(ours), peerMedian = median(peer);
    std::printf("ours: median %.1f us over %zu calls\n", oursMedian, ours.size());
    std::printf("puppeteer-core: median %.1f us over %zu calls\n", peerMedian, peer.size());
    std::printf("ours, the peer's bare command through sendCommand: median %.1f us\n", median(bare));
    std::printf("ours, 8 pages in parallel: median %.1f us over %zu calls\n", median(parallel), parallel.size());
    std::printf("cdp_roundtrip: ratio=%.2f (ours %.1f us, peer %.1f us)\n", oursMedian / peerMedian, oursMedian, peerMedian);
    return 0;
}
