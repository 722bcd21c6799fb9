// DevTools over a browser's pipe: NUL-delimited messages on two pipes, and
// every page's flattened session on the one connection against a real
// Chromium started with --remote-debugging-pipe: the page sees what a
// WebSocket of its own would carry (frames of child sessions included), and
// its session ends when its target goes or the browser does.

#include "../common/ChromiumProcess.h"
#include "../common/Eventually.h"
#include "../common/PageServer.h"
#include "browser/BrowserInstance.h"
#include "browser/DevToolsLink.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/PendingReplies.h"
#include "browser/PipeConnection.h"
#include "browser/PipeTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace browser;

namespace {

using testing_support::eventually;

// What a transport handed on.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> messages;
    int closes = 0;

    PipeListener listener() {
        PipeListener l;
        l.onMessage = [this](std::string&& m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
        };
        l.onClose = [this] {
            std::lock_guard lock(mutex);
            ++closes;
        };
        return l;
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return messages;
    }
    int closed() {
        std::lock_guard lock(mutex);
        return closes;
    }
};

}  // namespace

TEST(PipeTransport, MessagesAreCutAtEachNulHoweverTheBytesArrive) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one per write", {std::string("{\"a\":1}\0", 8), std::string("{\"b\":2}\0", 8)}, {"{\"a\":1}", "{\"b\":2}"}},
        {"two in one write", {std::string("x\0y\0", 4)}, {"x", "y"}},
        {"split across writes", {"{\"long\":", "\"text\"", std::string("}\0", 2)}, {"{\"long\":\"text\"}"}},
        {"empty messages dropped", {std::string("\0\0z\0", 4)}, {"z"}},
        {"unfinished tail kept back", {std::string("done\0part", 9)}, {"done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        Heard heard;
        auto transport = PipeTransport::open(in[0], out[1], heard.listener());
        ASSERT_TRUE(transport);
        for (const auto& w : c.writes) ASSERT_EQ(write(in[1], w.data(), w.size()), static_cast<ssize_t>(w.size()));
        close(in[1]);  // the peer ends: everything before is handed on, then the close, once
        ASSERT_TRUE(eventually([&] { return heard.closed() == 1; }));
        EXPECT_EQ(heard.copy(), c.expected);
        EXPECT_FALSE(transport->isOpen());
        transport->stop();
        EXPECT_EQ(heard.closed(), 1);
        close(out[0]);
    }
}

TEST(PipeTransport, SendsEndInNulAndABrokenPipeIsAFailureValue) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Heard heard;
    auto transport = PipeTransport::open(in[0], out[1], heard.listener());
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->send("{\"id\":1}"));
    EXPECT_FALSE(transport->send(std::string("a\0b", 3)));  // would be read as two messages
    char buffer[32] = {};
    ASSERT_EQ(read(out[0], buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), std::string("{\"id\":1}\0", 9));
    close(out[0]);  // nobody reads any more: no SIGPIPE ends the program
    EXPECT_FALSE(transport->send("{\"id\":2}"));
    transport->stop();
    EXPECT_FALSE(transport->send("{\"id\":3}"));
    EXPECT_EQ(heard.closed(), 1);
    close(in[1]);
}

// A waiting caller may read the pipe itself: whichever thread reads, every
// message is handed on once and in order, and stop() ends a caller's read.
TEST(PipeTransport, ACallerReadingThePipeLosesAndReordersNothing) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    PipeListener listener;
    listener.onMessage = [&](std::string&& m) {
        std::lock_guard lock(mutex);
        order.push_back(std::stoi(m));
        onCaller += std::this_thread::get_id() == caller;
    };
    auto transport = PipeTransport::open(in[0], out[1], std::move(listener));
    ASSERT_TRUE(transport);
    auto heardCount = [&] {
        std::lock_guard lock(mutex);
        return order.size();
    };

    constexpr int kMessages = 20000;
    std::thread writer([&] {
        for (int i = 1; i <= kMessages; ++i) {
            const std::string m = std::to_string(i) + std::string(1, '\0');
            ASSERT_EQ(write(in[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
        }
    });
    // This thread takes turns with the reading thread until everything is heard.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t target = 1000; heardCount() < kMessages && std::chrono::steady_clock::now() < deadline;
         target += 1000)
        transport->readUntil([&] { return heardCount() >= std::min<std::size_t>(target, kMessages); }, deadline);
    writer.join();
    ASSERT_TRUE(eventually([&] { return heardCount() == kMessages; }));
    std::vector<int> expected(kMessages);
    for (int i = 0; i < kMessages; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(order, expected);
    EXPECT_GT(onCaller.load(), 0);  // the caller did read

    // A caller still reading when the transport stops leaves at once.
    bool ended = true;
    std::atomic<bool> reading{false};
    std::thread waiting([&] {
        ended = transport->readUntil(
            [&] {
                reading = true;  // asked with the pipe held
                return false;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(60));
    });
    ASSERT_TRUE(eventually([&] { return reading.load(); }));
    const auto stopStart = std::chrono::steady_clock::now();
    transport->stop();
    waiting.join();
    EXPECT_FALSE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(5));
    close(in[1]);
    close(out[0]);
}

class PipeBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        int readFd = -1, writeFd = -1;
        ASSERT_TRUE(chromium.takePipe(readFd, writeFd));
        pipe = PipeConnection::open(readFd, writeFd);
        ASSERT_TRUE(pipe);
        control.usePipe(pipe);
        ASSERT_TRUE(eventually([&] { return control.answers(); }, std::chrono::seconds(30)));
    }

    PageSession openTab(const std::string& url) {
        const std::string id = control.newTarget(url);
        EXPECT_FALSE(id.empty());
        std::vector<PageSession> pages;
        control.listPages(pages);
        for (auto& page : pages)
            if (page.targetId() == id) {
                EXPECT_TRUE(page.connect());
                return page;
            }
        ADD_FAILURE() << "the new tab is not listed";
        return {};
    }

    testing_support::ChromiumProcess chromium{{}, true};
    testing_support::PageServer server;
    std::shared_ptr<PipeConnection> pipe;
    BrowserInstance control;
};

