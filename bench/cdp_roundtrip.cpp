// Round trip of one DevTools command: evaluate("1+1") with a result record on
// one page, against puppeteer-core's CDPSession.send on the same Chromium,
// in alternating rounds. Also the latency with 8 pages evaluating at once.
//
// Besides the ratio, the rounds measure what explains it: puppeteer-core
// sending the same parameters as our evaluate, our bare command through
// sendCommand, and a minimal synchronous client on a connection of its own
// (write one frame, read until the reply), which is what Chromium and the
// loopback cost with no client around them.

#include "browser/BrowserInstance.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/WebSocketLink.h"
#include "PeerRounds.h"
#include "tests/common/ChromiumProcess.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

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

constexpr const char* kBareCommand = R"({"method":"Runtime.evaluate","params":{"expression":"1+1"}})";
// What evaluate sends for "1+1" without a context.
constexpr const char* kFullCommand =
    R"({"method":"Runtime.evaluate","params":{"expression":"1+1","objectGroup":"","includeCommandLineAPI":true,)"
    R"("silent":false,"returnByValue":false,"generatePreview":true,"userGesture":true,"awaitPromise":false}})";

template <class Call>
std::vector<double> timed(int count, Call call) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (!call()) {
            std::fprintf(stderr, "cdp_roundtrip: a command failed\n");
            std::exit(1);
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

std::vector<double> ourRound(PageSession& page, int count) {
    return timed(count, [&] {
        EvalResult result;
        return page.evaluate("1+1", nullptr, &result) && result.intValue == 2;
    });
}

std::vector<double> bareRound(PageSession& page, int count) {
    std::string reply;
    return timed(count, [&] { return sendCommand(kBareCommand, reply, page.client()) == Replied; });
}

std::vector<double> peerRound(int port, int count, bool full) {
    return bench_support::peerRound("cdp_roundtrip_peer.js",
                                    std::to_string(port) + " " + std::to_string(count) + (full ? " full" : ""));
}

// The smallest client that can do a round trip: blocking calls on the
// calling thread, one command at a time.
class SyncClient {
public:
    bool open(const std::string& webSocketUrl) {
        namespace net = boost::asio;
        const auto slash = webSocketUrl.find('/', 5);
        const std::string hostPort = webSocketUrl.substr(5, slash - 5);
        const auto colon = hostPort.find(':');
        boost::beast::error_code ec;
        net::ip::tcp::resolver resolver(m_io);
        auto endpoints = resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1), ec);
        if (ec) return false;
        net::connect(m_ws.next_layer(), endpoints, ec);
        if (ec) return false;
        m_ws.next_layer().set_option(net::ip::tcp::no_delay(true), ec);
        m_ws.handshake(hostPort, webSocketUrl.substr(slash), ec);
        m_ws.text(true);
        return !ec;
    }

    bool roundTrip(std::string_view command) {
        const std::string id = std::to_string(++m_lastId);
        std::string text(command.substr(0, command.size() - 1));
        text += ",\"id\":" + id + "}";
        boost::beast::error_code ec;
        m_ws.write(boost::asio::buffer(text), ec);
        const std::string lead = "{\"id\":" + id + ",";
        while (!ec) {
            m_buffer.clear();
            m_ws.read(m_buffer, ec);
            const auto data = m_buffer.data();
            if (std::string_view(static_cast<const char*>(data.data()), data.size()).starts_with(lead)) return true;
        }
        return false;
    }

private:
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws{m_io};
    boost::beast::flat_buffer m_buffer;
    std::uint64_t m_lastId = 0;
};

struct Series {
    explicit Series(const char* n) : name(n) {}
    const char* name;
    std::vector<double> values;
    void add(const std::vector<double>& v) { values.insert(values.end(), v.begin(), v.end()); }
};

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
    SyncClient reference;
    if (!reference.open(pages[0].webSocketUrl())) {
        std::fprintf(stderr, "cdp_roundtrip: the reference client could not connect\n");
        return 1;
    }
    // The page's first few thousand evaluations are slower for everyone.
    ourRound(pages[0], kCalls);

    Series ours("ours, evaluate with a result record"), peer("puppeteer-core, {expression}"),
        peerFull("puppeteer-core, evaluate's parameters"), bare("ours, {expression} through sendCommand"),
        refFull("synchronous client, evaluate's parameters"), refBare("synchronous client, {expression}");
    for (int round = 0; round < kRounds; ++round) {
        auto a = ourRound(pages[0], kCalls);
        auto b = peerRound(chromium.port(), kCalls, false);
        auto c = peerRound(chromium.port(), kCalls, true);
        if (b.empty() || c.empty()) {
            std::fprintf(stderr, "cdp_roundtrip: the puppeteer-core peer failed (run ./scripts/bench, which installs it)\n");
            return 1;
        }
        bare.add(bareRound(pages[0], kCalls));
        refFull.add(timed(kCalls, [&] { return reference.roundTrip(kFullCommand); }));
        refBare.add(timed(kCalls, [&] { return reference.roundTrip(kBareCommand); }));
        std::printf("round %d: ours median %.1f us, puppeteer-core median %.1f us\n", round + 1, median(a), median(b));
        ours.add(a);
        peer.add(b);
        peerFull.add(c);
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
    Series parallel("ours, 8 pages evaluating at once");
    for (auto& v : perPage) parallel.add(v);

    const double peerMedian = median(peer.values);
    for (const Series* s : {&ours, &peer, &peerFull, &bare, &refFull, &refBare, &parallel})
        std::printf("%-45s median %7.1f us  (%.2f of puppeteer-core's {expression})\n", s->name, median(s->values),
                    median(s->values) / peerMedian);
    std::printf("like for like, ours / puppeteer-core with evaluate's parameters: %.2f\n",
                median(ours.values) / median(peerFull.values));
    const double oursMedian = median(ours.values);
    std::printf("cdp_roundtrip: ratio=%.2f (ours %.1f us, peer %.1f us)\n", oursMedian / peerMedian, oursMedian, peerMedian);
    return 0;
}
