#include "browser/DevToolsSession.h"

#include "browser/CommandText.h"
#include "browser/EventHandlers.h"
#include "browser/PageSession.h"
#include "browser/PendingReplies.h"
#include "browser/WebSocketClient.h"
#include "browser/WebSocketLink.h"
#include "browser/WorkerPool.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>

namespace browser {

// Deliberately not destroyed: pool workers still run at process exit and would otherwise reach
// into a store that static destruction had already torn down.
SessionStores& sessionStores() {
    static SessionStores* stores = new SessionStores;  // lives as long as the process
    return *stores;
}

WorkerPool& workerPool() {
    static WorkerPool* pool = new WorkerPool;  // its workers run until the process ends
    return *pool;
}

// ---------------------------------------------------------------- encoding

std::string encodeWire(std::string_view utf8) {
    if (support::isAscii(utf8)) return std::string(utf8);
    static constexpr char kHex[] = "0123456789abcdef";
    const std::u16string wide = support::toUtf16(utf8, support::CodePageUtf8);
    std::string out;
    out.reserve(wide.size() + wide.size() / 4);
    for (char16_t unit : wide) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else {
            out += "\\u";
            out += kHex[unit >> 12 & 0xF];
            out += kHex[unit >> 8 & 0xF];
            out += kHex[unit >> 4 & 0xF];
            out += kHex[unit & 0xF];
        }
    }
    return out;
}

// `paramsJson` is inserted verbatim and must be valid JSON; when empty, the member is left out.
// The text carries no id yet, since prepareCommand adds one for each send.
std::string makeCommand(std::string_view method, std::string_view paramsJson, std::string_view sessionId) {
    std::string text = "{";
    if (!sessionId.empty()) text += "\"sessionId\":" + command_text::quote(sessionId) + ",";
    text += "\"method\":" + command_text::quote(method);
    if (!paramsJson.empty()) {
        text += ",\"params\":";
        text += paramsJson;
    }
    return text + "}";
}

// ---------------------------------------------------------------- sending

namespace {

// The command with "id" added as its last member, encoded for the wire;
// empty when the text is not a JSON object. A link that serves a session of
// a shared connection gets its session id into commands that name none.
std::string prepareCommand(const std::string& command, std::uint64_t id, const ClientRef& client) {
    support::JsonDoc doc;
    if (!doc.parse(command) || !doc.is_object()) return {};
    const std::string sessionId = client ? client->sessionId() : std::string();
    // A session id named by the command wins over the link's own, which is how commands reach a
    // child session over the page's link.
    if (!sessionId.empty() && doc.find_member("sessionId").get_string().empty())
        doc.add_member_string("sessionId", sessionId, doc.allocator());
    doc.add_member_int64("id", static_cast<std::int64_t>(id), doc.allocator());
    // Written as UTF-8 so that characters the program encoding lacks survive.
    return encodeWire(doc.to_string(true));
}

int clientKey(const ClientRef& client) { return client ? static_cast<int>(client->extra()) : 0; }

}  // namespace

