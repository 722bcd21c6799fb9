// Loading a page with 50 subresources while every request is paused and a
// handler continues it unchanged: our interception against puppeteer-core's
// page.setRequestInterception(true) with request.continue(), on the same
// page and Chromium, in alternating rounds. The figure is the page's own
// load time (navigation start to the end of its load event), with the cache
// off so that every subresource is fetched and paused each time.

#include "BenchPages.h"
#include "PeerRounds.h"
#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"
#include "browser/WebSocketLink.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/PageServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace browser;
using bench_support::median;
using bench_support::openPage;
using bench_support::waitFor;

namespace {

// Ten loads in each of five rounds give each side 50 samples. One load makes at least 51 requests:
// the document and its 50 stylesheets.
constexpr int kLoads = 10;
constexpr int kRounds = 5;
constexpr int kSubresources = 50;

std::string benchPage() {
    std::string html = "<!doctype html><html><head><title>interception</title>\n";
    // Stylesheets linked from the head hold back the load event, so the measured time includes the
    // pausing and continuing of every one of them.
    for (int i = 0; i < kSubresources; ++i)
        html += "<link rel=\"stylesheet\" href=\"/c/" + std::to_string(i) + ".css\">\n";
    return html + "</head><body><p>fifty subresources</p></body></html>\n";
}

// The load time of the document at `url` once its load event has ended; 0 before.
double loadTime(PageSession& page, const std::string& url) {
    // Just after a navigation the tab may still show the previous document with its load finished,
    // so the script first compares location.href with the wanted URL. loadEventEnd stays 0 until
    // the load event is over, and until then the answer is '0'. A finished load that started at 0
    // and ended at 182.5 comes back as the text 182.5, which atof turns into the number. The URL
    // is placed inside a quoted script string, so it must contain no single quote or backslash.
    EvalResult r;
    page.evaluate("(function(){var n=performance.getEntriesByType('navigation')[0];"
                  "return location.href==='" +
                      url + "'&&n&&n.loadEventEnd>0?String(n.loadEventEnd-n.startTime):'0';})()",
                  nullptr, &r);
    return std::atof(r.stringValue.c_str());
}

// The serial is shared with the caller and never starts again: the warm-up uses 1 and 2, the first
// round 3 to 12. Every load thus has a URL of its own, and loadTime cannot take the previous
// document for the new one.
std::vector<double> ourRound(PageSession& page, const std::string& base, int count, int& serial) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const std::string url = base + "?ours=" + std::to_string(++serial);
        double ms = 0;
        // The condition stores each reading in ms, so when the wait succeeds ms already holds the
        // load time and needs no second query.
        if (!page.navigate(url) || !waitFor([&] { return (ms = loadTime(page, url)) > 0; })) {
            std::fprintf(stderr, "interception: our load of %s did not finish\n", url.c_str());
            std::exit(1);
        }
        out.push_back(ms);
    }
    return out;
}

}  // namespace

int main() {
    testing_support::ChromiumProcess chromium;
    if (chromium.port() == 0) {
        std::fprintf(stderr, "interception: Chromium did not start\n");
        return 1;
    }
    testing_support::PageServer server;
    server.page("/bench.html", benchPage());
    // The type matters: the page has a doctype, and in standards mode a browser ignores a
    // stylesheet that is not served as text/css.
    for (int i = 0; i < kSubresources; ++i)
        server.page("/c/" + std::to_string(i) + ".css", "p{margin:" + std::to_string(i % 7) + "px}", "text/css");
    initialiseLayer(true, true, 0, 0);
    BrowserInstance instance;
    instance.setPort(chromium.port());

    PageSession page;
    if (!openPage(instance, "about:blank", page)) {
        std::fprintf(stderr, "interception: no tab\n");
        return 1;
    }
    // Atomic, so that the handler may count on a different thread from the one that reads the
    // total here.
    std::atomic<long> paused{0};
    // The handler is set before the pattern below turns pausing on, so the first paused request
    // already finds it.
    page.onRequestIntercepted(
        [&](std::string& answer, const std::string&, bool, const std::string&, const std::string& info) {
            ++paused;
            answer = info;  // unchanged: the request goes on as it was
        });
    // The serial changes only the document's URL, while the stylesheet URLs repeat on every load.
    // With the cache on, later loads could take them from there and measure fewer requests.
    if (!page.setCacheDisabled(true) || !page.addInterceptionPattern("*", "", InterceptStage::Request)) {
        std::fprintf(stderr, "interception: could not switch interception on\n");
        return 1;
    }
    const std::string url = server.url("/bench.html");
    int serial = 0;
    ourRound(page, url, 2, serial);  // warm-up
    // Two warm-up loads should pause about 102 requests. The lower bar of 50 only proves that
    // interception is at work, as timing unpaused loads would make the comparison meaningless.
    if (paused < kSubresources) {
        std::fprintf(stderr, "interception: only %ld requests were paused\n", paused.load());
        return 1;
    }

    std::vector<double> ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        auto a = ourRound(page, url, kLoads, serial);
        auto b = bench_support::peerRound("interception_peer.js",
                                          std::to_string(chromium.port()) + " '" + url + "' " + std::to_string(kLoads));
        if (b.empty()) {
            std::fprintf(stderr,
                         "interception: the puppeteer-core peer failed (run ./scripts/bench, which installs it)\n");
            return 1;
        }
        std::printf("round %d: ours median %.2f ms, puppeteer-core median %.2f ms\n", round + 1, median(a), median(b));
        ours.insert(ours.end(), a.begin(), a.end());
        peer.insert(peer.end(), b.begin(), b.end());
    }
    page.stopInterception();
    // The count includes the warm-up: 52 loads of 51 requests come to 2652, plus anything else the
    // page asked for.
    std::printf("requests paused and continued by our handler: %ld\n", paused.load());
    // Taken over the pooled single loads, not over the round medians printed above.
    const double oursMedian = median(ours), peerMedian = median(peer);
    std::printf("ours: median %.2f ms over %zu loads\n", oursMedian, ours.size());
    std::printf("puppeteer-core: median %.2f ms over %zu loads\n", peerMedian, peer.size());
    std::printf("interception: ratio=%.2f (ours %.2f ms, peer %.2f ms)\n", oursMedian / peerMedian, oursMedian,
                peerMedian);
    return 0;
}
