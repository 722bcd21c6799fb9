#pragma once
// A scripted DevTools WebSocket server for faults real Chromium will not show
// on demand: a close frame in the middle of a command, a message split over
// frames, malformed or late replies, floods of events.
//
// Every command is answered with an empty result unless a handler was set for
// its method. Handlers run on the server's one network thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct FakeCommand {
    std::uint64_t id = 0;
    std::string method;
    std::string sessionId;
    std::string text;
};

class FakeConnection {
public:
    virtual ~FakeConnection() = default;
    virtual void send(std::string text) = 0;
    // The message in `pieces` frames (a first text frame and continuations).
    virtual void sendFragmented(std::string text, int pieces) = 0;
    virtual void sendLater(std::string text, int delayMs) = 0;
    // {"id":N,"result":RESULT} for the command.
    void reply(const FakeCommand& command, const std::string& resultJson = "{}") {
        send("{\"id\":" + std::to_string(command.id) + ",\"result\":" + resultJson + "}");
    }
    // Sends a close frame and drops the connection.
    virtual void close() = 0;
};

class FakeDevTools {
public:
    using Handler = std::function<void(FakeConnection&, const FakeCommand&)>;

    FakeDevTools();
    ~FakeDevTools();
    FakeDevTools(const FakeDevTools&) = delete;
    FakeDevTools& operator=(const FakeDevTools&) = delete;

    int port() const;
    std::string webSocketUrl(const std::string& targetId = "FAKE1") const;

    FakeDevTools& on(const std::string& method, Handler handler);

    // Runs `action` on the network thread with the newest connection; false
    // when there is none.
    bool withConnection(std::function<void(FakeConnection&)> action);

    std::vector<FakeCommand> commands() const;
    std::vector<std::string> methods() const;
    int connectionCount() const;
    // Connections that ended (the peer closed, or close() was sent).
    int closedConnectionCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testing_support