int sendCommand(const std::string& command, std::string& reply, const ClientRef& client) {
    reply.clear();
    const std::uint64_t id = PendingReplies::instance().nextId();
    const std::string wire = prepareCommand(command, id, client);
    if (wire.empty() || !client) return SendFailed;
    auto& pending = PendingReplies::instance();
    pending.add(id, clientKey(client));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(replyWaitMs());
    if (!sendText(client, wire)) {
        pending.remove(id);  // no reply can come for it
        return SendFailed;
    }
    // Where the link lets it, this thread reads the reply itself; else (or
    // for what is left of the wait) the link's thread files it.
    client->readUntil([&] { return pending.settled(id); }, deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return pending.wait(id, static_cast<int>(std::max<std::int64_t>(0, left.count())), reply) ==
                   PendingReplies::Outcome::Reply
               ? Replied
               : NoReply;
}

// The id is not registered in PendingReplies, so nothing waits for the answer. True means the link
// took the text, not that the browser carried the command out.
bool postCommand(const std::string& command, const ClientRef& client) {
    const std::uint64_t id = PendingReplies::instance().nextId();
    const std::string wire = prepareCommand(command, id, client);
    return !wire.empty() && client && sendText(client, wire);
}

// ---------------------------------------------------------------- classification

namespace {

// Enough for every name below when "method" leads the message: the prefix {"method":" takes 11
// bytes and the longest name, Network.webSocketHandshakeResponseReceived, takes 42, which ends at
// byte 53. A longer name added to the list may need a larger value.
constexpr std::size_t kClassifyBytes = 55;

// The page's paused requests arrive as Fetch.requestPaused: the browser
// no longer sends Network.requestIntercepted.
constexpr std::array<std::string_view, 22> kEventNames = {
    "Page.javascriptDialogClosed",
    "Page.javascriptDialogOpening",
    "Target.targetDestroyed",
    "Target.attachedToTarget",
    "Page.downloadWillBegin",
    "Runtime.executionContextCreated",
    "Page.frameStoppedLoading",
    "Page.frameStartedLoading",
    "Network.requestIntercepted",
    "Debugger.paused",
    "Network.webSocketClosed",
    "Network.webSocketCreated",
    "Network.webSocketFrameError",
    "Network.webSocketFrameReceived",
    "Network.webSocketFrameSent",
    "Network.webSocketHandshakeResponseReceived",
    "Network.webSocketWillSendHandshakeRequest",
    "Page.fileChooserOpened",
    "Runtime.consoleAPICalled",
    "Fetch.requestPaused",
    "Inspector.targetCrashed",
    "Inspector.targetReloadedAfterCrash",
};

}  // namespace

// Looks at the raw prefix only, so the cost does not grow with the message. An event missing from
// kEventNames is dropped here and never reaches handleEvent; a new branch there needs its name in
// the list as well.
MessageKind classifyMessage(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, kClassifyBytes);
    if (head.starts_with("{\"id\":")) return MessageKind::Reply;
    if (head.size() > 11) {
        // Skips {"method":", the 11 characters before the event name.
        const std::string_view tail = head.substr(11);
        for (auto name : kEventNames)
            if (tail.find(name) != std::string_view::npos) return MessageKind::Event;
    }
    if (head.starts_with("{\"error\":{")) return MessageKind::Error;
    return MessageKind::Drop;
}

// ---------------------------------------------------------------- work items

