#include "browser/PipeConnection.h"

#include "browser/CommandText.h"
#include "browser/DevToolsLink.h"
#include "browser/DevToolsSession.h"
#include "browser/PendingReplies.h"
#include "browser/PipeTransport.h"
#include "browser/WebSocketLink.h"
#include "support/JsonDoc.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace browser {

class PipeSession;

// One entry per session id. A child's entry carries its page's `page` and `sessionKey`, so a
// lookup by the child's id leads straight to the page. The weak pointer means a route does not
// keep a session alive.
struct Route {
    std::weak_ptr<PipeSession> page;  // the page's own session
    int sessionKey = 0;
    bool child = false;
    std::string targetId;
    std::string parent;  // a child's page session id
};

struct PipeConnection::State {
    std::mutex mutex;  // routes and the transport pointer
    std::map<std::string, Route> routes;
    std::shared_ptr<PipeTransport> transport;
    std::shared_ptr<PipeSession> browser;
};

namespace {

// Keys of browser-level links: below every page's (pages count up from 1).
std::atomic<int> g_lastBrowserKey{0};

constexpr std::string_view kSessionMember = ",\"sessionId\":\"";

// The id of a message that ends in `,"sessionId":"…"}` (how the browser
// marks a session's messages), and where that member starts; empty when
// the message has none.
std::string_view trailingSessionId(std::string_view bytes, std::size_t& memberStart) {
    // The prefix has 14 bytes, so 17 is the shortest possible ending: the prefix, an id of one
    // character and the closing quote and brace.
    if (bytes.size() < kSessionMember.size() + 3 || !bytes.ends_with("\"}")) return {};
    // The member has to start within the last 200 bytes, which leaves at most 184 for the id (200
    // less the 14 of the prefix and the final 2).
    const std::size_t from = bytes.size() > 200 ? bytes.size() - 200 : 0;
    const auto at = bytes.rfind(kSessionMember);
    if (at == std::string_view::npos || at < from) return {};
    const std::size_t idStart = at + kSessionMember.size();
    const std::string_view id = bytes.substr(idStart, bytes.size() - 2 - idStart);
    // A quote or backslash means the match was not the last member: `,"sessionId":"A","x":"b"}`
    // would yield `A","x":"b`, which is no id.
    if (id.empty() || id.find_first_of("\"\\") != std::string_view::npos) return {};
    memberStart = at;
    return id;
}

// The head of a message names its method within these bytes.
bool headNames(std::string_view bytes, std::string_view method) {
    // A cheap test that spares most messages a JSON parse. The whole name must lie within the
    // first 60 bytes; a shorter message is searched as far as it goes.
    return bytes.substr(0, 60).find(method) != std::string_view::npos;
}

}  // namespace

// A flattened session on the pipe (or, with no session id, the browser's own
// link): commands without a session id of their own are sent to it.
class PipeSession : public DevToolsLink {
public:
    PipeSession(std::weak_ptr<PipeConnection::State> state, std::string sessionId, int sessionKey)
        : m_state(std::move(state)), m_sessionId(std::move(sessionId)), m_key(sessionKey) {}

    bool sendText(std::string_view data) override {
        if (m_closed) return false;
        const auto transport = currentTransport();
        return transport && transport->send(data);
    }
    bool isConnected() const override {
        const auto transport = currentTransport();
        return transport && transport->isOpen();
    }
    bool isUpgraded() const override { return !m_closed && isConnected(); }
    void stop() override;
    std::uint64_t extra() const override { return static_cast<std::uint64_t>(static_cast<std::int64_t>(m_key)); }
    std::string sessionId() const override { return m_sessionId; }
    bool readUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) override {
        const auto transport = currentTransport();
        return transport && transport->readUntil(done, deadline);
    }

    // The session ended on the browser's side: callers waiting on it are woken.
    void markClosed() {
        // Set before the waiters are woken, so one that tries to send again on this link is
        // refused.
        m_closed = true;
        PendingReplies::instance().connectionClosed(m_key);
    }
    int key() const { return m_key; }

private:
    std::shared_ptr<PipeTransport> currentTransport() const {
        const auto state = m_state.lock();
        if (!state) return nullptr;
        std::lock_guard lock(state->mutex);
        return state->transport;
    }

    // Weak because State owns the browser's session; a strong pointer back would be a cycle that
    // never frees either.
    std::weak_ptr<PipeConnection::State> m_state;
    std::string m_sessionId;
    int m_key;
    std::atomic<bool> m_closed{false};
};

