// Reading a 1 MB page's HTML: getHtml against page.content() of
// puppeteer-core and of playwright-core on the same tab of the same Chromium,
// in alternating rounds; the faster peer is the reference. Also the cost of
// one isLoadComplete on a page with three frames.

#include "BenchPages.h"
#include "PeerRounds.h"
#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"
#include "browser/WebSocketLink.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/PageServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace browser;
using bench_support::median;
using bench_support::openPage;
using bench_support::waitFor;
using Clock = std::chrono::steady_clock;

namespace {

// Each round takes 20 timed calls per side, so the five rounds give every side 100 samples for its
// final median.
constexpr int kCalls = 20;
constexpr int kRounds = 5;

// About 1 MB of UTF-8: paragraphs of ASCII text, every fourth with a
// sentence of Chinese, as a result page mixes them.
std::string bigPage() {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>get_html</title></head><body>\n";
    // The size is tested before a block is added, so the loop ends less than one block past
    // 1,000,000 bytes, and the closing tags come on top.
    for (int i = 0; html.size() < 1000000; ++i) {
        html += "<div class=\"result\" id=\"r" + std::to_string(i) +
                "\"><h3><a href=\"https://example.test/item?id=" + std::to_string(i) +
                "&amp;q=keyword\">Result title number " + std::to_string(i) +
                "</a></h3><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                "incididunt ut labore et dolore magna aliqua.";
        // Blocks 0, 4, 8 and so on get the sentence. Its 19 Chinese characters and marks take 57
        // bytes in UTF-8 but 38 in GBK, so the text getHtml returns is shorter than the page
        // served.
        if (i % 4 == 0) html += " 搜索结果的摘要文字，包含一些中文内容。";
        html += "</p></div>\n";
    }
    return html + "</body></html>\n";
}

// Latencies in milliseconds of `count` getHtml calls.
std::vector<double> ourRound(PageSession& page, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        // The sample covers the call and the building of the returned string; the string is freed
        // after the second clock reading, outside the sample.
        auto start = Clock::now();
        const std::string html = page.getHtml();
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A failed or cut-off read could come back quickly and pass for a good time, so a result
        // under about half the page ends the whole run.
        if (html.size() < 500000) {
            std::fprintf(stderr, "get_html: short HTML (%zu bytes)\n", html.size());
            std::exit(1);
        }
    }
    return out;
}

// Passes the script one argument string in the order library, port, URL, count. The URL is quoted
// to stay one argument, so it must not hold a single quote itself. An empty result means that the
// peer failed, which main checks.
std::vector<double> peerRound(const char* library, int port, const std::string& url, int count) {
    return bench_support::peerRound("get_html_peer.js", std::string(library) + " " + std::to_string(port) + " '" + url +
                                                            "' " + std::to_string(count));
}

}  // namespace

int main() {
    if (!bench_support::ensurePeerPackages()) return 1;
    // Locals are destroyed in reverse order, so the sessions and the instance go before the server
    // and the Chromium process they depend on. Keep the declarations in this order.
    testing_support::ChromiumProcess chromium;
    if (chromium.port() == 0) {
        std::fprintf(stderr, "get_html: Chromium did not start\n");
        return 1;
    }
    testing_support::PageServer server;
    const std::string big = bigPage();
    server.page("/big.html", big);
    server.page("/frame.html", "<p>frame</p>");
    // The main document and the two iframes make the three frames. The query gives the second
    // iframe a URL of its own on the same path.
    server.page("/frames.html", "<iframe src=\"frame.html\"></iframe><iframe src=\"frame.html?2\"></iframe>");
    initialiseLayer(true, true, 0, 0);
    BrowserInstance instance;
    instance.setPort(chromium.port());

    const std::string url = server.url("/big.html");
    PageSession page;
    // The bar of 900,000 bytes leaves room for the shrinking to GBK, yet a half-parsed document
    // does not reach it.
    if (!openPage(instance, url, page) || !waitFor([&] { return page.getHtml().size() > 900000; })) {
        std::fprintf(stderr, "get_html: the page did not load\n");
        return 1;
    }
    std::printf("page: %zu bytes of UTF-8; getHtml yields %zu bytes of GBK\n", big.size(), page.getHtml().size());
    ourRound(page, 3);  // warm-up

    std::vector<double> ours, puppeteer, playwright;
    for (int round = 0; round < kRounds; ++round) {
        auto a = ourRound(page, kCalls);
        auto b = peerRound("puppeteer-core", chromium.port(), url, kCalls);
        auto c = peerRound("playwright-core", chromium.port(), url, kCalls);
        // Checked before any median is taken, since an empty round has none. If both peers failed,
        // the message names puppeteer-core.
        if (b.empty() || c.empty()) {
            std::fprintf(stderr, "get_html: the %s peer failed\n", b.empty() ? "puppeteer-core" : "playwright-core");
            return 1;
        }
        std::printf("round %d: ours median %.2f ms, puppeteer-core %.2f ms, playwright-core %.2f ms\n", round + 1,
                    median(a), median(b), median(c));
        ours.insert(ours.end(), a.begin(), a.end());
        puppeteer.insert(puppeteer.end(), b.begin(), b.end());
        playwright.insert(playwright.end(), c.begin(), c.end());
    }

    // isLoadComplete on a loaded page with three frames.
    PageSession framed;
    // This is a side figure: a page that does not report complete only gets a line of output and
    // the ratio still follows, but one that turns false after being complete fails the run.
    if (openPage(instance, server.url("/frames.html"), framed) && waitFor([&] { return framed.isLoadComplete(); })) {
        std::vector<double> costs;
        for (int i = 0; i < 200; ++i) {
            auto start = Clock::now();
            const bool complete = framed.isLoadComplete();
            costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!complete) {
                std::fprintf(stderr, "get_html: isLoadComplete turned false\n");
                return 1;
            }
        }
        std::printf("isLoadComplete, 3 frames: median %.3f ms over %zu calls\n", median(costs), costs.size());
    } else {
        std::printf("isLoadComplete, 3 frames: the page did not report complete\n");
    }

    const double oursMedian = median(ours), puppeteerMedian = median(puppeteer), playwrightMedian = median(playwright);
    std::printf("ours: median %.2f ms over %zu calls\n", oursMedian, ours.size());
    std::printf("puppeteer-core: median %.2f ms over %zu calls\n", puppeteerMedian, puppeteer.size());
    std::printf("playwright-core: median %.2f ms over %zu calls\n", playwrightMedian, playwright.size());
    // A tie goes to puppeteer-core. With peer medians of 9 and 12 ms the 9 is the reference, and 6
    // ms of ours gives a ratio of 0.67; below 1 means that getHtml is faster than the better peer.
    const bool puppeteerFaster = puppeteerMedian <= playwrightMedian;
    const double peerMedian = puppeteerFaster ? puppeteerMedian : playwrightMedian;
    std::printf("reference: %s\n", puppeteerFaster ? "puppeteer-core" : "playwright-core");
    std::printf("get_html: ratio=%.2f (ours %.2f ms, peer %.2f ms)\n", oursMedian / peerMedian, oursMedian, peerMedian);
    return 0;
}
