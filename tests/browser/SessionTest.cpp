/*
 * Runs the DevTools client code against a fake server on a real local socket, checking wire text,
 * message classification, link opening, waiting for replies, event handling and the records kept
 * per page. A test binds a page to the server's address, scripts the server's answers with on() or
 * pushes events through withConnection(), then reads back the received commands or the records in
 * sessionStores(). Commands are answered on the calling thread's wait, while events are handled by
 * a worker pool, so their effects are polled for with eventually(). The record stores, the pending
 * replies, the retry count and the late-destroy delay are shared by the whole process, so a test
 * that changes one of these settings sets it again before it ends.
 */
#include "FakeDevTools.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/PendingReplies.h"
#include "browser/WebSocketClient.h"
#include "browser/WebSocketLink.h"
#include "browser/WorkerPool.h"
#include "support/JsonDoc.h"
#include "support/ThreadTasks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn below
// so that the child gets this process's environment.
extern char** environ;

using namespace browser;
using testing_support::FakeCommand;
using testing_support::FakeConnection;
using testing_support::FakeDevTools;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Only binds the address. A test may call connect() itself or let its first command open the link,
// as the close-frame test does with evaluate().
PageSession pageOn(const FakeDevTools& server) {
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    return page;
}

// Polls every 5 ms on the calling thread, so whatever the condition reads from other threads must
// be atomic or locked. The last check after the loop counts a condition that came true during the
// final sleep, and it means that even a zero limit tests the condition once.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// The order matters, because tests compare the whole list with what the server received. A change
// to the opening sequence has to be made here too, and in the test that expects it to stop after
// the second step.
const std::vector<std::string> kOpening = {"Page.enable", "Runtime.enable", "Target.setAutoAttach",
                                           "Target.setDiscoverTargets", "Target.setRemoteLocations"};

// The methods the server received from the `from`-th command on.
std::vector<std::string> methodsFrom(const FakeDevTools& server, std::size_t from) {
    // Works on a copy, so commands that arrive meanwhile cannot invalidate the iterators. The
    // clamp turns a start beyond the end into an empty list: with 7 commands received, 2 gives the
    // last five and 9 gives none.
    auto methods = server.methods();
    return {methods.begin() + static_cast<std::ptrdiff_t>(std::min(from, methods.size())), methods.end()};
}

// Answers Runtime.enable as the browser does: the page's context first, then
// the reply. With `silentFirst`, the first Runtime.enable gets no answer.
void answerRuntimeEnable(FakeDevTools& server, bool silentFirst, std::atomic<int>& seen) {
    // The counter is captured by reference and must outlive the server, whose thread runs this
    // handler. The flag is copied, since the parameter is gone once this function returns.
    server.on("Runtime.enable", [&seen, silentFirst](FakeConnection& c, const FakeCommand& cmd) {
        // The count rises before the silent return, so a test can wait for it to know that the
        // client has sent the command and will get no answer.
        if (++seen == 1 && silentFirst) return;
        c.send(
            R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"auxData":{"frameId":"FAKE1"}}}})");
        c.reply(cmd);
    });
}

