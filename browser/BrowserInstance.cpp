/*
 * Lists, opens, activates and closes a browser's targets over one of two transports: DevTools
 * commands through a pipe, or HTTP requests to a local port. Whether m_pipe is set decides the
 * path in each call, so setPort or usePipe has to come first. Both paths fill the same TargetEntry
 * list, which listPages matches against the caller's PageSession objects so that connections
 * outlive a refresh. Closing is only requested; closeAllPages then polls the target count to see
 * it happen.
 */
#include "browser/BrowserInstance.h"

#include "browser/CommandText.h"
#include "browser/DevToolsHttp.h"
#include "browser/DevToolsSession.h"
#include "browser/PipeConnection.h"
#include "support/JsonDoc.h"
#include "tools/TextHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace browser {
namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The id is whatever follows the 11 characters of the marker: ".../devtools/page/AB12" gives
// "AB12". An address without the marker, or an empty one, gives an empty id.
std::string targetIdOf(const std::string& webSocketUrl) {
    const auto at = webSocketUrl.find("tools/page/");
    return at == std::string::npos ? std::string() : webSocketUrl.substr(at + 11);
}

// Targets of the browser's own interface that no DevTools port lists.
bool listedOverPort(const std::string& type) { return type != "browser" && type != "browser_ui" && type != "tab"; }

}  // namespace

// The pipe has to go, because the other methods test m_pipe first and would never look at the
// port.
void BrowserInstance::setPort(int port) {
    m_pipe.reset();
    m_baseUrl = "http://127.0.0.1:" + std::to_string(port);
}

void BrowserInstance::usePipe(std::shared_ptr<PipeConnection> pipe) {
    m_pipe = std::move(pipe);
    m_baseUrl.clear();
}

bool BrowserInstance::answers() {
    if (m_pipe) {
        std::string reply;
        // A reply alone is not enough: a DevTools error is a reply too, but carries "error" in
        // place of "result".
        return m_pipe->command("Browser.getVersion", {}, reply) == Replied &&
               reply.find("\"result\"") != std::string::npos;
    }
    return !devToolsRequest("GET", m_baseUrl + "/json/version").empty();
}

// False means the targets could not be read, true with an empty list that there are none. The list
// is emptied first, so a failure leaves no old entries. Over the pipe webSocketUrl stays empty, as
// such targets are bound by id.
bool BrowserInstance::targets(std::vector<TargetEntry>& list) {
    list.clear();
    support::JsonDoc doc;
    if (m_pipe) {
        std::string reply;
        if (m_pipe->command("Target.getTargets", {}, reply) != Replied || !doc.parse(reply)) return false;
        support::JsonValue infos = doc.get_by_pointer("/result/targetInfos");
        if (!infos.is_array()) return false;
        for (int i = 0; i < infos.size(); ++i) {
            support::JsonValue target = infos.get_at(i);
            TargetEntry entry;
            entry.type = target.find_member("type").get_string();
            if (!listedOverPort(entry.type)) continue;
            entry.id = target.find_member("targetId").get_string();
            entry.url = target.find_member("url").get_string();
            entry.title = target.find_member("title").get_string();
            list.push_back(std::move(entry));
        }
        return true;
    }
    const std::string url = m_baseUrl + "/json/list";
    // The second request is sent only if the first answer does not parse, so one failed exchange
    // does not lose the list.
    if (!doc.parse(devToolsRequest("GET", url)) && !doc.parse(devToolsRequest("GET", url))) return false;
    for (int i = 0; i < doc.size(); ++i) {
        support::JsonValue target = doc.get_at(i);
        TargetEntry entry;
        entry.id = target.find_member("id").get_string();
        entry.type = target.find_member("type").get_string();
        entry.url = target.find_member("url").get_string();
        entry.title = target.find_member("title").get_string();
        entry.webSocketUrl = target.find_member("webSocketDebuggerUrl").get_string();
        list.push_back(std::move(entry));
    }
    return true;
}