namespace {

// Removes the routes of the page session `sessionId` and of its children;
// the page's own session, if it was routed.
std::shared_ptr<PipeSession> dropRoutes(PipeConnection::State& state, const std::string& sessionId) {
    std::lock_guard lock(state.mutex);
    auto it = state.routes.find(sessionId);
    if (it == state.routes.end()) return nullptr;
    // Null for a child, so the loss of a frame or worker never closes the page it belongs to. Both
    // values are read here because the erase below invalidates `it`.
    std::shared_ptr<PipeSession> page = it->second.child ? nullptr : it->second.page.lock();
    const bool wasChild = it->second.child;
    state.routes.erase(it);
    if (!wasChild) std::erase_if(state.routes, [&](const auto& entry) { return entry.second.parent == sessionId; });
    return page;
}

void sessionDetached(PipeConnection::State& state, const std::string& sessionId) {
    if (auto page = dropRoutes(state, sessionId)) page->markClosed();
}

void targetGone(PipeConnection::State& state, const std::string& targetId) {
    // Ids are collected first and dropped after the lock is released: dropRoutes() takes the same
    // mutex, which is not recursive, and erases from the map being walked.
    std::vector<std::string> sessions;
    {
        std::lock_guard lock(state.mutex);
        for (const auto& [id, route] : state.routes)
            if (!route.child && route.targetId == targetId) sessions.push_back(id);
    }
    for (const auto& id : sessions) sessionDetached(state, id);
}

// A child the page session `parent` attached (auto-attach of frames and
// workers) is routed to the same page.
void noteAttached(PipeConnection::State& state, const std::string& bytes, const std::string& parent) {
    support::JsonDoc doc;
    if (!doc.parse(bytes)) return;
    const std::string child = doc.get_by_pointer("/params/sessionId").get_string();
    if (child.empty()) return;
    std::lock_guard lock(state.mutex);
    auto it = state.routes.find(parent);
    if (it == state.routes.end()) return;
    Route route = it->second;
    // Parents are kept one level deep. If page P attached worker W and W attaches X, then X
    // records P as its parent, not W, so dropping P removes both in one pass.
    const std::string pageSession = route.child ? route.parent : parent;
    route.child = true;
    route.parent = pageSession;
    route.targetId = doc.get_by_pointer("/params/targetInfo/targetId").get_string();
    state.routes[child] = std::move(route);
}

void route(PipeConnection::State& state, std::string&& bytes) {
    std::size_t memberStart = 0;
    // Copied into a string, since the view points into `bytes`, which is edited and moved from
    // below.
    const std::string sessionId(trailingSessionId(bytes, memberStart));
    if (sessionId.empty()) {
        // The browser's own: replies to its commands, and targets that went.
        if (headNames(bytes, "Target.detachedFromTarget")) {
            support::JsonDoc doc;
            if (doc.parse(bytes)) sessionDetached(state, doc.get_by_pointer("/params/sessionId").get_string());
            return;
        }
        if (headNames(bytes, "Target.targetDestroyed")) {
            support::JsonDoc doc;
            if (doc.parse(bytes)) targetGone(state, doc.get_by_pointer("/params/targetId").get_string());
            return;
        }
        std::shared_ptr<PipeSession> browserLink;
        {
            std::lock_guard lock(state.mutex);
            browserLink = state.browser;
        }
        if (browserLink) queueIncoming(std::move(bytes), browserLink->key(), browserLink);
        return;
    }
    std::shared_ptr<PipeSession> page;
    int key = 0;
    bool child = false;
    {
        std::lock_guard lock(state.mutex);
        auto it = state.routes.find(sessionId);
        if (it != state.routes.end()) {
            page = it->second.page.lock();
            key = it->second.sessionKey;
            child = it->second.child;
        }
    }
    if (!page) {
        // A late reply to a session that has gone finds nobody waiting.
        if (classifyMessage(bytes) == MessageKind::Reply) queueIncoming(std::move(bytes), 0, nullptr);
        return;
    }
    // The child's route is added before this message is handed on; the same thread reads the
    // child's first message later, so that one already finds its page.
    if (headNames(bytes, "Target.attachedToTarget")) noteAttached(state, bytes, sessionId);
    // Page and key were looked up above, so the page still receives this notice although the
    // child's route goes now.
    if (headNames(bytes, "Target.detachedFromTarget")) {
        support::JsonDoc doc;
        if (doc.parse(bytes)) dropRoutes(state, doc.get_by_pointer("/params/sessionId").get_string());
    }
    if (!child) {
        // With `{"id":7,"result":{},"sessionId":"AB"}`, 37 bytes long, the member starts at 19 and
        // 37 - 1 - 19 = 17 bytes go, leaving `{"id":7,"result":{}}`.
        bytes.erase(memberStart, bytes.size() - 1 - memberStart);  // keeps the closing brace
    }
    queueIncoming(std::move(bytes), key, page);
}

void pipeClosed(PipeConnection::State& state) {
    std::vector<std::shared_ptr<PipeSession>> sessions;
    {
        std::lock_guard lock(state.mutex);
        // Children are skipped because their routes point to the same page session, which is
        // already in the list through its own route.
        for (const auto& [id, route] : state.routes)
            if (!route.child)
                if (auto page = route.page.lock()) sessions.push_back(std::move(page));
        state.routes.clear();
        if (state.browser) sessions.push_back(state.browser);
    }
    for (auto& session : sessions) session->markClosed();
}

}  // namespace