// A TCP port that takes connections (the kernel completes them) but never
// answers a WebSocket upgrade.
class SilentListener {
public:
    // Port 0 lets the kernel pick a free port, and getsockname reads back which one. If any step
    // fails the port stays 0, which the test using it checks first. accept() is never called:
    // connections complete in the listen backlog, and the client's upgrade request stays unread.
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    // The object owns its descriptor. A copy would close the same number a second time, perhaps
    // after another socket had been given it.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace

// Characters outside the basic plane become two units. For U+1F600, taking off 0x10000 leaves
// 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, which gives d83d and de00. Plain
// ASCII must come through unchanged.
TEST(WireEncoding, EscapesEveryNonAsciiUnitInLowerCase) {
    struct Row {
        std::string utf8, wire;
    };
    const Row rows[] = {
        {R"({"a":"plain"})", R"({"a":"plain"})"},
        {"{\"a\":\"手机\"}", R"({"a":"\u624b\u673a"})"},
        {"{\"a\":\"é€\"}", R"({"a":"\u00e9\u20ac"})"},
        {"{\"a\":\"😀\"}", R"({"a":"\ud83d\ude00"})"},
    };
    for (const auto& row : rows) EXPECT_EQ(encodeWire(row.utf8), row.wire);
}

TEST(CommandText, ProgramTextsSurviveQuotingWhateverTheirBytes) {
    // GBK 蘚 is CC 5C: its second byte must not be taken for a backslash.
    const std::string texts[] = {"plain", "say \"hi\"\\", "\xcc\x5c", "\xcc\x5c\"", "line\nbreak\x01"};
    for (const auto& text : texts) {
        support::JsonDoc doc;
        ASSERT_TRUE(doc.parse(makeCommand("Runtime.evaluate", {}, text))) << text;
        // The third argument of makeCommand comes back as the session id, so the awkward text
        // makes a full round trip through quoting and parsing. In the fourth text a real quote
        // follows the 5C byte: were that byte taken for an escape, the quote after it would be
        // handled wrongly and the string would end early.
        EXPECT_EQ(doc.get_by_pointer("/sessionId").get_string(), text);
        EXPECT_EQ(doc.get_by_pointer("/method").get_string(), "Runtime.evaluate");
    }
}

TEST(Classification, LooksOnlyAtTheFirstBytes) {
    struct Row {
        std::string text;
        MessageKind kind;
    };
    // The seven characters before the padding and its 60 spaces put the method key at offset 67,
    // beyond what the classifier is expected to look at. The message therefore counts as one to
    // drop although it does name a method.
    const std::string padding(60, ' ');
    const Row rows[] = {
        {R"({"id":12,"result":{}})", MessageKind::Reply},
        {R"({"method":"Page.frameStoppedLoading","params":{}})", MessageKind::Event},
        {R"({"method":"Network.webSocketWillSendHandshakeRequest","params":{}})", MessageKind::Event},
        {R"({"method":"Page.lifecycleEvent","params":{}})", MessageKind::Drop},
        {R"({"method":"Inspector.targetCrashed","params":{}})", MessageKind::Event},
        {R"({"error":{"code":-32601},"id":3})", MessageKind::Error},
        {"{\"x\":1," + padding + "\"method\":\"Debugger.paused\"}", MessageKind::Drop},
        {"", MessageKind::Drop},
        {"not json at all", MessageKind::Drop},
    };
    for (const auto& row : rows) EXPECT_EQ(classifyMessage(row.text), row.kind) << row.text;
}

// No handler is registered here, so the sequence runs on the fake server's default answers.
TEST(Session, OpeningSequenceIsAnsweredStepByStep) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    EXPECT_EQ(server.methods(), kOpening);  // no debugger commands: the layer skips that domain
    // A connected page sends nothing more on connect.
    ASSERT_TRUE(page.connect());
    EXPECT_EQ(server.methods().size(), kOpening.size());
    // Ids are distinct and rise.
    auto commands = server.commands();
    for (size_t i = 1; i < commands.size(); ++i) EXPECT_GT(commands[i].id, commands[i - 1].id);
}

TEST(Session, UnansweredOpeningStepFailsTheConnectAndTheNextStartsAfresh) {
    std::atomic<int> runtimeEnables{0};  // outlives the server that counts into it
    FakeDevTools server;
    answerRuntimeEnable(server, true, runtimeEnables);
    PageSession page = pageOn(server);
    EXPECT_FALSE(page.connect());
    // The sequence stops at the step without an answer: the three Target commands that would
    // follow are never sent.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"Page.enable", "Runtime.enable"}));
    EXPECT_TRUE(sessionStores().contexts(page.sessionKey()).empty());

    // The half-opened link is no session: the next connect opens a new link
    // and runs the whole sequence, so the page's contexts come.
    ASSERT_TRUE(page.connect());
    EXPECT_EQ(server.connectionCount(), 2);
    // Skips the two commands of the failed attempt, so what remains must be one complete opening
    // sequence on the second link.
    EXPECT_EQ(methodsFrom(server, 2), kOpening);
    EXPECT_TRUE(eventually([&] { return sessionStores().contexts(page.sessionKey()).size() == 1; }));
}