// Brings the caller's objects in line with the browser's page targets and returns how many there
// are. With objects for A and B and targets A and C, A keeps its object, B's is disconnected and
// removed, and C gets a new one at the end. If the targets cannot be read, the vector is emptied
// and 0 returned.
int BrowserInstance::listPages(std::vector<PageSession>& pages) {
    std::vector<TargetEntry> list;
    if (!targets(list)) {
        pages.clear();
        return 0;
    }
    std::vector<TargetEntry> fresh;   // the page targets
    std::vector<std::string> listed;  // the id of every target there is
    for (const auto& target : list) {
        if (target.type == "page") fresh.push_back(target);
        listed.push_back(target.id);
        listed.push_back(targetIdOf(target.webSocketUrl));
    }
    // Over the pipe the list also holds empty strings, from the missing socket addresses. Without
    // the empty test, an object with no id would match one of them and pass as listed.
    auto isListed = [&](const std::string& id) {
        return !id.empty() && std::find(listed.begin(), listed.end(), id) != listed.end();
    };
    // The id a page target's object is bound by.
    auto boundId = [&](const TargetEntry& target) { return m_pipe ? target.id : targetIdOf(target.webSocketUrl); };
    // Keep the objects whose target is still there (so they keep their
    // connection and records); drop the others.
    std::vector<PageSession> gone;
    // Going from the back, an erase moves only entries already visited. Of two objects for one
    // target, the later one is therefore kept.
    for (auto page = pages.size(); page-- > 0;) {
        const std::string id = pages[page].targetId();
        bool found = false;
        if (!id.empty()) {
            for (auto u = fresh.size(); u-- > 0;) {
                if (boundId(fresh[u]) == id) {
                    // A matched target is taken out, so a second object for it finds nothing, and
                    // what remains after the loop is exactly the targets that need a new object.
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
        if (!isListed(pages[page].boundTargetId())) gone.push_back(pages[page]);
        pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(page));
    }
    // The target of these is gone: their clients and records go with them.
    for (auto& page : gone) page.disconnectPage();
    // New objects go at the end, so the kept ones stay in their order; their indexes still shift
    // when an earlier object was removed.
    for (const auto& target : fresh) {
        pages.emplace_back();
        if (m_pipe)
            pages.back().bindPipeTarget(m_pipe, target.id);
        else
            pages.back().bindWebSocketUrl(target.webSocketUrl);
    }
    return static_cast<int>(pages.size());
}

// Counts targets of other types besides pages. A list that cannot be read counts as 0, which
// closeAllPages takes as everything closed.
int BrowserInstance::countTargets() {
    if (!m_pipe) {
        // Counted as the port lists them, without a second try.
        support::JsonDoc doc;
        if (!doc.parse(devToolsRequest("GET", m_baseUrl + "/json/list"))) return 0;
        return doc.size();
    }
    std::vector<TargetEntry> list;
    return targets(list) ? static_cast<int>(list.size()) : 0;
}

bool BrowserInstance::closeAllPages() {
    std::vector<PageSession> pages;
    if (listPages(pages) == 0) return true;
    for (auto& page : pages) closeTarget(page.targetId());
    sleepMs(100);
    // Up to 20 checks half a second apart, so about 10 s plus the time of the requests before
    // giving up.
    for (int i = 0; i < 20; ++i) {
        if (countTargets() <= 0) return true;
        sleepMs(500);
    }
    return false;
}

void BrowserInstance::closeTarget(const std::string& targetId) {
    if (m_pipe) {
        std::string reply;
        // The reply is not examined; closeAllPages learns the outcome from the target count
        // instead.
        m_pipe->command("Target.closeTarget", command_text::Params().text("targetId", targetId).str(), reply);
        return;
    }
    devToolsRequest("GET", m_baseUrl + "/json/close/" + targetId);
}

void BrowserInstance::activateTarget(const std::string& targetId) {
    if (m_pipe) {
        std::string reply;
        m_pipe->command("Target.activateTarget", command_text::Params().text("targetId", targetId).str(), reply);
        return;
    }
    devToolsRequest("GET", m_baseUrl + "/json/activate/" + targetId);
}

// Returns the new target's id, or an empty string when the request fails or its answer does not
// parse. An empty url opens a blank page; over the pipe it is spelled out because
// Target.createTarget requires a url.
std::string BrowserInstance::newTarget(const std::string& url) {
    support::JsonDoc doc;
    if (m_pipe) {
        std::string reply;
        if (m_pipe->command("Target.createTarget",
                            command_text::Params().text("url", url.empty() ? "about:blank" : url).str(),
                            reply) != Replied ||
            !doc.parse(reply))
            return {};
        return doc.get_by_pointer("/result/targetId").get_string();
    }
    // Chromium opens targets only for PUT.
    if (!doc.parse(devToolsRequest("PUT", m_baseUrl + (url.empty() ? "/json/new" : "/json/new?" + url)))) return {};
    return doc.find_member("id").get_string();
}

// Passes the proxy settings in the query of the extension's popup page, opened as a target of its
// own, and waits for that target to disappear.
bool BrowserInstance::setProxyViaExtension(int kind, const std::string& host, int port, const std::string& user,
                                           const std::string& password) {
    if (m_pipe) return false;  // the popup is driven over a port only
    static const char* const kSchemes[] = {"", "http", "https", "socks4", "socks5", "direct", "system"};
    // The blank first entry lets kind index the table directly: 3 gives "socks4". A kind outside 1
    // to 6 sends an empty scheme.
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
    // An empty id would match no listed target, and the loop below would take the popup for closed
    // at its first look.
    if (popupId.empty()) return false;
    // 30 looks 333 ms apart, about 10 s in all, then false.
    for (int i = 0; i < 30; ++i) {
        support::JsonDoc list;
        // A list that does not parse says nothing about the popup, so it leads to another look and
        // not to success.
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
