// Round trip of one DevTools command: evaluate("1+1") with a result record on
// one page, against the CDP sessions of puppeteer-core and playwright-core
// sending the same Runtime.evaluate members on the same Chromium, in
// alternating rounds; the faster peer is the reference. Lines of their own:
//   cdp_roundtrip_bare   our evaluate against the peers' bare {expression}
//                        (and our bare command through sendCommand beside it)
//   cdp_roundtrip_limit  our evaluate against a minimal synchronous client on
//                        a connection of its own sending the same members
//                        (write one frame, read until the reply): what
//                        Chromium and the loopback cost with no client around
//   cdp_parallel         8 pages evaluating at once, ours on 8 threads, each
//                        peer with one loop per page under one Promise.all
//   cdp_roundtrip_pipe_limit  the same over --remote-debugging-pipe, as the
//                        command line drives its browsers: our evaluate on a
//                        page's flattened session against a minimal
//                        synchronous client on the pipe of a second Chromium
//                        (write one message, read until the reply)
//   cdp_roundtrip        like for like, the closing line

#include "PeerRounds.h"
#include "browser/BrowserInstance.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/PipeConnection.h"
#include "browser/WebSocketLink.h"
#include "support/JsonDoc.h"
#include "tests/common/ChromiumProcess.h"
#include "tests/common/Eventually.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace browser;
using bench_support::median;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 2000;
constexpr int kRounds = 3;
constexpr int kBlock = 100;  // calls per block when in-process series take turns
constexpr size_t kParallelPages = 8;
constexpr int kParallelCalls = 500;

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

enum class PeerMode { Bare, Full, Parallel };

