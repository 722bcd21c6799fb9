#include "browser/WebSocketLink.h"

#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/PendingReplies.h"
#include "browser/PipeConnection.h"
#include "browser/WebSocketClient.h"
#include "browser/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace browser {
namespace {

struct ClientRecord {
    ClientRef client;
    bool stopped = false;
    std::chrono::steady_clock::time_point stopTime;
};

struct ReceiveSlot {
    std::weak_ptr<WebSocketClient> client;
};

struct Link {
    std::mutex initMutex;  // layer readiness and the client registry
    bool ready = false;
    std::vector<ClientRecord> clients;

    std::mutex registryMutex;  // the settings read by the session
    LayerSettings settings;

    // A page whose slot is gone has been disconnected: its late messages are dropped.
    std::mutex bufferMutex;
    std::map<int, ReceiveSlot> receivers;

    std::shared_ptr<const WebSocketListener> listener;
};

std::atomic<int> g_lateDestroyMs{80000};

Link& link() {
    static Link* state = new Link;  // lives as long as the process
    return *state;
}

void onMessage(std::uint64_t extra, std::string&& message, int /*opcode*/) {
    const int key = static_cast<int>(extra);
    ClientRef client;
    {
        std::lock_guard lock(link().bufferMutex);
        auto it = link().receivers.find(key);
        if (it == link().receivers.end()) return;
        client = it->second.client.lock();
    }
    if (!message.empty()) queueIncoming(std::move(message), key, client);
}

void onClose(std::uint64_t extra) {
    // Callers waiting on this connection would otherwise sit out their whole wait.
    PendingReplies::instance().connectionClosed(static_cast<int>(extra));
}

struct Address {
    std::string host;
    unsigned short port = 0;
    std::string path;
};

// ws://host[:port]/path or wss://…; the link itself is always unencrypted.
Address splitWebSocketUrl(const std::string& url) {
    Address a;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        rest = url.substr(6);
        a.port = 443;
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
        a.port = 80;
    } else {
        return {};
    }
    const auto slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    a.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = hostPort.substr(colon + 1);
        long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || value > 65535) return {};
            value = value * 10 + (c - '0');
        }
        if (port.empty() || value > 65535) return {};
        a.port = static_cast<unsigned short>(value);
    }
    if (a.host.empty()) return {};
    return a;
}

}  // namespace

void initialiseLayer(bool skipDebuggerDomain, bool skipDebuggerGiven, int pollIntervalMs, int pollCount) {
    std::lock_guard lock(link().initMutex);
    if (link().ready) return;
    link().ready = true;
    {
        std::lock_guard settingsLock(link().registryMutex);
        link().settings.pollIntervalMs = pollIntervalMs > 0 ? pollIntervalMs : 50;
        link().settings.pollCount = pollCount > 0 ? pollCount : 200;
        if (skipDebuggerGiven) link().settings.skipDebuggerDomain = skipDebuggerDomain;
    }
    workerPool().start(5, 500);
    auto listener = std::make_shared<WebSocketListener>();
    listener->onMessage = onMessage;
    listener->onClose = onClose;
    link().listener = std::move(listener);
}

bool layerReady() {
    std::lock_guard lock(link().initMutex);
    return link().ready;
}

LayerSettings layerSettings() {
    std::lock_guard lock(link().registryMutex);
    return link().settings;
}

int replyWaitMs() {
    const LayerSettings s = layerSettings();
    return s.pollCount * s.pollIntervalMs;
}

namespace {

// A page on a browser's pipe: a flattened session of that connection. A
// session that ended is replaced by a fresh one.
bool connectOverPipe(PageSession& page) {
    const auto& slot = page.slot();
    std::lock_guard connectLock(slot->connectMutex);
    if (const ClientRef current = page.client(); current && current->isUpgraded()) return true;
    ClientRef client = page.pipe()->attach(page.targetId(), page.sessionKey());
    if (!client) return false;
    {
        std::lock_guard lock(slot->clientMutex);
        slot->client = client;
    }
    if (!openSession(page)) {
        client->stop();
        return false;
    }
    return true;
}

}  // namespace

bool connect(PageSession& page) {
    if (!layerReady()) initialiseLayer(false, false, 0, 0);  // a library user may skip it
    if (page.pipe()) return connectOverPipe(page);
    const auto& slot = page.slot();
    std::lock_guard connectLock(slot->connectMutex);
    if (!slot->client) {
        auto client = WebSocketClient::create(link().listener);
        {
            std::lock_guard lock(link().initMutex);
            link().clients.push_back({client, false, {}});
        }
        {
            std::lock_guard lock(link().bufferMutex);
            link().receivers[page.sessionKey()] = {client};
        }
        std::lock_guard clientLock(slot->clientMutex);
        slot->client = std::move(client);
    }
    const auto client = std::static_pointer_cast<WebSocketClient>(page.client());
    if (client->isUpgraded()) return true;
    client->setExtra(static_cast<std::uint64_t>(page.sessionKey()));
    const Address address = splitWebSocketUrl(page.webSocketUrl());
    if (!client->start(address.host, address.port, address.path)) return false;
    if (!client->waitUpgraded(10000)) {
        client->stop();
        return false;
    }
    // A link whose opening sequence did not finish is no session: domains may
    // be off, so contexts and frame events would never come, and "upgraded"
    // would make every later connect skip the sequence. The link is closed
    // rather than the sequence rerun on it: the browser then drops whatever
    // part of the sequence it did carry out (and releases children it holds
    // for the debugger), a step it never answered leaves no doubt behind, and
    // the next connect opens a fresh link that reports every context again.
    if (!openSession(page)) {
        client->stop();
        return false;
    }
    return true;
}

bool sendText(const ClientRef& client, std::string_view bytes) { return client && client->sendText(bytes); }

void disconnect(PageSession& page) {
    if (ClientRef client = page.client()) client->stop();
}

void disconnectPage(PageSession& page) {
    if (!layerReady()) return;
    page.clearTargetId();
    ClientRef client;
    {
        std::lock_guard connectLock(page.slot()->connectMutex);
        std::lock_guard clientLock(page.slot()->clientMutex);
        client = std::move(page.slot()->client);  // a reconnect gets a new client
    }
    std::vector<ClientRecord> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(link().initMutex);
        auto& clients = link().clients;
        for (auto it = clients.end(); it != clients.begin();) {
            --it;
            if (client && it->client == client) {
                it->stopped = true;
                it->stopTime = now;
            } else if (it->stopped && now - it->stopTime > std::chrono::milliseconds(lateDestroyMs())) {
                expired.push_back(std::move(*it));
                it = clients.erase(it);
            }
        }
    }
    // Stopping and destroying call back into the session: not under the lock.
    if (client) client->stop();
    expired.clear();
    sessionStores().removePage(page.sessionKey());
    std::lock_guard lock(link().bufferMutex);
    link().receivers.erase(page.sessionKey());
}

int lateDestroyMs() { return g_lateDestroyMs.load(); }
void setLateDestroyMs(int ms) { g_lateDestroyMs = ms; }

std::size_t liveClientCount() {
    std::lock_guard lock(link().initMutex);
    return link().clients.size();
}

}  // namespace browser
