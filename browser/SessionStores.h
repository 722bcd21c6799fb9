#pragma once
// The records that DevTools events keep up to date, per page (keyed by the
// page's sessionKey): execution contexts, frame load states, the handler
// registries and the settings that child sessions receive on attach.
//
// Each store has its own lock and no code holds two at once. Handlers are
// returned as copies so that they run after the lock is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace browser {

class WebSocketClient;
using ClientRef = std::shared_ptr<WebSocketClient>;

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
    std::function<void(std::string& answer, bool hasBrowserHandler, const std::string& message,
                       const std::string& type, const std::string& url, const std::string& defaultPrompt,
                       const std::string& userText)>;
using DialogClosedHandler = std::function<void(bool result, const std::string& userInput, const std::string& userText)>;
using DownloadHandler = std::function<void(const std::string& frameId, const std::string& url, const std::string& userText)>;
using ConsoleHandler =
    std::function<void(const std::string& type, const std::string& argType, double number, std::int64_t integer,
                       const std::string& text, bool boolean, const std::string& userText)>;
using DebuggerPausedHandler =
    std::function<void(const std::string& userText, const std::string& recordedText, const std::string& breakpointId,
                       const std::string& callFrameId, const ClientRef& client)>;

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
    std::string url;           // where it was set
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

    HandlerRegistry<DialogOpeningHandler> dialogOpening;
    HandlerRegistry<DialogClosedHandler> dialogClosed;
    HandlerRegistry<DownloadHandler> download;
    HandlerRegistry<ConsoleHandler> console;
    HandlerRegistry<DebuggerPausedHandler> debuggerPaused;

    // Forgets everything keyed by the page.
    void removePage(int sessionKey);

private:
    mutable std::mutex m_contextMutex;
    std::vector<ExecutionContextEntry> m_contexts;
    mutable std::mutex m_frameMutex;
    std::vector<FrameLoadEntry> m_frames;
    mutable std::mutex m_breakpointMutex;
    std::vector<BreakpointEntry> m_breakpoints;
    mutable std::mutex m_settingsMutex;
    std::vector<PageSetting> m_settings;
};

// The text before the separator of a composite text (all of it when none).
std::string refHead(const std::string& ref);
// The text after the first separator (empty when none).
std::string refTail(const std::string& ref);

}  // namespace browser
