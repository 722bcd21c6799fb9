#include "browser/BrowserInstance.h"

#include "browser/DevToolsHttp.h"
#include "support/JsonDoc.h"
#include "tools/TextHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace browser {
namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string targetIdOf(const std::string& webSocketUrl) {
    const auto at = webSocketUrl.find("tools/page/");
    return at == std::string::npos ? std::string() : webSocketUrl.substr(at + 11);
}

}  // namespace

void BrowserInstance::setPort(int port) { m_baseUrl = "http://127.0.0.1:" + std::to_string(port); }

int BrowserInstance::listPages(std::vector<PageSession>& pages) {
    support::JsonDoc doc;
    const std::string url = m_baseUrl + "/json/list";
    if (!doc.parse(devToolsRequest("GET", url)) && !doc.parse(devToolsRequest("GET", url))) {
        pages.clear();
        return 0;
    }
    std::vector<std::string> fresh;
    std::vector<std::string> listed;  // the id of every target there is
    const int count = doc.size();
    for (int i = 0; i < count; ++i) {
        auto target = doc.get_at(i);
        const std::string webSocketUrl = target.find_member("webSocketDebuggerUrl").get_string();
        if (target.find_member("type").get_string() == "page") fresh.push_back(webSocketUrl);
        listed.push_back(target.find_member("id").get_string());
        listed.push_back(targetIdOf(webSocketUrl));
    }
    auto isListed = [&](const std::string& id) {
        return !id.empty() && std::find(listed.begin(), listed.end(), id) != listed.end();
    };
    // Keep the objects whose target is still there (so they keep their
    // connection and records); drop the others.
    std::vector<PageSession> gone;
    for (auto page = pages.size(); page-- > 0;) {
        const std::string id = pages[page].targetId();
        bool found = false;
        if (!id.empty()) {
            for (auto u = fresh.size(); u-- > 0;) {
                if (targetIdOf(fresh[u]) == id) {
                    fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(u));
                    found = true;
                    break;
                }
            }
        }
        if (found) continue;
        // An object dropped while its target is still listed (a second object
        // for one target, or one that disconnectPage emptied) shares its
        // connection with copies that may still use it: it is only dropped.
        if (!isListed(targetIdOf(pages[page].webSocketUrl()))) gone.push_back(pages[page]);
        pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(page));
    }
    // The target of these is gone: their clients and records go with them.
    for (auto& page : gone) page.disconnectPage();
    for (const auto& url : fresh) {
        pages.emplace_back();
        pages.back().bindWebSocketUrl(url);
    }
    return static_cast<int>(pages.size());
}

int BrowserInstance::countTargets() {
    support::JsonDoc doc;
    if (!doc.parse(devToolsRequest("GET", m_baseUrl + "/json/list"))) return 0;
    return doc.size();
}

bool BrowserInstance::closeAllPages() {
    std::vector<PageSession> pages;
    if (listPages(pages) == 0) return true;
    for (auto& page : pages) closeTarget(page.targetId());
    sleepMs(100);
    for (int i = 0; i < 20; ++i) {
        if (countTargets() <= 0) return true;
        sleepMs(500);
    }
    return false;
}

void BrowserInstance::closeTarget(const std::string& targetId) {
    devToolsRequest("GET", m_baseUrl + "/json/close/" + targetId);
}

void BrowserInstance::activateTarget(const std::string& targetId) {
    devToolsRequest("GET", m_baseUrl + "/json/activate/" + targetId);
}

std::string BrowserInstance::newTarget(const std::string& url) {
    // Chromium opens targets only for PUT.
    support::JsonDoc doc;
    if (!doc.parse(devToolsRequest("PUT", m_baseUrl + (url.empty() ? "/json/new" : "/json/new?" + url)))) return {};
    return doc.find_member("id").get_string();
}

bool BrowserInstance::setProxyViaExtension(int kind, const std::string& host, int port, const std::string& user,
                                           const std::string& password) {
    static const char* const kSchemes[] = {"", "http", "https", "socks4", "socks5", "direct", "system"};
    const std::string scheme = kind >= 1 && kind <= 6 ? kSchemes[kind] : "";
    // The values are percent-encoded so that an "&" or "#" in a password cannot
    // cut the query short; the popup decodes them.
    auto encode = [](const std::string& value) { return tools::urlEncode(value, true, true); };
    const std::string popup = std::string("chrome-extension://") + kProxyExtensionId + "/popup.html?a=" + scheme +
                              "&b=" + encode(host) + "&c=" + std::to_string(port) + "&d=" + encode(user) +
                              "&e=" + encode(password);
    support::JsonDoc doc;
    if (!doc.parse(devToolsRequest("PUT", m_baseUrl + "/json/new?" + popup))) return false;
    const std::string popupId = doc.find_member("id").get_string();
    if (popupId.empty()) return false;
    for (int i = 0; i < 30; ++i) {
        support::JsonDoc list;
        if (list.parse(devToolsRequest("GET", m_baseUrl + "/json/list"))) {
            bool open = false;
            for (int t = 0; t < list.size() && !open; ++t)
                open = list.get_at(t).find_member("id").get_string() == popupId;
            if (!open) return true;  // the popup closed itself: the setting is made
        }
        sleepMs(333);
    }
    return false;
}

}  // namespace browser