namespace {

// Atomic because setFrameStopRetries may write it while pool workers read it.
std::atomic<int> g_frameStopRetries{60};

void fileReply(std::string bytes) {
    // The id is read from the raw text: a reply need not parse to be delivered.
    const std::string_view head = std::string_view(bytes).substr(0, kClassifyBytes);
    // The digits start at offset 6, right after {"id":. For {"id":42,"result":{}} the comma is at
    // 8, so bytes 6 and 7 give 42. Without a comma in the head the message is ignored.
    const auto comma = head.find(',', 6);
    if (comma == std::string_view::npos) return;
    std::uint64_t id = 0;
    const char* first = head.data() + 6;
    const char* last = head.data() + comma;
    auto [end, ec] = std::from_chars(first, last, id);
    // The number must fill the whole span up to the comma; a space or any other stray character
    // makes the message undeliverable.
    if (ec != std::errc() || end != last || id == 0) return;
    PendingReplies::instance().file(id, std::move(bytes));
}

// Here the error object comes first and the id somewhere after it, so the message has to be
// parsed, unlike in fileReply.
void fileError(std::string bytes) {
    support::JsonDoc doc;
    if (!doc.parse(bytes)) return;
    const std::int64_t id = static_cast<std::int32_t>(doc.find_member("id").get_int64());
    if (id == 0) return;
    PendingReplies::instance().file(static_cast<std::uint64_t>(id), std::move(bytes));
}

std::string text(support::JsonDoc& doc, const char* pointer) { return doc.get_by_pointer(pointer).get_string(); }

// A frame's stop event may overtake its start event, which another worker
// may still hold. The stop is tried again every 50 ms, `retriesLeft` more
// times; the pool's timer keeps the retry, so no worker sleeps meanwhile.
void markFrameStopped(int sessionKey, std::string frameId, int retriesLeft) {
    // The attempt comes before the check of the count, so a call with 0 left still tries once.
    if (sessionStores().frameStopped(sessionKey, frameId) || retriesLeft <= 0) return;
    workerPool().postAfter(std::chrono::milliseconds(50),
                           [sessionKey, frameId = std::move(frameId), retriesLeft]() mutable {
                               markFrameStopped(sessionKey, std::move(frameId), retriesLeft - 1);
                           });
}

void setUpChildSession(int sessionKey, const ClientRef& client, const std::string& sessionId,
                       const std::string& targetId);

// Runs on a pool worker, and the page's handlers are called right on it. Events of one page can be
// handled by several workers at once, so their order of arrival is not kept.
void handleEvent(const std::string& bytes, int sessionKey, const ClientRef& client) {
    support::JsonDoc doc;
    if (!doc.parse(bytes)) return;
    const std::string method = text(doc, "/method");
    auto& stores = sessionStores();

    if (method == "Page.javascriptDialogClosed") {
        if (auto h = stores.dialogClosed.find(sessionKey))
            h->routine(doc.get_by_pointer("/params/result").get_bool(), text(doc, "/params/userInput"), h->userText);
    } else if (method == "Page.javascriptDialogOpening") {
        auto h = stores.dialogOpening.find(sessionKey);
        if (!h) return;  // without a handler the dialog stays open
        std::string answer;
        const std::string sessionId = text(doc, "/sessionId");
        h->routine(answer, doc.get_by_pointer("/params/hasBrowserHandler").get_bool(), text(doc, "/params/message"),
                   text(doc, "/params/type"), text(doc, "/params/url"), text(doc, "/params/defaultPrompt"),
                   h->userText);
        support::JsonDoc command;
        // The handler's answer is a command object that lacks only its method, so parameters
        // belong under "params", as in {"params":{"accept":true}}. An empty answer or one that is
        // not an object leaves the dialog open.
        if (answer.empty() || !command.parse(answer) || !command.is_object()) return;
        command.add_member_string("method", "Page.handleJavaScriptDialog", command.allocator());
        // A dialog raised in a child session has to be answered in that same session.
        if (!sessionId.empty()) command.add_member_string("sessionId", sessionId, command.allocator());
        postCommand(command.to_string(), client);
    } else if (method == "Target.targetDestroyed") {
        stores.removeTarget(sessionKey, text(doc, "/params/targetId"));
    } else if (method == "Target.attachedToTarget") {
        const std::string type = text(doc, "/params/targetInfo/type");
        // The id passed on is the one under params, which names the new child session; a top-level
        // sessionId would name the parent that reported it.
        if (type == "iframe" || type == "service_worker" || type == "worker")
            setUpChildSession(sessionKey, client, text(doc, "/params/sessionId"),
                              text(doc, "/params/targetInfo/targetId"));
    } else if (method == "Page.downloadWillBegin") {
        if (auto h = stores.download.find(sessionKey))
            h->routine(text(doc, "/params/frameId"), text(doc, "/params/url"), h->userText);
    } else if (method == "Runtime.executionContextCreated") {
        const std::string sessionId = text(doc, "/sessionId");
        const int contextId = doc.get_by_pointer("/params/context/id").get_int();
        // Context ids can repeat between sessions, so both references carry the session id behind
        // the separator. Context 3 in session S is stored as "3", separator, "S"; without a
        // session the reference ends with the separator, a form childSessionIds relies on.
        stores.putContext({std::to_string(contextId) + kRefSeparator + sessionId,
                           text(doc, "/params/context/auxData/frameId") + kRefSeparator + sessionId, sessionKey});
    } else if (method == "Inspector.targetCrashed") {
        // Only the page's own renderer: a child session's crash is its frame's.
        if (text(doc, "/sessionId").empty()) stores.setCrashed(sessionKey, true);
    } else if (method == "Inspector.targetReloadedAfterCrash") {
        if (text(doc, "/sessionId").empty()) stores.setCrashed(sessionKey, false);
    } else if (method == "Page.frameStartedLoading") {
        stores.frameStarted(sessionKey, text(doc, "/params/frameId"));
    } else if (method == "Page.frameStoppedLoading") {
        // With the default of 60 this passes 59: one attempt now and up to 59 more at 50 ms steps,
        // so a stop event is given up after about 3 seconds.
        markFrameStopped(sessionKey, text(doc, "/params/frameId"), g_frameStopRetries.load() - 1);
    } else if (method == "Runtime.consoleAPICalled") {
        auto h = stores.console.find(sessionKey);
        if (!h) return;
        const std::string argType = text(doc, "/params/args/0/type");
        double number = 0;
        std::int64_t integer = 0;
        std::string value;
        bool boolean = false;
        // Only the first console argument is passed on. The handler tells by argType which of the
        // four values counts; for other types they stay zero, empty or false.
        if (argType == "string" || argType == "number" || argType == "boolean") {
            auto v = doc.get_by_pointer("/params/args/0/value");
            number = v.get_double();
            integer = v.get_int64();
            value = v.get_string();
            boolean = v.get_bool();
        }
        h->routine(text(doc, "/params/type"), argType, number, integer, value, boolean, h->userText);
    } else if (method == "Debugger.paused") {
        const std::string sessionId = text(doc, "/sessionId");
        if (auto h = stores.debuggerPaused.find(sessionKey)) {
            const std::string breakpointId = text(doc, "/params/hitBreakpoints/0");
            if (auto bp = stores.findBreakpoint(sessionKey, breakpointId))
                h->routine(h->userText, bp->recordedText, breakpointId, text(doc, "/params/callFrames/0/callFrameId"),
                           client);
        }
        // Sent whether or not a handler or a recorded breakpoint was found, or the page would stay
        // halted. It comes after the handler because the call frame id handed to it is valid only
        // while the script is paused.
        postCommand(makeCommand("Debugger.resume", {}, sessionId), client);
    } else if (method == "Fetch.requestPaused") {
        handleRequestIntercepted(bytes, client, sessionKey, text(doc, "/sessionId"));
    } else if (method == "Page.fileChooserOpened") {
        handleFileChooser(text(doc, "/params/mode"), doc.get_by_pointer("/params/backendNodeId").get_int(), client,
                          sessionKey, text(doc, "/sessionId"));
    } else if (const int kind = webSocketEventKind(method); kind != 0) {
        // The kind is 0 for methods that are not WebSocket events; those fall through and are
        // ignored.
        handleWebSocketEvent(kind, doc, sessionKey);
    }
}

// Sets up a child session that Chrome attached paused: the same domains as
// the page, the page's recorded settings, then lets it run.
void setUpChildSession(int sessionKey, const ClientRef& client, const std::string& sessionId,
                       const std::string& targetId) {
    if (sessionId.empty()) return;
    std::string reply;
    // Each call blocks this worker until the child answers. The shared `reply` is overwritten
    // every time, so a result must be read before the next send.
    auto send = [&](std::string_view method, std::string_view params = {}) {
        return sendCommand(makeCommand(method, params, sessionId), reply, client) == Replied;
    };
    bool opened = send("Page.enable") && send("Runtime.enable") &&
                  (layerSettings().skipDebuggerDomain || send("Debugger.enable")) &&
                  send("Target.setAutoAttach", R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true})");
    if (!opened) return;  // the child stays paused

