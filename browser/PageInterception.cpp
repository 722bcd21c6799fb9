// Setting up request interception and the file chooser, and registering the
// handlers that the paused-request, file-chooser and WebSocket events call
// (EventHandlers.cpp answers the events).
//
// Interception patterns live in one list for every page. Each change sends
// the whole list to this page's sessions with Fetch.enable (request stage
// "Request" or "Response"); an empty list turns interception off with
// Fetch.disable, which lets any paused request go on.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageRequests.h"
#include "browser/PageSession.h"

namespace browser {
namespace {

using command_text::Params;

constexpr int kInterceptionSetting = 2;

// The Fetch.enable params for a pattern list.
std::string fetchPatterns(const std::vector<InterceptionPattern>& list) {
    std::string patterns = "[";
    for (const auto& p : list) {
        if (patterns.size() > 1) patterns += ',';
        Params one;
        if (!p.urlPattern.empty()) one.text("urlPattern", p.urlPattern);
        if (!p.resourceType.empty()) one.text("resourceType", p.resourceType);
        one.text("requestStage", p.requestStage ? "Request" : "Response");
        patterns += one.str();
    }
    return Params().raw("patterns", patterns + "]").str();
}

// Sends the list to the page's own session and each child session; true
// when the own session answered. The page's interception records carry
// the same list, so a child session attached later gets all of it.
bool sendPatterns(PageSession& page, const std::vector<InterceptionPattern>& list) {
    const std::string method = list.empty() ? "Fetch.disable" : "Fetch.enable";
    const std::string params = list.empty() ? std::string() : fetchPatterns(list);
    const int key = page.sessionKey();
    sessionStores().updateSettings([&](PageSetting& s) {
        if (s.sessionKey != key || s.kind != kInterceptionSetting) return;
        s.method = method;
        s.paramsJson = params;
    });
    return answeredInAllSessions(page, method, params);
}

auto samePattern(const std::string& urlPattern, const std::string& resourceType, bool requestStage) {
    return [=](const auto& p) {
        return p.urlPattern == urlPattern && p.resourceType == resourceType && p.requestStage == requestStage;
    };
}

}  // namespace

bool PageSession::addInterceptionPattern(const std::string& urlPattern, const std::string& resourceType,
                                         InterceptStage stage) {
    const bool requestStage = stage == InterceptStage::Request;
    std::vector<InterceptionPattern> list;
    if (!sessionStores().addPattern({urlPattern, resourceType, requestStage, m_sessionKey}, &list)) return true;
    PageSetting setting;
    setting.kind = kInterceptionSetting;
    setting.urlPattern = urlPattern;
    setting.resourceType = resourceType;
    setting.requestStage = requestStage;
    setting.sessionKey = m_sessionKey;
    sessionStores().recordSetting(std::move(setting), false);
    return sendPatterns(*this, list);
}

bool PageSession::removeInterceptionPattern(const std::string& urlPattern, const std::string& resourceType,
                                            InterceptStage stage) {
    const bool requestStage = stage == InterceptStage::Request;
    const auto match = samePattern(urlPattern, resourceType, requestStage);
    const auto list = sessionStores().removePatterns(m_sessionKey, match);
    const int key = m_sessionKey;
    sessionStores().removeSettingsWhere(
        [&](const PageSetting& s) { return s.sessionKey == key && s.kind == kInterceptionSetting && match(s); });
    return sendPatterns(*this, list);
}

bool PageSession::stopInterception() {
    sessionStores().removePatterns(m_sessionKey, {});
    const int key = m_sessionKey;
    sessionStores().removeSettingsWhere(
        [&](const PageSetting& s) { return s.sessionKey == key && s.kind == kInterceptionSetting; });
    return sendPatterns(*this, {});
}

bool PageSession::setInterceptFileChooser(bool enabled) {
    if (!connect()) return false;
    // An intercepted chooser the browser keeps open holds up its renderer
    // (later navigations there go unanswered); the handler's files go into
    // the input element directly, so the browser may close it at once.
    Params p;
    p.boolean("enabled", enabled);
    if (enabled) p.boolean("cancel", true);
    return answeredInAllSessions(*this, "Page.setInterceptFileChooserDialog", p.str());
}

bool PageSession::onRequestIntercepted(RequestInterceptedHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().requestIntercepted.append(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onFileChooser(FileChooserHandler handler, std::string userText) {
    if (!connect()) return false;
    sessionStores().fileChooser.set(m_sessionKey, std::move(handler), std::move(userText));
    return true;
}

bool PageSession::onWebSocketEvents(WebSocketRoutines routines, std::string userText) {
    if (!connect()) return false;
    if (routines.empty())
        sessionStores().webSocketEvents.removePage(m_sessionKey);
    else
        sessionStores().webSocketEvents.set(m_sessionKey, std::move(routines), std::move(userText));
    return true;
}

}  // namespace browser
