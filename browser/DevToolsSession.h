#pragma once
// The DevTools message layer: numbering and sending commands, waiting for
// replies, classifying incoming messages and dispatching them on the worker
// pool, the opening sequence of a new connection and the set-up of child
// sessions (out-of-process frames and workers).
//
// Commands and replies are texts in the program's encoding (GBK); on the wire
// commands are pure ASCII with "\u" escapes. Incoming messages are handed to
// callers as they arrived; the JSON layer decodes them when they are parsed.

#include "browser/SessionStores.h"

#include <string>
#include <string_view>
#include <vector>

namespace browser {

class PageSession;
class WorkerPool;
struct FrameRecord;

// What a command's send came to.
enum SendResult : int {
    SendFailed = 0,  // not sent (no open link, or the command text is not a JSON object)
    NoReply = 1,     // no reply in time, the link closed, or the caller's stop was requested
    Replied = 2,     // the reply text is set
};

// Sends `command` (a JSON object text) with a new id and waits for its reply.
int sendCommand(const std::string& command, std::string& reply, const ClientRef& client);
// Sends `command` with a new id and does not wait.
bool postCommand(const std::string& command, const ClientRef& client);

// Hands one complete incoming message of page `sessionKey` to the worker pool.
void queueIncoming(std::string bytes, int sessionKey, const ClientRef& client);

// Classifies and handles one message on the calling thread (what a pool
// worker does with a queued message).
void processIncoming(std::string bytes, int sessionKey, const ClientRef& client);

// How many 50 ms rounds a frame's stop event waits for its start event (60).
void setFrameStopRetries(int rounds);

// Message kinds of the classification.
enum class MessageKind { Drop = -1, Event = 0, Reply = 1, Error = 2 };
MessageKind classifyMessage(std::string_view bytes);

// The opening sequence of a new connection; true when its last step was answered.
bool openSession(PageSession& page);

// The distinct child-session ids the page's execution contexts name.
std::vector<std::string> childSessionIds(const PageSession& page);

// Removes the page's frame records; with `keep`, only those whose frame is
// not in `frames`.
void pruneFrameRecords(PageSession& page, const std::vector<FrameRecord>& frames, bool keep);

// UTF-8 JSON text to pure ASCII: every UTF-16 unit from 0x80 up as "\uxxxx".
std::string encodeWire(std::string_view utf8);

// A command text: {"method":M[,"params":P][,"sessionId":S]}.
std::string makeCommand(std::string_view method, std::string_view paramsJson = {}, std::string_view sessionId = {});

SessionStores& sessionStores();
WorkerPool& workerPool();

}  // namespace browser