TEST(Session, StopDuringTheOpeningSequenceLeavesNoHalfOpenedSession) {
    std::atomic<int> runtimeEnables{0};
    FakeDevTools server;
    answerRuntimeEnable(server, true, runtimeEnables);
    PageSession page = pageOn(server);
    // Starts as true so that only a connect() that really returned false can satisfy the check
    // after the join.
    std::atomic<bool> connected{true};
    std::jthread run = support::startThread([&] { connected = page.connect(); });
    // The stop must come after the server has taken Runtime.enable. Only then is the connect known
    // to be past its first step and left without an answer to the second, which is the half-opened
    // state this test is about.
    ASSERT_TRUE(eventually([&] { return runtimeEnables.load() == 1; }));
    run.request_stop();
    run.join();
    EXPECT_FALSE(connected.load());

    // A later run on another thread gets a whole session, not the stopped one.
    ASSERT_TRUE(page.connect());
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(methodsFrom(server, 2), kOpening);
    EXPECT_TRUE(eventually([&] { return sessionStores().contexts(page.sessionKey()).size() == 1; }));
    EvalResult result;
    EXPECT_TRUE(page.evaluate("1", nullptr, &result));
}

TEST(Session, StopRequestEndsTheUpgradeWaitAtOnce) {
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    PageSession page;
    page.bindWebSocketUrl("ws://127.0.0.1:" + std::to_string(silent.port()) + "/devtools/page/SILENT");
    std::atomic<bool> connected{true};
    // A plain variable is enough: the thread writes it before it ends, and it is read only after
    // join(), which orders the two.
    Clock::duration waited{};
    std::jthread run = support::startThread([&] {
        const auto start = Clock::now();
        connected = page.connect();
        waited = Clock::now() - start;
    });
    // Gives the thread time to connect and settle into waiting for the upgrade answer before the
    // stop is requested.
    std::this_thread::sleep_for(200ms);
    run.request_stop();
    run.join();
    EXPECT_FALSE(connected.load());
    EXPECT_LT(waited, 5s);  // not the 10 s the upgrade may take
    ASSERT_TRUE(page.client());
    EXPECT_FALSE(page.client()->isConnected());  // the attempt was dropped, not left running
}

TEST(Session, StoppedLinkEndsAtThePeerWhileAChildProcessRuns) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    // The program starts processes (a browser, helpers) while links are open;
    // none may keep a link open once it is stopped.
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = 0;
    // A spawned child inherits every descriptor not marked close-on-exec, and a socket closed in
    // the parent stays open while a child holds a copy. The child sleeps 30 s and the check below
    // allows 5 s, so a link kept alive by the child could not pass by the child simply ending.
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    page.disconnect();
    EXPECT_TRUE(eventually([&] { return server.closedConnectionCount() == 1; }, 5s));
    kill(child, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie until the test program
    // ends.
    waitpid(child, nullptr, 0);
}

TEST(Session, BadAddressesNeverConnect) {
    // In order: no address, a scheme other than ws, an empty host, and a port above 65535. The
    // time limit shows that each is refused without sitting out a connection wait.
    for (const char* url : {"", "http://127.0.0.1:1/devtools/page/X", "ws://:9222/x", "ws://127.0.0.1:99999/x"}) {
        PageSession page;
        page.bindWebSocketUrl(url);
        auto start = Clock::now();
        EXPECT_FALSE(page.connect()) << url;
        EXPECT_LT(Clock::now() - start, 5s) << url;
    }
}