// One round of a peer library: `count` calls (per page when parallel).
std::vector<double> peerRound(const char* library, int port, int count, PeerMode mode) {
    const char* modeName = mode == PeerMode::Bare ? "bare" : mode == PeerMode::Full ? "full" : "parallel";
    return bench_support::peerRound("cdp_roundtrip_peer.js", std::string(library) + " " + std::to_string(port) + " " +
                                                                 std::to_string(count) + " " + modeName);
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

// The smallest client over a browser's pipe: blocking writes and reads on
// the calling thread, one command at a time, on one flattened page session.
class SyncPipeClient {
public:
    SyncPipeClient(int readFd, int writeFd) : m_read(readFd), m_write(writeFd) {}
    ~SyncPipeClient() {
        close(m_read);
        close(m_write);
    }
    SyncPipeClient(const SyncPipeClient&) = delete;
    SyncPipeClient& operator=(const SyncPipeClient&) = delete;

    // Opens a blank page and attaches a flattened session to it.
    bool attachPage() {
        std::string reply;
        if (!call(R"({"method":"Target.createTarget","params":{"url":"about:blank"}})", reply)) return false;
        const std::string targetId = member(reply, "/result/targetId");
        if (targetId.empty() ||
            !call(R"({"method":"Target.attachToTarget","params":{"targetId":")" + targetId + R"(","flatten":true}})",
                  reply))
            return false;
        m_sessionId = member(reply, "/result/sessionId");
        return !m_sessionId.empty();
    }

    // A command on the page's session.
    bool roundTrip(std::string_view command) {
        std::string text(command.substr(0, command.size() - 1));
        text += ",\"sessionId\":\"" + m_sessionId + "\"}";
        std::string reply;
        return call(text, reply);
    }

private:
    // Sends `command` (an object without "id") and reads messages until the
    // one answering it.
    bool call(std::string_view command, std::string& reply) {
        const std::string id = std::to_string(++m_lastId);
        std::string text(command.substr(0, command.size() - 1));
        text += ",\"id\":" + id + "}";
        text.push_back('\0');
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(m_write, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        const std::string lead = "{\"id\":" + id + ",";
        for (;;) {
            std::string message;
            if (!next(message)) return false;
            if (message.starts_with(lead)) {
                reply = std::move(message);
                return true;
            }
        }
    }

    bool next(std::string& message) {
        for (;;) {
            const auto nul = m_buffer.find('\0', m_scanned);
            if (nul != std::string::npos) {
                message.assign(m_buffer, 0, nul);
                m_buffer.erase(0, nul + 1);
                m_scanned = 0;
                return true;
            }
            m_scanned = m_buffer.size();
            char chunk[65536];
            const ssize_t n = read(m_read, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The text of the string at `pointer` in the reply, "" when there is none.
    static std::string member(const std::string& reply, std::string_view pointer) {
        support::JsonDoc doc;
        if (!doc.parse(reply, true)) return {};
        const auto value = doc.get_by_pointer(pointer, true);
        return value.is_string() ? value.get_string(true) : std::string();
    }

    int m_read;
    int m_write;
    std::string m_buffer;
    size_t m_scanned = 0;
    std::string m_sessionId;
    std::uint64_t m_lastId = 0;
};

// Two hand-offs between threads as our client makes them for each command:
// a post to a thread running an io_context (the network thread writing the
// command) and a condition variable waking the caller (its reply filed). The
// synchronous client makes neither. Latencies in microseconds.
std::vector<double> handOffRound(int count) {
    namespace net = boost::asio;
    net::io_context io;
    auto work = net::make_work_guard(io);
    std::thread network([&] { io.run(); });
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    auto out = timed(count, [&] {
        {
            std::lock_guard lock(mutex);
            done = false;
        }
        net::post(io, [&, text = std::string(kFullCommand)] {
            {
                std::lock_guard lock(mutex);
                done = !text.empty();
            }
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        return true;
    });
    work.reset();
    network.join();
    return out;
}

// Context switches of this process so far, all threads, voluntary or not.
long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Series {
    explicit Series(const char* n) : name(n) {}
    const char* name;
    std::vector<double> values;
    long switches = 0;  // context switches of this process during the in-process series
    void add(const std::vector<double>& v) { values.insert(values.end(), v.begin(), v.end()); }
    // Adds the latencies `round` returns and the context switches it makes.
    template <class Round>
    void addCounted(Round round) {
        const long before = contextSwitches();
        add(round());
        switches += contextSwitches() - before;
    }
    double median() const { return bench_support::median(values); }
};

// Of two peers' series, the one with the lower median.
const Series& faster(const Series& a, const Series& b) { return a.median() <= b.median() ? a : b; }

void printRatio(const char* name, const Series& ours, const Series& reference) {
    std::printf("%s: ratio=%.2f (ours %.1f us, peer %.1f us)\n", name, ours.median() / reference.median(),
                ours.median(), reference.median());
}

}  // namespace

int main() {
    if (!bench_support::ensurePeerPackages()) return 1;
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

    const int port = chromium.port();
    auto peerFailed = [](const char* library) {
        std::fprintf(stderr, "cdp_roundtrip: the %s peer failed\n", library);
        return 1;
    };
    Series ours("ours, evaluate with a result record"), bare("ours, {expression} through sendCommand"),
        puppeteerFull("puppeteer-core, evaluate's members"), playwrightFull("playwright-core, evaluate's members"),
        puppeteerBare("puppeteer-core, {expression}"), playwrightBare("playwright-core, {expression}"),
        refFull("synchronous client, evaluate's members"), refBare("synchronous client, {expression}"),
        handOff("two thread hand-offs, no Chromium");
    for (int round = 0; round < kRounds; ++round) {
        // Our series and the synchronous client's in small blocks taken in
        // turn, so that the machine's load falls on them alike.
        Series a("");
        for (int block = 0; block < kCalls / kBlock; ++block) {
            a.addCounted([&] { return ourRound(pages[0], kBlock); });
            bare.addCounted([&] { return bareRound(pages[0], kBlock); });
            refFull.addCounted([&] { return timed(kBlock, [&] { return reference.roundTrip(kFullCommand); }); });
            refBare.addCounted([&] { return timed(kBlock, [&] { return reference.roundTrip(kBareCommand); }); });
            handOff.addCounted([&] { return handOffRound(kBlock); });
        }
        auto b = peerRound("puppeteer-core", port, kCalls, PeerMode::Full);
        auto c = peerRound("playwright-core", port, kCalls, PeerMode::Full);
        auto d = peerRound("puppeteer-core", port, kCalls, PeerMode::Bare);
        auto e = peerRound("playwright-core", port, kCalls, PeerMode::Bare);
        if (b.empty() || d.empty()) return peerFailed("puppeteer-core");
        if (c.empty() || e.empty()) return peerFailed("playwright-core");
        std::printf(
            "round %d: ours median %.1f us, puppeteer-core %.1f us, playwright-core %.1f us (evaluate's members)\n",
            round + 1, a.median(), median(b), median(c));
        ours.add(a.values);
        ours.switches += a.switches;
        puppeteerFull.add(b);
        playwrightFull.add(c);
        puppeteerBare.add(d);
        playwrightBare.add(e);
    }

    // Eight pages evaluating at once: ours on eight threads, each peer with
    // one loop per page under one Promise.all; kParallelCalls per page.
    while (pages.size() < kParallelPages) {
        instance.newTarget("about:blank");
        instance.listPages(pages);
    }
    Series parallel("ours, 8 pages evaluating at once"), puppeteerParallel("puppeteer-core, 8 pages at once"),
        playwrightParallel("playwright-core, 8 pages at once");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<double>> perPage(kParallelPages);
        {
            std::vector<std::jthread> threads;
            for (size_t i = 0; i < kParallelPages; ++i)
                threads.emplace_back([&, i] {
                    if (pages[i].connect()) perPage[i] = ourRound(pages[i], kParallelCalls);
                });
        }
        for (const auto& v : perPage)
            if (v.empty()) {
                std::fprintf(stderr, "cdp_roundtrip: a page did not connect\n");
                return 1;
            }
        for (const auto& v : perPage) parallel.add(v);
        auto b = peerRound("puppeteer-core", port, kParallelCalls, PeerMode::Parallel);
        auto c = peerRound("playwright-core", port, kParallelCalls, PeerMode::Parallel);
        if (b.empty()) return peerFailed("puppeteer-core");
        if (c.empty()) return peerFailed("playwright-core");
        puppeteerParallel.add(b);
        playwrightParallel.add(c);
    }

    // Over the pipe: ours on one Chromium, the synchronous client on another
    // (a pipe is one connection), in blocks taken in turn.
    Series pipeOurs("ours over a pipe, evaluate with a result record"),
        pipeRef("synchronous pipe client, evaluate's members");
    {
        testing_support::ChromiumProcess ourChromium({}, true), refChromium({}, true);
        int readFd = -1, writeFd = -1;
        if (!ourChromium.takePipe(readFd, writeFd)) {
            std::fprintf(stderr, "cdp_roundtrip: Chromium over a pipe did not start\n");
            return 1;
        }
        BrowserInstance pipeInstance;
        pipeInstance.usePipe(PipeConnection::open(readFd, writeFd));
        testing_support::eventually([&] { return pipeInstance.answers(); }, std::chrono::seconds(30));
        const std::string targetId = pipeInstance.newTarget("about:blank");
        std::vector<PageSession> pipePages;
        pipeInstance.listPages(pipePages);
        PageSession* pipePage = nullptr;
        for (auto& p : pipePages)
            if (p.targetId() == targetId) pipePage = &p;
        if (targetId.empty() || !pipePage || !pipePage->connect()) {
            std::fprintf(stderr, "cdp_roundtrip: no page over the pipe\n");
            return 1;
        }
        if (!refChromium.takePipe(readFd, writeFd)) {
            std::fprintf(stderr, "cdp_roundtrip: the reference Chromium over a pipe did not start\n");
            return 1;
        }
        SyncPipeClient pipeClient(readFd, writeFd);
        if (!pipeClient.attachPage()) {
            std::fprintf(stderr, "cdp_roundtrip: the synchronous pipe client has no page\n");
            return 1;
        }
        ourRound(*pipePage, kCalls);
        timed(kCalls, [&] { return pipeClient.roundTrip(kFullCommand); });
        for (int round = 0; round < kRounds; ++round)
            for (int block = 0; block < kCalls / kBlock; ++block) {
                pipeOurs.addCounted([&] { return ourRound(*pipePage, kBlock); });
                pipeRef.addCounted([&] { return timed(kBlock, [&] { return pipeClient.roundTrip(kFullCommand); }); });
            }
    }

    const Series& like = faster(puppeteerFull, playwrightFull);
    for (const Series* s :
         {&ours, &bare, &puppeteerFull, &playwrightFull, &puppeteerBare, &playwrightBare, &refFull, &refBare, &handOff,
          &parallel, &puppeteerParallel, &playwrightParallel, &pipeOurs, &pipeRef}) {
        char switches[64] = "";
        if (s->switches > 0)
            std::snprintf(switches, sizeof switches, ", %.2f context switches per call",
                          static_cast<double>(s->switches) / static_cast<double>(s->values.size()));
        std::printf("%-45s median %7.1f us over %zu calls%s\n", s->name, s->median(), s->values.size(), switches);
    }

    // Today's bare comparison: our evaluate against the peers' bare command,
    // and our bare command against theirs.
    const Series& bareRef = faster(puppeteerBare, playwrightBare);
    std::printf("reference of the bare comparison: %s\n", bareRef.name);
    std::printf("ours {expression} through sendCommand / %s: %.2f\n", bareRef.name, bare.median() / bareRef.median());
    printRatio("cdp_roundtrip_bare", ours, bareRef);
    // What Chromium and the loopback cost with no client around them, and
    // where ours spends the rest: the transport (our bare command against the
    // synchronous client's), evaluate's own work (its command built and its
    // result read, beyond the bare command's), and of the transport the two
    // thread hand-offs alone.
    std::printf(
        "ours over the synchronous client, evaluate's members: %.1f us = transport %.1f us "
        "(bare command, ours - synchronous) + evaluate's own work %.1f us; two thread hand-offs alone %.1f us\n",
        ours.median() - refFull.median(), bare.median() - refBare.median(),
        (ours.median() - bare.median()) - (refFull.median() - refBare.median()), handOff.median());
    printRatio("cdp_roundtrip_limit", ours, refFull);
    printRatio("cdp_roundtrip_pipe_limit", pipeOurs, pipeRef);
    const Series& parallelRef = faster(puppeteerParallel, playwrightParallel);
    std::printf("reference of cdp_parallel: %s\n", parallelRef.name);
    printRatio("cdp_parallel", parallel, parallelRef);
    std::printf("reference of cdp_roundtrip: %s\n", like.name);
    printRatio("cdp_roundtrip", ours, like);
    return 0;
}
