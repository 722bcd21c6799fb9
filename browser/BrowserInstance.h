#pragma once
// The program's handle on one Chromium: either its DevTools HTTP endpoints
// on 127.0.0.1 (a remote-debugging port), or the browser-level commands of
// its pipe (--remote-debugging-pipe, no port at all). It lists, counts,
// opens, activates and closes targets, keeps a list of page objects in step
// with the browser's page targets, and drives the proxy extension through
// its popup (over a port only).

#include "browser/PageSession.h"

#include <memory>
#include <string>
#include <vector>

namespace browser {

class PipeConnection;

// One target as the browser lists it.
struct TargetEntry {
    std::string id;
    std::string type;
    std::string url;
    std::string title;
    std::string webSocketUrl;  // over a port only
};

// Scheme words of setProxyViaExtension, by kind.
enum class ProxyKind { None = 0, Http = 1, Https = 2, Socks4 = 3, Socks5 = 4, Direct = 5, System = 6 };

class BrowserInstance {
public:
    void setPort(int port);
    const std::string& baseUrl() const { return m_baseUrl; }
    // Speaks to the browser over its pipe from now on.
    void usePipe(std::shared_ptr<PipeConnection> pipe);
    const std::shared_ptr<PipeConnection>& pipe() const { return m_pipe; }

    // Whether the browser answers (its version); false when nothing does.
    bool answers();
    // The targets the browser lists; false when it does not answer.
    bool targets(std::vector<TargetEntry>& list);

    // True when no target is left afterwards.
    bool closeAllPages();
    // Keeps `pages` in step with the browser's page targets: objects whose
    // target is gone are dropped and disconnected (disconnectPage: client and
    // records freed, copies elsewhere included), new targets get new objects
    // at the end. An object dropped while its target is still listed is not
    // disconnected. Returns the number of page objects; 0 (and an empty list,
    // nothing disconnected) when the target list cannot be read.
    int listPages(std::vector<PageSession>& pages);
    int countTargets();
    void closeTarget(const std::string& targetId);
    // Opens a tab; the new target's id, empty on failure.
    std::string newTarget(const std::string& url);
    void activateTarget(const std::string& targetId);
    // Over a port only: false on a pipe.
    bool setProxyViaExtension(int kind, const std::string& host, int port, const std::string& user,
                              const std::string& password);

    // The id of the proxy extension the browser launch loads.
    static constexpr const char* kProxyExtensionId = "lokjfiddnhfnealgbahkifiadhjlloef";

private:
    std::string m_baseUrl;
    std::shared_ptr<PipeConnection> m_pipe;
};

}  // namespace browser
