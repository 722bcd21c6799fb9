#pragma once
// A WebSocket client connection over plain TCP: connect, upgrade, send text
// frames, receive whole messages. It moves bytes only and knows nothing of
// what they mean.
//
// All clients share one network thread, which reads. A listener, shared by
// every client, receives each completed message (fragmented messages are
// reassembled first) with the client's extra value, and hears when a
// connection ends. Callbacks run on the network thread and must be short.
// Frames are written by the thread that sends them.
//
// The handshake uses a random key per connection and verifies the server's
// accept value; every frame sent gets a fresh random masking key. No Origin
// header is sent. Processes the program starts do not inherit a connection,
// so stop() ends it for the peer too.

#include "browser/DevToolsLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace browser {

struct WebSocketListener {
    // A complete message; opcode 1 text, 2 binary.
    std::function<void(std::uint64_t extra, std::string&& message, int opcode)> onMessage;
    // The connection ended after it had been upgraded (peer close, error or stop).
    std::function<void(std::uint64_t extra)> onClose;
};

class WebSocketClient : public DevToolsLink {
public:
    static std::shared_ptr<WebSocketClient> create(std::shared_ptr<const WebSocketListener> listener);
    ~WebSocketClient() override;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Starts connecting to host:port and upgrading with `path`; returns at once.
    // False when a start cannot even begin (empty host). A running connection
    // is dropped first, so a stopped client can be started again.
    bool start(const std::string& host, unsigned short port, const std::string& path);

    bool isConnected() const override;  // the TCP connection stands
    bool isUpgraded() const override;   // the WebSocket handshake succeeded and the link is open

    // Waits until the link is upgraded, has failed, `timeoutMs` passed or the
    // calling thread's stop is requested (support::currentStopToken()).
    bool waitUpgraded(int timeoutMs) const;

    // Writes one final text frame on the calling thread; false when the link
    // is not open or broke under the write, which ends it. A peer that takes
    // no bytes for 30 s, or a stop request of the calling thread, ends the
    // link too.
    bool sendText(std::string_view data) override;

    // Closes the connection at once; the listener hears onClose if it was open.
    void stop() override;

    void setExtra(std::uint64_t extra);
    std::uint64_t extra() const override;

    // Messages larger than this are refused and end the connection.
    static constexpr std::size_t kMaxMessageBytes = 512u * 1024 * 1024;
    // A read buffer that grew past this for one large message is released
    // once the message is handed on, so a huge page does not stay resident.
    static constexpr std::size_t kKeptReadBufferBytes = 4u * 1024 * 1024;
    // Bytes the read buffer holds on to between messages (for tests).
    std::size_t readBufferCapacity() const;

    struct State;

private:
    explicit WebSocketClient(std::shared_ptr<const WebSocketListener> listener);
    std::shared_ptr<State> m_state;
};

}  // namespace browser