TEST(Session, CloseFrameMidCommandWakesTheCallerAndTheNextCommandReconnects) {
    FakeDevTools server;
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand&) { c.close(); });
    PageSession page = pageOn(server);
    auto start = Clock::now();
    // The page was never connected, so this evaluate() opens the first link itself. The server
    // then closes it in place of a reply, and the waiting caller must be woken by that close.
    EXPECT_FALSE(page.evaluate("1+1"));
    EXPECT_LT(Clock::now() - start, 5s);  // not the 10 s reply wait
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand& cmd) {
        c.reply(cmd, R"({"result":{"type":"number","value":2,"description":"2"}})");
    });
    EvalResult result;
    ASSERT_TRUE(page.evaluate("1+1", nullptr, &result));
    EXPECT_EQ(result.intValue, 2);
    EXPECT_EQ(server.connectionCount(), 2);
    // The opening sequence ran again on the new connection.
    auto methods = server.methods();
    // One Page.enable for each of the two connections: a new link carries nothing over from the
    // old one and must enable the domains again.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "Page.enable"), 2);
}

TEST(Session, FragmentedMalformedAndLateReplies) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    const std::string big(200000, 'x');

    server.on("Runtime.evaluate", [&](FakeConnection& c, const FakeCommand& cmd) {
        c.sendFragmented("{\"id\":" + std::to_string(cmd.id) + R"(,"result":{"result":{"type":"string","value":")" +
                             big + "\"}}}",
                         7);
    });
    EvalResult result;
    ASSERT_TRUE(page.evaluate("big", nullptr, &result));
    EXPECT_EQ(result.stringValue, big);

    // A reply that does not parse still reaches its caller by its id.
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand& cmd) {
        c.send("{\"id\":" + std::to_string(cmd.id) + ",\"result\":{\"result\":");
    });
    std::string reply;
    // The id stands at the front of the message, so the reply can be matched to its caller
    // although the JSON breaks off later. sendCommand passes the raw text on, and making sense of
    // it is left to the caller.
    EXPECT_EQ(sendCommand(R"({"method":"Runtime.evaluate"})", reply, page.client()), Replied);
    EXPECT_NE(reply.find("\"result\":{\"result\":"), std::string::npos);
    EXPECT_TRUE(page.evaluate("x"));                     // answered
    EXPECT_FALSE(page.evaluate("x", nullptr, &result));  // but nothing to read

    // An error message whose id comes after the error is filed by its parsed id.
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand& cmd) {
        c.send(R"({"error":{"code":-32000,"message":"boom"},"id":)" + std::to_string(cmd.id) + "}");
    });
    EXPECT_EQ(sendCommand(R"({"method":"Runtime.evaluate"})", reply, page.client()), Replied);
    EXPECT_NE(reply.find("boom"), std::string::npos);

    // A reply after the wait is over goes nowhere.
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand& cmd) {
        // The delay is chosen against the 10 s reply wait. The caller gives up at about 10 s, the
        // reply comes at 10.5 s, and the sleep below runs to about 10.8 s, so the final check sees
        // the state after the late reply has come in.
        c.sendLater("{\"id\":" + std::to_string(cmd.id) + ",\"result\":{}}", 10500);
    });
    EXPECT_EQ(sendCommand(R"({"method":"Runtime.evaluate"})", reply, page.client()), NoReply);
    EXPECT_TRUE(reply.empty());
    std::this_thread::sleep_for(800ms);
    // Neither the wait that timed out nor the late reply may leave an entry behind, or the
    // process-wide table would grow with every lost reply.
    EXPECT_EQ(PendingReplies::instance().size(), 0u);
}

