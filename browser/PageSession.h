#pragma once
// The page object: one per DevTools page target. It holds the target's
// record, its WebSocket client and its sessionKey, and offers the page
// commands. Operations are spread over files by role:
//   PageSession.cpp      target record, connection, handler registration
//   PageEvaluate.cpp     running scripts
//
// Copies share the connection (and the per-page records, through the same
// sessionKey); texts and lists are copied. Destroying a page object neither
// stops nor destroys its client.

#include "browser/SessionStores.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace browser {

// One frame of the page's frame tree.
struct FrameRecord {
    std::string frameRef;  // frame id + separator + session id (empty for the page's own session)
    std::string mimeType;
    std::string name;
    std::string url;
    std::string parent;   // parent frame id + separator; empty for the top frame
    std::string context;  // contextRef of the frame's execution context, when known
};

// What a script evaluated to. Fields not read keep the caller's values.
struct EvalResult {
    std::string description;
    std::string type;
    std::string subtype;
    std::string className;
    std::string stringValue;
    int intValue = 0;
    bool boolValue = false;
    double numberValue = 0.0;
    bool hasException = false;
};

class PageSession {
public:
    PageSession();  // a new, unconnected page object with a fresh sessionKey
    PageSession(const PageSession&) = default;
    PageSession& operator=(const PageSession&) = default;
    ~PageSession();

    // --- target record ---
    void bindWebSocketUrl(const std::string& url);
    std::string targetId() const { return m_targetId; }
    void refreshInfo();
    std::string title();
    std::string url();
    std::string type();
    std::string description();

    // --- connection ---
    bool connect();
    void disconnect();
    void disconnectPage();

    // --- handler registration (false when the page cannot connect) ---
    bool onConsoleMessage(ConsoleHandler handler, std::string userText = {});
    bool onDebuggerPaused(DebuggerPausedHandler handler, std::string userText = {});
    bool onDialogOpening(DialogOpeningHandler handler, std::string userText = {});
    bool onDialogClosed(DialogClosedHandler handler, std::string userText = {});
    bool onDownload(DownloadHandler handler, std::string userText = {});

    std::vector<std::string> childSessionIds() const;
    void pruneFrameRecords(const std::vector<FrameRecord>& frames, bool keep);

    // --- scripts ---
    // Runs `expression` in the page, or in the execution context `context`
    // ("context id+-*/session id"). False when not answered.
    bool evaluate(const std::string& expression, const std::string* context = nullptr, EvalResult* result = nullptr);

    // --- navigation, load completion, frames, geometry and page commands ---
    // (PageNavigation.cpp, PageFrames.cpp, PageCommands.cpp)
    // --- end of navigation, load completion, frames, geometry and page commands ---

    // --- content and element scripts ---
    // (PageContent.cpp, PageElements.cpp)
    // --- end of content and element scripts ---

    // --- fields ---
    const std::string& webSocketUrl() const { return m_webSocketUrl; }
    const std::string& listUrl() const { return m_listUrl; }
    const std::string& hostPort() const { return m_hostPort; }
    int sessionKey() const { return m_sessionKey; }
    ClientRef client() const;
    bool clientCreated() const;
    bool noNavigationPending() const { return m_noNavigationPending; }
    void setNoNavigationPending(bool on) { m_noNavigationPending = on; }
    bool xpathMode() const { return m_xpathMode; }
    void setXpathMode(bool on) { m_xpathMode = on; }
    std::vector<FrameRecord>& frames() { return m_frames; }
    std::vector<std::string>& newDocumentScripts() { return m_newDocumentScripts; }
    std::string& socketHookScript() { return m_socketHookScript; }

    // The client and its connect lock, shared by all copies of a page object.
    struct ClientSlot {
        std::mutex connectMutex;  // one connect at a time; held while the session opens
        std::mutex clientMutex;   // guards `client` alone, so commands can read it meanwhile
        ClientRef client;
    };
    const std::shared_ptr<ClientSlot>& slot() const { return m_slot; }
    void clearTargetId() { m_targetId.clear(); }

private:
    std::string m_webSocketUrl;
    std::shared_ptr<ClientSlot> m_slot;
    std::string m_targetId;
    int m_sessionKey = 0;
    std::string m_listUrl;
    std::string m_title;
    std::string m_url;
    std::string m_type;
    std::string m_description;
    bool m_noNavigationPending = false;
    std::vector<FrameRecord> m_frames;
    std::string m_hostPort;
    bool m_xpathMode = false;
    std::vector<std::string> m_newDocumentScripts;
    std::string m_socketHookScript;
};

// The text between the first `left` and the first `right` after it; empty
// when either is missing.
std::string between(const std::string& text, const std::string& left, const std::string& right);

}  // namespace browser
