#pragma once
// One DevTools connection over a browser's pipe (--remote-debugging-pipe),
// carrying the browser's own commands and a flattened session for every
// page that is connected. No port is opened for it.
//
// Incoming messages are routed by their "sessionId": a page's own session
// goes to that page with the member taken off, so the page sees what a
// WebSocket of its own would carry; a child session (an out-of-process frame
// or a worker the page attached) goes to its page as it is; messages without
// one are the browser's. A session ends (as a closed WebSocket would) when
// its target is detached or destroyed, when stop() is called on its link,
// and when the pipe closes.

#include "browser/SessionStores.h"

#include <memory>
#include <string>
#include <string_view>

namespace browser {

class PipeConnection : public std::enable_shared_from_this<PipeConnection> {
public:
    // Takes over the descriptors of a browser's pipe: it writes `writeFd`
    // (the browser's descriptor 3) and reads `readFd` (its descriptor 4).
    // Null when it cannot be set up (both descriptors are closed then).
    static std::shared_ptr<PipeConnection> open(int readFd, int writeFd);
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // A browser-level command; a SendResult (DevToolsSession.h), with the
    // reply's text in `reply`.
    int command(std::string_view method, std::string_view paramsJson, std::string& reply);
    // The link on which browser-level commands go.
    ClientRef browserLink() const;
    // Attaches a flattened session to the target for the page `sessionKey`;
    // null when the browser refuses or does not answer.
    ClientRef attach(const std::string& targetId, int sessionKey);
    // True while the pipe is open.
    bool isOpen() const;
    // Closes the pipe; every session ends.
    void close();

    struct State;

private:
    PipeConnection();
    std::shared_ptr<State> m_state;
};

}  // namespace browser
