/*
 * Ties a page object to one browser target, reached either by a WebSocket address or through a
 * shared pipe, and answers questions about that target. A bind call comes first: it sets the
 * target id and the route that refreshInfo() later takes. The title, URL, type and description are
 * cached members that their getters refresh before returning. Event handlers go into stores shared
 * by the pages, filed under this page's session key, while connecting and child-session work is
 * passed on to free functions.
 */
#include "browser/PageSession.h"

#include "browser/CommandText.h"
#include "browser/DevToolsHttp.h"
#include "browser/DevToolsSession.h"
#include "browser/PipeConnection.h"
#include "browser/WebSocketLink.h"
#include "support/JsonDoc.h"

namespace browser {
namespace {

// Counts up under a lock, so pages constructed on different threads still get different keys. The
// first key is 1.
int newSessionKey() {
    static std::mutex mutex;
    static int last = 0;
    std::lock_guard lock(mutex);
    return ++last;
}

}  // namespace

// The right marker is searched for only after the end of the left one. An empty result means
// either that a marker is absent or that nothing stands between them.
std::string between(const std::string& text, const std::string& left, const std::string& right) {
    const auto start = text.find(left);
    if (start == std::string::npos) return {};
    const auto from = start + left.size();
    const auto end = text.find(right, from);
    if (end == std::string::npos) return {};
    return text.substr(from, end - from);
}

PageSession::PageSession() : m_slot(std::make_shared<ClientSlot>()), m_sessionKey(newSessionKey()) {}

PageSession::~PageSession() = default;

// The slot is held by shared pointer and its client is guarded by clientMutex, so the reference is
// copied out under the lock.
ClientRef PageSession::client() const {
    std::lock_guard lock(m_slot->clientMutex);
    return m_slot->client;
}

bool PageSession::clientCreated() const { return client() != nullptr; }

void PageSession::bindWebSocketUrl(const std::string& url) {
    m_noNavigationPending = true;
    m_webSocketUrl = url;
    const auto at = url.find("tools/page/");
    m_targetId = at == std::string::npos ? std::string() : url.substr(at + 11);
    m_listUrl = "http://" + between(url, "ws://", "/devtool") + "/json/list";
    m_hostPort = between(url, "ws://", "/de");
}

void PageSession::bindPipeTarget(std::shared_ptr<PipeConnection> pipe, const std::string& targetId) {
    m_noNavigationPending = true;
    m_pipe = std::move(pipe);
    m_pipeTargetId = targetId;
    m_targetId = targetId;
    // Clears what an earlier WebSocket bind left, so no old address stays beside the pipe target.
    m_webSocketUrl.clear();
    m_listUrl.clear();
    m_hostPort.clear();
}

std::string PageSession::boundTargetId() const {
    if (m_pipe) return m_pipeTargetId;
    const auto at = m_webSocketUrl.find("tools/page/");
    return at == std::string::npos ? std::string() : m_webSocketUrl.substr(at + 11);
}

// Leaves the cached values as they were when the request fails, the reply can't be parsed or the
// target isn't found.
void PageSession::refreshInfo() {
    support::JsonDoc doc;
    if (m_pipe) {
        std::string reply;
        // The order matters: an empty id sends nothing, and the reply is parsed only once the
        // command was answered.
        if (m_targetId.empty() ||
            m_pipe->command("Target.getTargetInfo", command_text::Params().text("targetId", m_targetId).str(), reply) !=
                Replied ||
            !doc.parse(reply))
            return;
        if (doc.get_by_pointer("/result/targetInfo/targetId").get_string() != m_targetId) return;
        m_title = doc.get_by_pointer("/result/targetInfo/title").get_string();
        m_type = doc.get_by_pointer("/result/targetInfo/type").get_string();
        m_url = doc.get_by_pointer("/result/targetInfo/url").get_string();
        // No description is taken from this reply, so one kept from an earlier refresh must not
        // remain.
        m_description.clear();
        return;
    }
    if (!doc.parse(devToolsRequest("GET", m_listUrl))) return;
    const int count = doc.size();
    for (int i = 0; i < count; ++i) {
        const std::string base = "/" + std::to_string(i);
        if (doc.get_by_pointer(base + "/id").get_string() != m_targetId) continue;
        m_title = doc.get_by_pointer(base + "/title").get_string();
        m_type = doc.get_by_pointer(base + "/type").get_string();
        m_url = doc.get_by_pointer(base + "/url").get_string();
        m_description = doc.get_by_pointer(base + "/description").get_string();
        return;
    }
}

// Each getter makes its own request, so title() followed by url() may describe two different
// moments. After a failed refresh it returns the last known value.
std::string PageSession::title() {
    refreshInfo();
    return m_title;
}
std::string PageSession::url() {
    refreshInfo();
    return m_url;
}
std::string PageSession::type() {
    refreshInfo();
    return m_type;
}
std::string PageSession::description() {
    refreshInfo();
    return m_description;
}

// The browser:: qualifier is needed: a plain connect would find this member instead of the free
// function.
bool PageSession::connect() { return browser::connect(*this); }
void PageSession::disconnect() { browser::disconnect(*this); }
void PageSession::disconnectPage() { browser::disconnectPage(*this); }

// Like the other handler setters below, it connects first and stores nothing when that fails, so
// false means the handler was not registered.
bool PageSession::onConsoleMessage(ConsoleHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().console.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onDebuggerPaused(DebuggerPausedHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().debuggerPaused.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onDialogOpening(DialogOpeningHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().dialogOpening.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onDialogClosed(DialogClosedHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().dialogClosed.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onDownload(DownloadHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().download.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

std::vector<std::string> PageSession::childSessionIds() const { return browser::childSessionIds(*this); }

void PageSession::pruneFrameRecords(const std::vector<FrameRecord>& frames, bool keep) {
    browser::pruneFrameRecords(*this, frames, keep);
}

}  // namespace browser