TEST(Session, LargeMessageIsReadWholeAndItsBufferReleased) {
    // Larger than the buffer the link keeps between messages.
    const std::string big(2 * WebSocketClient::kKeptReadBufferBytes, 'p');
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    server.on("Runtime.evaluate", [&](FakeConnection& c, const FakeCommand& cmd) {
        c.send("{\"id\":" + std::to_string(cmd.id) + R"(,"result":{"result":{"type":"string","value":")" + big +
               "\"}}}");
    });
    EvalResult result;
    ASSERT_TRUE(page.evaluate("document.documentElement.outerHTML", nullptr, &result));
    EXPECT_EQ(result.stringValue.size(), big.size());
    // client() returns the general link type, so reaching the buffer needs a cast. The unchecked
    // cast holds because this page was bound to a WebSocket address.
    EXPECT_LE(std::static_pointer_cast<WebSocketClient>(page.client())->readBufferCapacity(),
              WebSocketClient::kKeptReadBufferBytes);

    // The link goes on reading small and large messages alike.
    server.on("Runtime.evaluate", [](FakeConnection& c, const FakeCommand& cmd) {
        c.reply(cmd, R"({"result":{"type":"number","value":7,"description":"7"}})");
    });
    ASSERT_TRUE(page.evaluate("7", nullptr, &result));
    EXPECT_EQ(result.intValue, 7);
}

TEST(Session, CommandThatIsNotAnObjectIsNotSent) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    std::string reply;
    EXPECT_EQ(sendCommand("not json", reply, page.client()), SendFailed);
    // Valid JSON, but an array has no members, so there is nowhere to put the id that a reply is
    // matched by.
    EXPECT_EQ(sendCommand("[1,2]", reply, page.client()), SendFailed);
    EXPECT_FALSE(postCommand("{", page.client()));
    EXPECT_EQ(sendCommand(R"({"method":"X"})", reply, nullptr), SendFailed);
}

TEST(Session, StopRequestEndsTheReplyWaitAtOnce) {
    FakeDevTools server;
    // An empty handler replaces the default answer, so the command is received but its reply never
    // comes.
    server.on("Runtime.evaluate", [](FakeConnection&, const FakeCommand&) {});
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    bool answered = true;
    Clock::duration waited{};
    std::jthread job = support::startThread([&] {
        auto start = Clock::now();
        answered = page.evaluate("never");
        waited = Clock::now() - start;
    });
    std::this_thread::sleep_for(200ms);
    job.request_stop();
    job.join();
    EXPECT_FALSE(answered);
    EXPECT_LT(waited, 5s);
}

// Frames are written by the caller: a peer that stops reading must not hold
// it. The server's one thread is held in a handler, so it reads nothing more,
// and a command larger than the socket's buffers cannot be written whole.
TEST(Session, StopRequestEndsASendToAPeerThatReadsNothing) {
    FakeDevTools server;
    // Declared after the server and so destroyed before it. If an assertion leaves the test early,
    // destroying the promise makes the future ready, which frees the server's thread from the
    // handler before the server itself is torn down.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    server.on("Hold", [&held, released](FakeConnection&, const FakeCommand&) {
        held = true;
        released.wait();
    });
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    ASSERT_TRUE(postCommand(R"({"method":"Hold"})", page.client()));
    // The large command may only be sent once the server's thread is known to sit in the handler;
    // before that it could still read and drain the socket.
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    const std::string big =
        R"({"method":"Runtime.evaluate","params":{"expression":")" + std::string(16u * 1024 * 1024, 'x') + R"("}})";
    int outcome = Replied;
    Clock::duration took{};
    std::jthread job = support::startThread([&] {
        std::string reply;
        const auto start = Clock::now();
        outcome = sendCommand(big, reply, page.client());
        took = Clock::now() - start;
    });
    job.request_stop();
    job.join();
    EXPECT_EQ(outcome, SendFailed);
    EXPECT_LT(took, 10s);  // not the 30 s a stalled peer is given
    // The half-written frame ended the link; the next command starts afresh.
    EXPECT_FALSE(page.client()->isUpgraded());
    // Must come before the next command: the server has a single thread, and while it is held it
    // can neither take the new connection nor answer on it.
    release.set_value();
    EXPECT_TRUE(page.evaluate("1"));
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(Session, FrameStoppedBeforeStartedIsMatchedLater) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    server.withConnection([](FakeConnection& c) {
        c.send(R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F1"}})");
        c.sendLater(R"({"method":"Page.frameStartedLoading","params":{"frameId":"F1"}})", 300);
    });
    EXPECT_TRUE(eventually([&] {
        auto states = sessionStores().frameStates(page.sessionKey());
        // Exactly one record may exist: the early stop has to end up on the record its start event
        // creates, not on a second one for the same frame.
        return states.size() == 1 && states[0].frameId == "F1" && states[0].stopped;
    }));
}