void PipeSession::stop() {
    // Only the first close does the work. A session that markClosed() has already ended returns
    // here, and no detach command is sent for it.
    if (m_closed.exchange(true)) return;
    PendingReplies::instance().connectionClosed(m_key);
    const auto state = m_state.lock();
    // An empty session id is the browser's own link, which has no route and nothing to detach.
    if (!state || m_sessionId.empty()) return;
    dropRoutes(*state, m_sessionId);
    std::shared_ptr<PipeSession> browserLink;
    {
        std::lock_guard lock(state->mutex);
        browserLink = state->browser;
    }
    // The browser ends the session; nobody waits for its word.
    if (browserLink)
        postCommand(makeCommand("Target.detachFromTarget", command_text::Params().text("sessionId", m_sessionId).str()),
                    browserLink);
}

PipeConnection::PipeConnection() : m_state(std::make_shared<State>()) {}

PipeConnection::~PipeConnection() { close(); }

std::shared_ptr<PipeConnection> PipeConnection::open(int readFd, int writeFd) {
    if (!layerReady()) initialiseLayer(false, false, 0, 0);
    std::shared_ptr<PipeConnection> connection(new PipeConnection());
    // State owns the transport and the transport owns these callbacks, so capturing State strongly
    // would keep all of them alive for good.
    const std::weak_ptr<State> weak = connection->m_state;
    PipeListener listener;
    listener.onMessage = [weak](std::string&& message) {
        if (auto state = weak.lock()) route(*state, std::move(message));
    };
    listener.onClose = [weak] {
        if (auto state = weak.lock()) pipeClosed(*state);
    };
    std::shared_ptr<PipeTransport> transport = PipeTransport::open(readFd, writeFd, std::move(listener));
    if (!transport) return nullptr;
    std::lock_guard lock(connection->m_state->mutex);
    connection->m_state->transport = std::move(transport);
    // The decrement comes first: the first connection of the process gets -1, the next -2, so
    // browser links never share a key.
    connection->m_state->browser = std::make_shared<PipeSession>(weak, std::string(), --g_lastBrowserKey);
    return connection;
}

ClientRef PipeConnection::browserLink() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->browser;
}

int PipeConnection::command(std::string_view method, std::string_view paramsJson, std::string& reply) {
    return sendCommand(makeCommand(method, paramsJson), reply, browserLink());
}

// Asks the browser for a session and waits for its id before adding the route. An empty target id
// fails without a command being sent, and a reply without `/result/sessionId` yields null as well.
ClientRef PipeConnection::attach(const std::string& targetId, int sessionKey) {
    std::string reply;
    if (targetId.empty() ||
        command("Target.attachToTarget",
                command_text::Params().text("targetId", targetId).boolean("flatten", true).str(), reply) != Replied)
        return nullptr;
    support::JsonDoc doc;
    if (!doc.parse(reply)) return nullptr;
    const std::string sessionId = doc.get_by_pointer("/result/sessionId").get_string();
    if (sessionId.empty()) return nullptr;
    auto session = std::make_shared<PipeSession>(m_state, sessionId, sessionKey);
    std::lock_guard lock(m_state->mutex);
    Route route;
    route.page = session;
    route.sessionKey = sessionKey;
    route.targetId = targetId;
    m_state->routes[sessionId] = std::move(route);
    return session;
}

bool PipeConnection::isOpen() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->transport && m_state->transport->isOpen();
}

void PipeConnection::close() {
    std::shared_ptr<PipeTransport> transport;
    {
        std::lock_guard lock(m_state->mutex);
        // Copied, not moved, and stopped with the lock released: stop() joins the reading thread,
        // whose onClose runs pipeClosed() and needs this mutex, so holding it would deadlock.
        transport = m_state->transport;
    }
    if (transport) transport->stop();  // the reader ends; every session hears of it
    std::lock_guard lock(m_state->mutex);
    m_state->transport.reset();
}

}  // namespace browser