    auto settings = sessionStores().settings(sessionKey);
    // Works on a local copy of the settings. Records made below for other children are removed:
    // they hold an identifier but no parameters, and replaying them would repeat their page-level
    // original.
    std::erase_if(settings, [](const PageSetting& s) { return s.kind == 1 && !s.childSessionId.empty(); });
    // Orders by kind, and the stable sort keeps the recorded order within a kind.
    std::stable_sort(settings.begin(), settings.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    for (const auto& setting : settings) {
        // A setting that gets no answer is skipped; the remaining ones are still applied.
        if (!send(setting.method, setting.paramsJson)) continue;
        if (setting.kind != 1) continue;
        support::JsonDoc doc;
        doc.parse(reply);
        const std::string identifier = doc.get_by_pointer("/result/identifier").get_string();
        // Without an identifier in the reply there is nothing to refer to this child's copy by, so
        // no record is made.
        if (identifier.empty()) continue;
        PageSetting child;
        child.kind = 1;
        child.method = setting.method;
        child.childSessionId = sessionId;
        child.childTargetId = targetId;
        child.identifier = identifier;
        // Same sequence as the page's setting, which ties the child's copy to its original.
        child.sequence = setting.sequence;
        child.sessionKey = sessionKey;
        sessionStores().recordSetting(std::move(child), false);
    }
    // Has to stay last: once released, the child runs its own scripts, and settings sent later
    // would miss them.
    send("Runtime.runIfWaitingForDebugger");
}

}  // namespace