TEST(Session, StopEventsWaitingForTheirStartHoldNoWorkers) {
    // More early stop events than the pool has workers, each waiting long for
    // its start event. The context event behind them is still handled at
    // once, and every stop is matched by a start that comes after it.
    constexpr int kFrames = 600;
    // The test proves nothing unless the waiting stops outnumber the workers, so a larger pool
    // needs a larger frame count here.
    ASSERT_GT(kFrames, workerPool().maximum());
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    // 200 tries in 10 s means one every 50 ms. The setting is shared by the process, so it is put
    // back to 60, which is 3 s, at the end; the checks in between do not return early and cannot
    // skip that.
    setFrameStopRetries(200);  // 10 s: the starts below come well inside it
    server.withConnection([](FakeConnection& c) {
        for (int i = 0; i < kFrames; ++i)
            c.send(R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F)" + std::to_string(i) + "\"}}");
        c.send(
            R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":3,"auxData":{"frameId":"FAKE1"}}}})");
    });
    // The 5 s limit is half the time the stops may go on waiting. If each stop held a worker until
    // it gave up, the context event would be reached too late to pass.
    EXPECT_TRUE(eventually([&] { return !sessionStores().contexts(page.sessionKey()).empty(); }, 5s));
    server.withConnection([](FakeConnection& c) {
        for (int i = 0; i < kFrames; ++i)
            c.send(R"({"method":"Page.frameStartedLoading","params":{"frameId":"F)" + std::to_string(i) + "\"}}");
    });
    auto stoppedFrames = [&] {
        int stopped = 0;
        for (const auto& state : sessionStores().frameStates(page.sessionKey())) stopped += state.stopped;
        return stopped;
    };
    EXPECT_TRUE(eventually([&] { return stoppedFrames() == kFrames; }));
    EXPECT_EQ(stoppedFrames(), kFrames);
    setFrameStopRetries(60);
    page.disconnectPage();
}

TEST(Session, ContextsAreKeptPerFrameAndPruned) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    server.withConnection([](FakeConnection& c) {
        c.send(
            R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"auxData":{"frameId":"FAKE1"}}}})");
        c.send(
            R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":7,"auxData":{"frameId":"CHILD"}}},"sessionId":"S1"})");
    });
    // Events run on several workers in parallel, so the frame's second
    // context is sent only once the first is in.
    ASSERT_TRUE(eventually([&] { return sessionStores().contexts(page.sessionKey()).size() == 2; }));
    server.withConnection([](FakeConnection& c) {
        c.send(
            R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":9,"auxData":{"frameId":"CHILD"}}},"sessionId":"S1"})");
    });
    // References join an id and its session id with a separator, so the child frame's context
    // reads as id 9 in session S1. The newer context replaces id 7 for that frame, which is why
    // the count below is still 2.
    ASSERT_TRUE(
        eventually([&] { return sessionStores().contextOfFrame(page.sessionKey(), "CHILD+-*/S1") == "9+-*/S1"; }));
    EXPECT_EQ(sessionStores().contexts(page.sessionKey()).size(), 2u);
    EXPECT_EQ(page.childSessionIds(), std::vector<std::string>{"S1"});
    server.withConnection(
        [](FakeConnection& c) { c.send(R"({"method":"Target.targetDestroyed","params":{"targetId":"CHILD"}})"); });
    EXPECT_TRUE(eventually([&] { return page.childSessionIds().empty(); }));
    // An empty list means that no frame is left, so even the context of the page's own frame goes.
    page.pruneFrameRecords({}, false);
    EXPECT_TRUE(sessionStores().contexts(page.sessionKey()).empty());
}

