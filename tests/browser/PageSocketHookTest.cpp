// The page's own WebSockets: their DevTools events reaching the page's
// routines, and the hook that lists, sends on and rewrites them. A small
// WebSocket echo server on 127.0.0.1 is the page's peer.

#include "ChromiumFixture.h"
#include "FakeDevTools.h"
#include "browser/Clipboard.h"
#include "browser/PageSession.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <mutex>

using namespace browser;
using testing_support::eventually;
using testing_support::FakeConnection;
using testing_support::FakeDevTools;

namespace {

namespace net = boost::asio;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;

// Echoes every text message back, one thread per connection.
class EchoServer {
public:
    // Port 0 lets the system pick a free one. The acceptor is already listening when the
    // constructor body runs, so url() is valid at once and an early connection waits in the queue
    // until the thread accepts it.
    EchoServer() : m_acceptor(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        m_thread = std::thread([this] { acceptLoop(); });
    }
    // The order matters. The flag is set before the waking connection so that acceptLoop() sees it
    // on return, and the accept thread is joined before m_connections is walked, because that
    // thread is the one adding to it. Each connection thread ends when its read fails, so the last
    // loop waits for the peers to go.
    ~EchoServer() {
        m_stopping = true;
        {
            // A blocking accept does not wake when the acceptor closes: connect once.
            boost::system::error_code ignored;
            tcp::socket wake(m_io);
            wake.connect(m_acceptor.local_endpoint(), ignored);
            m_thread.join();
            m_acceptor.close(ignored);
        }
        for (auto& t : m_connections) t.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/echo"; }
    std::vector<std::string> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    // The flag is tested again after accept(), since the destructor's waking connection arrives
    // like any other and must not be served. An accept error ends the loop too.
    void acceptLoop() {
        while (!m_stopping) {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stopping) return;
            // The lambda is mutable because the socket can only be moved, and serve() takes it out
            // of the capture.
            m_connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
    // Does the WebSocket handshake, then reads and echoes until a read or write throws. An
    // exception is the normal way out, as closing the socket makes the pending read fail.
    void serve(tcp::socket socket) {
        try {
            ws::stream<tcp::socket> stream(std::move(socket));
            stream.accept();
            for (;;) {
                boost::beast::flat_buffer buffer;
                stream.read(buffer);
                const std::string text = boost::beast::buffers_to_string(buffer.data());
                {
                    // The message is recorded before it is echoed, so once the page has the echo,
                    // received() is sure to contain it. The lock is released before the write,
                    // which may block.
                    std::lock_guard lock(m_mutex);
                    m_received.push_back(text);
                }
                // Answers in the kind that came in: text stays text and binary stays binary.
                stream.text(stream.got_text());
                stream.write(buffer.data());
            }
        } catch (const std::exception&) {
            // the page closed the socket
        }
    }

    // Declared before the acceptor that is built on it, so it is also destroyed after it.
    net::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
};

// What the routines were called with, one line per call.
struct CallLog {
    // The routines can add lines while the test is reading, so both sides take the lock and get()
    // hands out a copy.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Matches the beginning of a line only, because the request id that follows the user text is
    // chosen by the browser and not known beforehand.
    bool has(const std::string& start) {
        for (const auto& l : get())
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
};

// Each routine writes its event name, the user text and the request id, then its own data. A sent
// frame with id 1, opcode 1, a mask and payload "hi" becomes "sent u 1 1 masked hi".
WebSocketRoutines logging(CallLog& log) {
    WebSocketRoutines r;
    r.closed = [&log](auto& id, auto& user) { log.add("closed " + user + " " + id); };
    r.created = [&log](auto& id, auto& user, auto& url) { log.add("created " + user + " " + id + " " + url); };
    r.frameError = [&log](auto& id, auto& user, auto& message) { log.add("error " + user + " " + id + " " + message); };
    r.frameReceived = [&log](auto& id, auto& user, int opcode, bool mask, auto& payload) {
        log.add("received " + user + " " + id + " " + std::to_string(opcode) + (mask ? " masked " : " plain ") +
                payload);
    };
    r.frameSent = [&log](auto& id, auto& user, int opcode, bool mask, auto& payload) {
        log.add("sent " + user + " " + id + " " + std::to_string(opcode) + (mask ? " masked " : " plain ") + payload);
    };
    r.handshakeResponseReceived = [&log](auto& id, auto& user, auto& json) {
        log.add("response " + user + " " + id + " " + json);
    };
    r.willSendHandshakeRequest = [&log](auto& id, auto& user, auto& json) {
        log.add("request " + user + " " + id + " " + json);
    };
    return r;
}

class PageSockets : public testing_support::ChromiumTest {
protected:
    // A page that opens a socket to the echo server and keeps what it receives.
    void servePage() {
        // The script sends "hello" as soon as the socket opens and collects the answers in got. A
        // got of "hello" therefore proves a full round trip through the echo server.
        server().page("/sockets.html", "<script>window.got=[];var s=new WebSocket('" + m_echo.url() +
                                           "');s.onmessage=function(e){got.push(e.data);};"
                                           "s.onopen=function(){s.send('hello');};</script>");
    }
    EchoServer m_echo;
};

}  // namespace

// The fake server pushes hand-written events, so the exact arguments of each routine can be
// compared without a browser.
TEST(SocketEvents, EachEventReachesItsRoutine) {
    FakeDevTools server;
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    CallLog log;
    WebSocketRoutines routines = logging(log);
    routines.closed = nullptr;  // an empty routine is not called
    ASSERT_TRUE(page.onWebSocketEvents(routines, "u"));
    // Pairs an event with the line it must produce. The handshake rows expect the nested request
    // or response object as JSON text, and the binary frame's payload stays in base64 as it was
    // received.
    const std::pair<std::string, std::string> rows[] = {
        {R"({"method":"Network.webSocketCreated","params":{"requestId":"1","url":"ws://h/"}})", "created u 1 ws://h/"},
        {R"({"method":"Network.webSocketWillSendHandshakeRequest","params":{"requestId":"1","request":{"headers":{"A":"b"}}}})",
         R"(request u 1 {"headers":{"A":"b"}})"},
        {R"({"method":"Network.webSocketHandshakeResponseReceived","params":{"requestId":"1","response":{"status":101}}})",
         R"(response u 1 {"status":101})"},
        {R"({"method":"Network.webSocketFrameSent","params":{"requestId":"1","response":{"opcode":1,"mask":true,"payloadData":"hi"}}})",
         "sent u 1 1 masked hi"},
        {R"({"method":"Network.webSocketFrameReceived","params":{"requestId":"1","response":{"opcode":2,"mask":false,"payloadData":"aGk="}}})",
         "received u 1 2 plain aGk="},
        {R"({"method":"Network.webSocketFrameError","params":{"requestId":"1","errorMessage":"bad frame"}})",
         "error u 1 bad frame"},
    };
    for (const auto& [event, line] : rows) {
        const size_t before = log.get().size();
        ASSERT_TRUE(server.withConnection([&](FakeConnection& c) { c.send(event); }));
        // Exactly one more line is expected, so an event that reached two routines would fail here
        // as well.
        ASSERT_TRUE(eventually([&] { return log.get().size() == before + 1; })) << line;
        EXPECT_EQ(log.get().back(), line);
    }
    ASSERT_TRUE(server.withConnection(
        [&](FakeConnection& c) { c.send(R"({"method":"Network.webSocketClosed","params":{"requestId":"1"}})"); }));
    // Removing the routines: later events call nothing.
    ASSERT_TRUE(page.onWebSocketEvents({}));
    ASSERT_TRUE(server.withConnection([&](FakeConnection& c) {
        c.send(R"({"method":"Network.webSocketCreated","params":{"requestId":"2","url":"ws://h/"}})");
    }));
    // There is nothing to poll for when no call is expected, so a fixed pause gives a wrong one
    // time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The count still equals the number of rows: neither the closed event, whose routine is empty,
    // nor the one sent after removal added a line.
    EXPECT_EQ(log.get().size(), std::size(rows));
}

TEST_F(PageSockets, EventsOfARealSocketReachTheRoutines) {
    servePage();
    PageSession page = openTab();
    CallLog log;
    // The routines and the network events are set up on a blank tab before navigating, because the
    // page opens its socket while loading and the first events would otherwise be missed.
    ASSERT_TRUE(page.onWebSocketEvents(logging(log), "page"));
    ASSERT_TRUE(page.networkEnable());
    ASSERT_TRUE(page.navigate(server().url("/sockets.html")));
    ASSERT_TRUE(eventually([&] { return evalText(page, "got.join()") == "hello"; }));
    ASSERT_TRUE(page.evaluate("s.close()"));
    // Closing is the last thing to happen to the socket, so once this line is there the earlier
    // events can be checked without waiting.
    EXPECT_TRUE(eventually([&] { return log.has("closed page "); }));
    EXPECT_TRUE(log.has("created page "));
    EXPECT_TRUE(log.has("request page "));
    EXPECT_TRUE(log.has("response page "));
    EXPECT_TRUE(log.has("sent page "));
    EXPECT_TRUE(log.has("received page "));
    // The WebSocket protocol has clients mask their frames and servers leave theirs unmasked,
    // hence "masked" for sent and "plain" for received. Status 101 is the answer that switches the
    // connection over from HTTP.
    for (const auto& line : log.get()) {
        if (line.rfind("created", 0) == 0) {
            EXPECT_NE(line.find(m_echo.url()), std::string::npos) << line;
        }
        if (line.rfind("sent", 0) == 0) {
            EXPECT_NE(line.find(" 1 masked hello"), std::string::npos) << line;
        }
        if (line.rfind("received", 0) == 0) {
            EXPECT_NE(line.find(" 1 plain hello"), std::string::npos) << line;
        }
        if (line.rfind("response", 0) == 0) {
            EXPECT_NE(line.find("\"status\":101"), std::string::npos) << line;
        }
    }
    page.networkDisable();
}

// Works through the hook on one live socket, so the steps depend on each other: every echoed
// message adds one entry to got, and the later checks count on those positions.
TEST_F(PageSockets, HookListsSendsAndRewrites) {
    servePage();
    PageSession page = openTab();
    std::string clipboard;
    // Catches clipboard text in a local variable instead of the real clipboard. The lambda refers
    // to that variable, so the writer is reset at the end of the test.
    setClipboardWriter([&](const std::string& text) { clipboard = text; });
    // Installed before navigating, since the hook is a script on new documents and has to be in
    // place before the page creates its socket.
    ASSERT_TRUE(page.installSocketHook());
    const std::string handle = page.socketHookScript();
    ASSERT_FALSE(handle.empty());
    ASSERT_TRUE(page.installSocketHook());  // once per page
    EXPECT_EQ(page.socketHookScript(), handle);
    ASSERT_TRUE(page.navigate(server().url("/sockets.html")));
    ASSERT_TRUE(eventually([&] { return evalText(page, "got.join()") == "hello"; }));

    std::vector<SocketInfo> sockets;
    ASSERT_EQ(page.listSockets(sockets), 1);
    EXPECT_EQ(sockets[0].id, 1);
    EXPECT_EQ(sockets[0].url, m_echo.url());
    EXPECT_EQ(sockets[0].readyState, 1);
    EXPECT_EQ(sockets[0].binaryType, "blob");
    SocketInfo info;
    // Only the id is filled in: getSocketInfo() looks the socket up by it and completes the rest.
    // An id the page does not have makes both it and sendOnSocket() return false.
    info.id = 1;
    ASSERT_TRUE(page.getSocketInfo(info));
    EXPECT_EQ(info.url, m_echo.url());
    SocketInfo missing;
    missing.id = 9;
    EXPECT_FALSE(page.getSocketInfo(missing));
    EXPECT_FALSE(page.sendOnSocket("x", missing));

    // Sent on the page's socket, echoed back to the page's own handler.
    ASSERT_TRUE(page.sendOnSocket("it's ping", sockets[0]));
    ASSERT_TRUE(eventually([&] { return evalText(page, "got.join('|')") == "hello|it's ping"; }));

    // A rule on received data, and a callback on sent data.
    ASSERT_TRUE(page.addSocketRule("pi(ng)", "PO$1", 0, FirstMatch, true, sockets[0]));
    ASSERT_TRUE(page.addSocketRule("pi(ng)", "PO$1", 0, FirstMatch, true, sockets[0]));  // kept once
    EXPECT_EQ(evalText(page, "String(QianFeng_WS_GZ.length)"), "1");
    EXPECT_NE(clipboard.find("QianFeng_WS_GZ"), std::string::npos);
    // The callback is script text that changes the variable data; false selects sent messages,
    // where the rules above pass true for received ones.
    ASSERT_TRUE(page.setSocketCallback("data=data+'!';", false, sockets[0]));
    ASSERT_TRUE(page.sendOnSocket("ping ping", sockets[0]));
    // "ping ping" leaves as "ping ping!" after the callback and comes back the same. The rule then
    // changes only the first match, "ping" to "PO" plus the captured "ng", giving "POng ping!".
    // The ||'' keeps the value a string until the third message arrives.
    ASSERT_TRUE(eventually([&] { return evalText(page, "got[2]||''") == "POng ping!"; }))
        << evalText(page, "got.join('|')");
    // The server saw the exclamation mark but not "POng", so the callback acted before sending and
    // the rule only on receipt.
    EXPECT_EQ(m_echo.received().back(), "ping ping!");

    // A rule has no handle; it is removed by repeating the arguments it was added with. An empty
    // callback text clears the callback.
    ASSERT_TRUE(page.removeSocketRule("pi(ng)", "PO$1", 0, FirstMatch, true, sockets[0]));
    ASSERT_TRUE(page.setSocketCallback("", false, sockets[0]));
    ASSERT_TRUE(page.addSocketRule("/P+/gi", "q", 0, RegexLiteral, true, sockets[0]));
    ASSERT_TRUE(page.sendOnSocket("pPp", sockets[0]));
    // With a RegexLiteral the pattern brings its own flags: /P+/gi ignores case, so "pPp" is one
    // run and becomes a single "q". A callback still in place would have made it "q!".
    ASSERT_TRUE(eventually([&] { return evalText(page, "got[3]||''") == "q"; })) << evalText(page, "got.join('|')");

    // Removed: the next document has no hook.
    ASSERT_TRUE(page.removeSocketHook());
    EXPECT_TRUE(page.socketHookScript().empty());
    ASSERT_TRUE(page.navigate(server().url("/sockets.html")));
    ASSERT_TRUE(eventually([&] { return evalText(page, "got.join()") == "hello"; }));
    // The new page does have an open socket, as the echo shows, but without the hook nothing lists
    // it.
    EXPECT_EQ(page.listSockets(sockets), 0);
    setClipboardWriter({});
}
