#pragma once
// What the session layer needs of the connection that carries one page's
// DevTools messages: send a text, tell whether it is open, close it. A page
// talks over a WebSocket of its own (WebSocketClient) or over a session on
// a browser's shared pipe (PipeConnection.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace browser {

class DevToolsLink {
public:
    virtual ~DevToolsLink() = default;

    // Sends one message; false when the link is not open.
    virtual bool sendText(std::string_view data) = 0;
    // The transport stands (a TCP connection, a pipe).
    virtual bool isConnected() const = 0;
    // The link is open for messages.
    virtual bool isUpgraded() const = 0;
    // Closes the link; callers waiting on it are woken.
    virtual void stop() = 0;
    // The sessionKey of the page the link serves.
    virtual std::uint64_t extra() const = 0;
    // The DevTools session id commands without one of their own are sent
    // to; empty for a link that serves a single target.
    virtual std::string sessionId() const { return {}; }
    // Reads the link's messages on the calling thread until `done()` holds,
    // where the link can (a pipe: see PipeTransport::readUntil); false when
    // it did not, and the caller waits for the link's own thread instead.
    virtual bool readUntil(const std::function<bool()>& /*done*/, std::chrono::steady_clock::time_point /*deadline*/) {
        return false;
    }
};

}  // namespace browser