TEST(Session, AHundredThousandEventsArriveWithoutLoss) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    std::atomic<int> seen{0};
    std::atomic<long long> sum{0};
    // No connect() comes first: registering the handler has to bring up the link the events below
    // arrive on. The last argument is handed back to the handler as its user text.
    ASSERT_TRUE(page.onConsoleMessage(
        [&](const std::string&, const std::string& argType, double, std::int64_t integer, const std::string&, bool,
            const std::string& user) {
            if (argType == "number" && user == "count") {
                // The sum is added before the count is raised. Once the count reaches its goal,
                // every number is therefore already in the sum.
                sum += integer;
                ++seen;
            }
        },
        "count"));
    constexpr int kEvents = 100000;
    server.withConnection([](FakeConnection& c) {
        for (int i = 1; i <= kEvents; ++i)
            c.send(R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"number","value":)" +
                   std::to_string(i) + "}]}}");
    });
    EXPECT_TRUE(eventually([&] { return seen == kEvents; }, 120s));
    // The count alone would miss one event lost and another delivered twice; the sum catches that.
    // It is 100000 * 100001 / 2 = 5000050000, too large for 32 bits, hence long long.
    EXPECT_EQ(sum.load(), static_cast<long long>(kEvents) * (kEvents + 1) / 2);
}

TEST(Session, DialogHandlerAnswersInTheEventsSession) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    std::atomic<bool> handled{false};
    ASSERT_TRUE(page.onDialogOpening([](std::string& answer, bool, const std::string& message, const std::string& type,
                                        const std::string&, const std::string&, const std::string&) {
        if (message == "sure?" && type == "confirm") answer = R"({"params":{"accept":true}})";
    }));
    server.on("Page.handleJavaScriptDialog", [&](FakeConnection& c, const FakeCommand& cmd) {
        // The answer must go out in session S9, where the dialog opened. Sent without that session
        // id it would address the page's own session, and the flag would stay false.
        if (cmd.sessionId == "S9" && cmd.text.find("\"accept\":true") != std::string::npos) handled = true;
        c.reply(cmd);
    });
    server.withConnection([](FakeConnection& c) {
        c.send(
            R"({"method":"Page.javascriptDialogOpening","params":{"message":"sure?","type":"confirm","url":"u","hasBrowserHandler":false,"defaultPrompt":""},"sessionId":"S9"})");
    });
    EXPECT_TRUE(eventually([&] { return handled.load(); }));
}

