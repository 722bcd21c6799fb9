#pragma once
// The records that DevTools events keep up to date, per page (keyed by the
// page's sessionKey): execution contexts, frame load states, the handler
// registries and the settings that child sessions receive on attach.
//
// Each store has its own lock and no code holds two at once. Handlers are
// returned as copies so that they run after the lock is released.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace browser {

class DevToolsLink;
using ClientRef = std::shared_ptr<DevToolsLink>;

// The separator of composite texts: "context id+-*/session id".
inline constexpr const char* kRefSeparator = "+-*/";

struct ExecutionContextEntry {
    std::string contextRef;  // context id + separator + session id
    std::string frameRef;    // frame id + separator + session id
    int sessionKey = 0;
};

struct FrameLoadEntry {
    std::string frameId;
    bool stopped = false;
    int sessionKey = 0;
};

// Handler routines of the embedding program; the user text given at
// registration is handed back unchanged as the last argument.
using DialogOpeningHandler =
    std::function<void(std::string& answer, bool hasBrowserHandler, const std::string& message, const std::string& type,
                       const std::string& url, const std::string& defaultPrompt, const std::string& userText)>;
using DialogClosedHandler = std::function<void(bool result, const std::string& userInput, const std::string& userText)>;
using DownloadHandler =
    std::function<void(const std::string& frameId, const std::string& url, const std::string& userText)>;
using ConsoleHandler =
    std::function<void(const std::string& type, const std::string& argType, double number, std::int64_t integer,
                       const std::string& text, bool boolean, const std::string& userText)>;
using DebuggerPausedHandler =
    std::function<void(const std::string& userText, const std::string& recordedText, const std::string& breakpointId,
                       const std::string& callFrameId, const ClientRef& client)>;

// Request interception: the handler answers the request-information document
// (`requestInfo`, JSON text) with the same document, changed as it wishes.
using RequestInterceptedHandler =
    std::function<void(std::string& answer, const std::string& userText, bool requestStage, const std::string& url,
                       const std::string& requestInfo)>;
// File chooser: the handler answers the command's JSON object (its "params").
using FileChooserHandler = std::function<void(std::string& answer, const std::string& userText, bool multiple)>;

// The seven routines for the page's own WebSocket traffic; an empty routine
// is not called.
struct WebSocketRoutines {
    std::function<void(const std::string& requestId, const std::string& userText)> closed;
    std::function<void(const std::string& requestId, const std::string& userText, const std::string& url)> created;
    std::function<void(const std::string& requestId, const std::string& userText, const std::string& errorMessage)>
        frameError;
    using FrameRoutine = std::function<void(const std::string& requestId, const std::string& userText, int opcode,
                                            bool mask, const std::string& payload)>;
    FrameRoutine frameReceived;
    FrameRoutine frameSent;
    // The response or request object as JSON text.
    std::function<void(const std::string& requestId, const std::string& userText, const std::string& json)>
        handshakeResponseReceived;
    std::function<void(const std::string& requestId, const std::string& userText, const std::string& json)>
        willSendHandshakeRequest;
    bool empty() const {
        return !closed && !created && !frameError && !frameReceived && !frameSent && !handshakeResponseReceived &&
               !willSendHandshakeRequest;
    }
};

template <class Routine>
struct HandlerEntry {
    Routine routine;
    std::string userText;
    int sessionKey = 0;
};

// One registry of handlers of one kind: at most one entry per page, a new
// registration replaces it.
template <class Routine>
class HandlerRegistry {
public:
    void set(int sessionKey, Routine routine, std::string userText) {
        std::lock_guard lock(m_mutex);
        for (auto& e : m_entries)
            if (e.sessionKey == sessionKey) {
                e.routine = std::move(routine);
                e.userText = std::move(userText);
                return;
            }
        m_entries.push_back({std::move(routine), std::move(userText), sessionKey});
    }
    std::optional<HandlerEntry<Routine>> find(int sessionKey) const {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries)
            if (e.sessionKey == sessionKey) return e;
        return std::nullopt;
    }
    // Adds an entry even when the page has one; find() keeps answering the first.
    void append(int sessionKey, Routine routine, std::string userText) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({std::move(routine), std::move(userText), sessionKey});
    }
    void removePage(int sessionKey) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const auto& e) { return e.sessionKey == sessionKey; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HandlerEntry<Routine>> m_entries;
};

struct BreakpointEntry {
    std::string breakpointId;
    std::string recordedText;  // the caller's note, handed to the paused handler
    int sessionKey = 0;
    std::string url;  // where it was set
    int lineNumber = 0;
    int columnNumber = 0;
};

// A setting the page made, replayed into every child session that attaches
// later. Kinds: 1 script on new documents, 2 request interception, 3 CPU
// throttling, 4 touch emulation, 5 geolocation, 6 user agent, 7 device
// metrics, 8 device orientation, 9 touch events for the mouse.
struct PageSetting {
    int kind = 0;
    std::string method;      // the command that makes the setting
    std::string paramsJson;  // its "params" object as JSON text (program encoding)
    // Kind 1 only: the script's source, the child session and target a replay
    // was made for (empty for the page's own record), the script identifier.
    std::string source, childSessionId, childTargetId, identifier;
    // Kind 7: which operation made the setting (a name kept with the record).
    std::string tag;
    int sessionKey = 0;
    // Kind 1: the sequence number that ties the record (and the records its
    // replays made) to the script's handle.
    int sequence = 0;
    // Kind 2: the pattern the record stands for.
    std::string urlPattern, resourceType;
    bool requestStage = false;
};