TEST_F(PipeBrowser, PagesAndTheirChildSessionsWorkAsOverAWebSocket) {
    server.page("/inner.html", "<p>inner</p>");
    server.page("/top.html", "<title>top page</title><p>top</p><iframe src='" + server.url("/inner.html", "localhost") +
                                 "'></iframe>");
    PageSession page = openTab(server.url("/top.html"));
    EXPECT_EQ(page.webSocketUrl(), "");  // no port involved
    EXPECT_TRUE(eventually([&] { return page.title() == "top page"; }));
    EXPECT_EQ(page.url(), server.url("/top.html"));

    // The cross-site frame lives in a child session of the page's; its
    // context is reached through it. The frame is listed, and has its
    // context, before its own document has committed (its address is
    // about:blank until then): the wait is for the inner document.
    std::vector<FrameRecord> frames;
    auto isInner = [&](const FrameRecord& f) { return f.url == server.url("/inner.html", "localhost"); };
    ASSERT_TRUE(eventually([&] {
        return page.refreshFrames(frames) == 2 &&
               std::all_of(frames.begin(), frames.end(), [](const FrameRecord& f) { return !f.context.empty(); }) &&
               std::any_of(frames.begin(), frames.end(), isInner);
    })) << frames.size()
        << " frames, the last at " << (frames.empty() ? std::string() : frames.back().url);
    EXPECT_EQ(frames[0].frameRef, page.targetId() + kRefSeparator);  // the page's own session has no id
    const auto inner = std::find_if(frames.begin(), frames.end(), isInner);
    ASSERT_NE(inner, frames.end());
    EXPECT_FALSE(refTail(inner->frameRef).empty());
    EvalResult r;
    ASSERT_TRUE(page.evaluate("document.body.innerText", &inner->context, &r));
    EXPECT_EQ(r.stringValue, "inner");

    // Navigation and load completion run on the page's events.
    server.page("/next.html", "<p>next</p>");
    ASSERT_TRUE(page.navigate(server.url("/next.html")));
    EXPECT_TRUE(eventually([&] { return page.isLoadComplete(); }));
    EXPECT_EQ(page.getText(), "next");

    // A second page on the same pipe is a session of its own.
    server.page("/other.html", "<p>other</p>");
    PageSession other = openTab(server.url("/other.html"));
    EXPECT_TRUE(eventually([&] { return other.getText() == "other"; }));
    EXPECT_EQ(page.getText(), "next");

    // A renderer crash marks the page, whose session stays; loading the
    // page again brings it back.
    EXPECT_FALSE(other.hasCrashed());
    postCommand(makeCommand("Page.crash"), other.client());
    ASSERT_TRUE(eventually([&] { return other.hasCrashed(); }));
    EXPECT_TRUE(other.client()->isUpgraded());
    std::string reply;
    ASSERT_EQ(sendCommand(makeCommand("Page.navigate", "{\"url\":\"" + server.url("/other.html") + "\"}"), reply,
                          other.client()),
              Replied);
    ASSERT_TRUE(eventually([&] { return !other.hasCrashed() && other.documentState().httpStatus == 200; }));
    EXPECT_EQ(page.getText(), "next");
}

TEST_F(PipeBrowser, SessionsEndWithTheirTargetAndWithTheBrowser) {
    server.page("/a.html", "<p>a</p>");
    PageSession closing = openTab(server.url("/a.html"));
    PageSession staying = openTab(server.url("/a.html"));
    ASSERT_TRUE(closing.client() && closing.client()->isUpgraded());

    control.closeTarget(closing.targetId());
    EXPECT_TRUE(eventually([&] { return !closing.client()->isUpgraded(); }));
    EXPECT_FALSE(closing.evaluate("1"));
    EvalResult r;
    EXPECT_TRUE(staying.evaluate("1 + 1", nullptr, &r));
    EXPECT_EQ(r.intValue, 2);

    // A caller waiting on a session when the browser dies is woken as the
    // connection closes, not left to its time limit.
    auto& pending = PendingReplies::instance();
    const std::uint64_t id = pending.nextId();
    pending.add(id, static_cast<int>(staying.client()->extra()));
    std::atomic<int> outcome{-1};
    std::thread waiting([&] {
        std::string reply;
        outcome = static_cast<int>(pending.wait(id, 120000, reply));
    });
    chromium.kill();
    waiting.join();
    EXPECT_EQ(outcome, static_cast<int>(PendingReplies::Outcome::Closed));
    EXPECT_TRUE(eventually([&] { return !pipe->isOpen(); }));
    EXPECT_FALSE(staying.client()->isUpgraded());
    EXPECT_FALSE(control.answers());
    std::vector<PageSession> pages;
    EXPECT_EQ(control.listPages(pages), 0);
}