TEST(Session, AttachedWorkerIsSetUpWithRecordedSettingsAndResumed) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    PageSetting ua;
    ua.kind = 6;
    ua.method = "Network.setUserAgentOverride";
    ua.paramsJson = R"({"userAgent":"robot/1.0"})";
    ua.sessionKey = page.sessionKey();
    sessionStores().recordSetting(ua, true);
    PageSetting script;
    script.kind = 1;
    script.method = "Page.addScriptToEvaluateOnNewDocument";
    script.paramsJson = R"({"source":"window.x=1"})";
    script.source = "window.x=1";
    script.sessionKey = page.sessionKey();
    sessionStores().recordSetting(script, false);
    server.on("Page.addScriptToEvaluateOnNewDocument",
              [](FakeConnection& c, const FakeCommand& cmd) { c.reply(cmd, R"({"identifier":"42"})"); });
    server.withConnection([](FakeConnection& c) {
        c.send(
            R"({"method":"Target.attachedToTarget","params":{"sessionId":"CS","targetInfo":{"targetId":"T2","type":"worker"},"waitingForDebugger":true}})");
        c.send(
            R"({"method":"Target.attachedToTarget","params":{"sessionId":"OTHER","targetInfo":{"targetId":"T3","type":"browser"}}})");
    });
    // Resuming the worker is the last step of its setup, so once it is the latest command received
    // the list can be compared whole.
    ASSERT_TRUE(eventually([&] {
        auto m = server.methods();
        return !m.empty() && m.back() == "Runtime.runIfWaitingForDebugger";
    }));
    std::vector<std::string> childMethods;
    for (const auto& c : server.commands())
        if (!c.sessionId.empty()) {
            EXPECT_EQ(c.sessionId, "CS");  // the browser target was ignored
            childMethods.push_back(c.method);
        }
    // The resume must come last: a worker let go earlier could run before its settings apply. The
    // script comes ahead of the user agent although it was recorded after it, so the order of
    // recording does not decide the order of replay.
    EXPECT_EQ(childMethods,
              (std::vector<std::string>{"Page.enable", "Runtime.enable", "Target.setAutoAttach",
                                        "Page.addScriptToEvaluateOnNewDocument", "Network.setUserAgentOverride",
                                        "Runtime.runIfWaitingForDebugger"}));
    auto settings = sessionStores().settings(page.sessionKey());
    auto child =
        std::find_if(settings.begin(), settings.end(), [](const PageSetting& s) { return s.childSessionId == "CS"; });
    ASSERT_NE(child, settings.end());
    // The identifier comes from the server's reply in the child session. It is stored on the
    // child's own copy of the setting, apart from the page's record.
    EXPECT_EQ(child->identifier, "42");
    EXPECT_EQ(child->childTargetId, "T2");
}

TEST(Session, DisconnectPageForgetsTheRecordsAndDestroysOnlyLongStoppedClients) {
    // Clients other tests stopped are destroyed first: the counts below are
    // this test's own.
    setLateDestroyMs(0);
    PageSession().disconnectPage();
    setLateDestroyMs(80000);
    FakeDevTools server;
    PageSession first = pageOn(server);
    PageSession second = pageOn(server);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(second.connect());
    const std::size_t before = liveClientCount();
    sessionStores().frameStarted(first.sessionKey(), "F");
    first.disconnectPage();
    EXPECT_TRUE(first.targetId().empty());
    // The session key still works for lookups after the page has been forgotten, which is what
    // lets the test see that its records are gone.
    EXPECT_TRUE(sessionStores().frameStates(first.sessionKey()).empty());
    EXPECT_EQ(liveClientCount(), before);  // stopped, not yet destroyed
    second.disconnectPage();
    EXPECT_EQ(liveClientCount(), before);  // the first stopped moments ago

    // Once a stopped client is older than the delay, the next disconnectPage
    // destroys it, and only it.
    setLateDestroyMs(100);
    std::this_thread::sleep_for(200ms);
    PageSession third = pageOn(server);
    ASSERT_TRUE(third.connect());
    third.disconnectPage();
    // The first and second clients have been stopped for at least 200 ms, longer than the 100 ms
    // delay, and are destroyed. The third is added to the count and, having only just stopped,
    // stays in it.
    EXPECT_EQ(liveClientCount(), before - 2 + 1);
    // The delay is process-wide, so it is made long again before the checks below and for
    // whichever test runs next.
    setLateDestroyMs(80000);

    // A finished page that is used again gets a new client of its own.
    const std::size_t live = liveClientCount();
    EXPECT_TRUE(first.connect());
    EXPECT_EQ(liveClientCount(), live + 1);
}