// One entry of the process-wide interception pattern list.
struct InterceptionPattern {
    std::string urlPattern;
    std::string resourceType;
    bool requestStage = false;  // true: paused before the request is sent; false: once response headers arrived
    int sessionKey = 0;
    bool operator==(const InterceptionPattern&) const = default;
};

class SessionStores {
public:
    // Execution contexts: one entry per (page, frame id).
    void putContext(ExecutionContextEntry entry);
    std::vector<ExecutionContextEntry> contexts(int sessionKey) const;
    // The context of a frame text ("frame id+-*/session id"); empty when unknown.
    std::string contextOfFrame(int sessionKey, const std::string& frameRef) const;

    // Frame load states.
    void frameStarted(int sessionKey, const std::string& frameId);
    // Marks a loading frame stopped; false when no loading entry exists yet.
    bool frameStopped(int sessionKey, const std::string& frameId);
    std::vector<FrameLoadEntry> frameStates(int sessionKey) const;
    // How many times a frame of the page has stopped loading so far: a waiter
    // asks again whether the page has loaded when this changes, instead of
    // asking the browser at a fixed pace.
    unsigned loadProgress(int sessionKey) const;

    // Whether the page's renderer has crashed (and not been loaded again).
    void setCrashed(int sessionKey, bool crashed);
    bool crashed(int sessionKey) const;

    // Removes the page's frame records; with `keepFrameIds`, only those whose
    // frame id is not in the list.
    void pruneFrames(int sessionKey, const std::vector<std::string>* keepFrameIds);
    // Removes the records of one child target (its frame id is its target id).
    void removeTarget(int sessionKey, const std::string& targetId);

    // Breakpoints of the page.
    void addBreakpoint(BreakpointEntry entry);
    void removeBreakpoint(int sessionKey, const std::string& breakpointId);
    std::optional<BreakpointEntry> findBreakpoint(int sessionKey, const std::string& breakpointId) const;

    // Page settings. `replaceKind` replaces the page's earlier record of that kind.
    void recordSetting(PageSetting setting, bool replaceKind);
    std::vector<PageSetting> settings(int sessionKey) const;
    void removeSettingsWhere(const std::function<bool(const PageSetting&)>& match);
    // Removes the matching records and answers them.
    std::vector<PageSetting> takeSettingsWhere(const std::function<bool(const PageSetting&)>& match);
    // Changes every record in place under the settings lock.
    void updateSettings(const std::function<void(PageSetting&)>& change);
    // The next script sequence number (1, 2, ...), taken under the settings lock.
    int nextScriptSequence();

    // The interception pattern list (every page's entries, in order).
    // addPattern answers false when the page already has an equal entry.
    bool addPattern(const InterceptionPattern& pattern, std::vector<InterceptionPattern>* listAfter);
    // Removes the page's entries that match (all of them when `match` is
    // empty) and answers the list that remains.
    std::vector<InterceptionPattern> removePatterns(int sessionKey,
                                                    const std::function<bool(const InterceptionPattern&)>& match);
    std::vector<InterceptionPattern> patterns() const;

    HandlerRegistry<DialogOpeningHandler> dialogOpening;
    HandlerRegistry<DialogClosedHandler> dialogClosed;
    HandlerRegistry<DownloadHandler> download;
    HandlerRegistry<ConsoleHandler> console;
    HandlerRegistry<DebuggerPausedHandler> debuggerPaused;
    HandlerRegistry<FileChooserHandler> fileChooser;
    HandlerRegistry<RequestInterceptedHandler> requestIntercepted;  // appended; the page's first entry is used
    HandlerRegistry<WebSocketRoutines> webSocketEvents;

    // Forgets everything keyed by the page.
    void removePage(int sessionKey);

private:
    mutable std::mutex m_contextMutex;
    std::vector<ExecutionContextEntry> m_contexts;
    mutable std::mutex m_frameMutex;
    std::vector<FrameLoadEntry> m_frames;
    std::vector<int> m_crashed;              // sessionKeys; under m_frameMutex
    std::map<int, unsigned> m_loadProgress;  // under m_frameMutex
    mutable std::mutex m_breakpointMutex;
    std::vector<BreakpointEntry> m_breakpoints;
    mutable std::mutex m_settingsMutex;
    std::vector<PageSetting> m_settings;
    int m_scriptSequence = 0;
    mutable std::mutex m_patternMutex;
    std::vector<InterceptionPattern> m_patterns;
};

// The text before the separator of a composite text (all of it when none).
std::string refHead(const std::string& ref);
// The text after the first separator (empty when none).
std::string refTail(const std::string& ref);

}  // namespace browser