namespace {

void runItem(MessageKind kind, std::string bytes, int sessionKey, const ClientRef& client) {
    switch (kind) {
    case MessageKind::Reply: fileReply(std::move(bytes)); break;
    case MessageKind::Error: fileError(std::move(bytes)); break;
    case MessageKind::Event: handleEvent(bytes, sessionKey, client); break;
    case MessageKind::Drop: break;
    }
}

}  // namespace

// Counts for stop events handled from now on; retries already under way keep their own count. Even
// 0 leaves the first attempt.
void setFrameStopRetries(int rounds) { g_frameStopRetries = rounds; }

void queueIncoming(std::string bytes, int sessionKey, const ClientRef& client) {
    // The network thread only classifies; parsing and handlers run on the pool.
    // A reply whose id leads needs no parsing: it is filed right here, which
    // saves its waiting caller a trip through the pool.
    const MessageKind kind = classifyMessage(bytes);
    if (kind == MessageKind::Drop) return;
    if (kind == MessageKind::Reply) {
        fileReply(std::move(bytes));
        return;
    }
    // Captures its own copies, since the caller's references may be gone when a worker gets to the
    // item.
    workerPool().post([kind, bytes = std::move(bytes), sessionKey, client]() mutable {
        runItem(kind, std::move(bytes), sessionKey, client);
    });
}

void processIncoming(std::string bytes, int sessionKey, const ClientRef& client) {
    // Classified in a statement of its own: inside the call below, the move could empty `bytes`
    // first, as argument order is unspecified.
    const MessageKind kind = classifyMessage(bytes);
    runItem(kind, std::move(bytes), sessionKey, client);
}

// ---------------------------------------------------------------- sessions

bool openSession(PageSession& page) {
    // Steps run one at a time and stop at the first that gets no answer; domains enabled before
    // that stay enabled.
    const ClientRef client = page.client();
    std::string reply;
    auto step = [&](std::string_view method, std::string_view params = {}) {
        return sendCommand(makeCommand(method, params), reply, client) == Replied;
    };
    if (!step("Page.enable") || !step("Runtime.enable")) return false;
    if (!layerSettings().skipDebuggerDomain &&
        (!step("Debugger.enable") || !step("Debugger.setBreakpointsActive", R"({"active":false})")))
        return false;
    // With flatten, children share this connection and their messages carry a sessionId. They
    // start paused and wait for setUpChildSession. Discovering targets brings the
    // Target.targetDestroyed events that clear a target's records.
    return step("Target.setAutoAttach", R"({"autoAttach":true,"waitForDebuggerOnStart":true,"flatten":true})") &&
           step("Target.setDiscoverTargets", R"({"discover":true})") &&
           step("Target.setRemoteLocations", R"({"locations":[{"host":"localhost","port":9229}]})");
}

std::vector<std::string> childSessionIds(const PageSession& page) {
    // The reference of the page's main frame outside any child session: its frame id equals the
    // target id, and the session part is empty.
    const std::string own = page.targetId() + kRefSeparator;
    std::vector<std::string> ids;
    for (const auto& e : sessionStores().contexts(page.sessionKey())) {
        if (e.frameRef == own) continue;
        // Frames living in the page's own process have no session part and are skipped, so a page
        // with such frames only gives an empty list.
        std::string sessionId = refTail(e.contextRef);
        if (!sessionId.empty() && std::find(ids.begin(), ids.end(), sessionId) == ids.end()) ids.push_back(sessionId);
    }
    return ids;
}

void pruneFrameRecords(PageSession& page, const std::vector<FrameRecord>& frames, bool keep) {
    if (!keep) {
        // A null list removes all of the page's records.
        sessionStores().pruneFrames(page.sessionKey(), nullptr);
        return;
    }
    std::vector<std::string> ids;
    // Frame records are kept under the bare frame id, so the session part is cut off before
    // comparing.
    for (const auto& f : frames) ids.push_back(refHead(f.frameRef));
    sessionStores().pruneFrames(page.sessionKey(), &ids);
}

}  // namespace browser
