#pragma once
// The page object: one per DevTools page target. It holds the target's
// record, its link (a WebSocket client of its own, or a session on the
// browser's pipe) and its sessionKey, and offers the page commands. Operations are spread over files by role:
//   PageSession.cpp      target record, connection, handler registration
//   PageEvaluate.cpp     running scripts
//   PageNavigation.cpp   stopping, navigating, reloading, load completion, scrolling
//   PageFrames.cpp       frame trees, iframe targets, resources, element geometry
//   PageCommands.cpp     breakpoints, emulation and overrides, dialogs, downloads,
//                        screenshots, site data
//   PageContent.cpp      HTML, text, resources, file inputs, element pictures, load marker
//   PageElements.cpp     reading and changing elements by selector
//   PageInput.cpp        keys, typed text, mouse and touch
//   PageCookies.cpp      cookies, network and cache switches, extra headers
//   PageStorage.cpp      DOM storage
//   PageInterception.cpp request interception patterns, file chooser,
//                        handlers for paused requests and WebSocket events
//                        (the events themselves: EventHandlers.cpp)
//   PageNewDocumentScripts.cpp  scripts run in every new document
//   PageSocketHook.cpp   the hook over the page's own WebSockets
//
// Copies share the connection (and the per-page records, through the same
// sessionKey); texts and lists are copied. Destroying a page object neither
// stops nor destroys its client.

#include "browser/PageCommandTypes.h"
#include "browser/PageRecords.h"
#include "browser/SessionStores.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace browser {

class PipeConnection;

// One frame of the page's frame tree.
struct FrameRecord {
    std::string frameRef;  // frame id + separator + session id (empty for the page's own session)
    std::string mimeType;
    std::string name;
    std::string url;
    std::string parent;   // parent frame id + separator; empty for the top frame
    std::string context;  // contextRef of the frame's execution context, when known
};

// The document a page shows and how the server answered it.
struct DocumentState {
    bool answered = false;  // the page answered the question at all
    std::string url;        // the document's address ("chrome-error://chromewebdata/" for a network error)
    int httpStatus = 0;     // the document's HTTP status; 0 when none is known (an error page, a local file)
    std::string readyState;
    std::string errorCode;  // for a network error: the error's name as the page shows it ("ERR_CONNECTION_REFUSED")

    bool isErrorPage() const { return url.rfind("chrome-error://", 0) == 0; }
};

// What a script evaluated to. Fields not read keep the caller's values.
struct EvalResult {
    // In: a string value comes back as UTF-8 (every character kept) rather
    // than as GBK.
    bool utf8Text = false;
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
    // A target of the browser on `pipe`: the page connects a session there.
    void bindPipeTarget(std::shared_ptr<PipeConnection> pipe, const std::string& targetId);
    // The pipe of a page bound with bindPipeTarget; null for a WebSocket page.
    const std::shared_ptr<PipeConnection>& pipe() const { return m_pipe; }
    // The target the page was bound to (kept when disconnectPage empties targetId()).
    std::string boundTargetId() const;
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

    // Navigation and load completion. navigate and reload mark the current
    // document first, so isLoadComplete can tell it from the next one.
    bool stopLoading();
    bool navigate(const std::string& url, const std::string& referrer = {});
    bool reload();
    // True once the new document and every frame of the page have loaded.
    bool isLoadComplete();
    // Changes each time one of the page's frames stops loading, as the
    // browser reports it: the moment to ask isLoadComplete again. Answered
    // from what the session has heard, without asking the browser.
    unsigned loadProgress() const;
    // The document now shown, as the page itself tells it.
    DocumentState documentState();
    // The address of the page's current navigation entry: where the last
    // navigation went, even when it failed and an error page shows instead
    // (empty when not answered).
    std::string navigationEntryUrl();
    // True once the page's renderer has crashed (the target stays listed but
    // answers nothing until it is loaded again).
    bool hasCrashed() const;
    // True when every frame of the list has an execution context whose
    // document is complete; false for an empty list.
    bool allFramesComplete(std::vector<FrameRecord>& frames);
    // Scrolls the window, or the index-th element the selector picks.
    bool scrollBy(int x, int y, const std::string& selector = {}, int index = 0, const std::string* context = nullptr);
    bool scrollTo(int x, int y, const std::string& selector = {}, int index = 0, const std::string* context = nullptr);

    // Frames. Frame texts are "frame id+-*/session id".
    FrameRecord mainFrame();
    // The frame tree (with out-of-process frames) with contexts, also kept
    // in frames(); the number of frames.
    int refreshFrames(std::vector<FrameRecord>& frames);
    void attachContexts(std::vector<FrameRecord>& frames);
    bool frameTree(std::vector<FrameRecord>& frames);
    // Appends the frames of an out-of-process iframe's own session.
    int childFrameTree(const FrameRecord& iframe, std::vector<FrameRecord>& frames);
    // Appends the iframe targets below this page (as frame records whose
    // mimeType is "iframe" and name the target's title).
    int iframeTargets(std::vector<FrameRecord>& targets);
    // The resources of every frame of the session that `frameRef` names
    // (the page's own session when it has no session part).
    int resourceTree(std::vector<ResourceRecord>& resources, const std::string& frameRef = {});

    // Element geometry: "x,y" and "width,height" in the element's frame;
    // empty when the element or its context is not there.
    std::string elementPosition(const std::string& selector, int index = 0, const std::string* context = nullptr);
    std::string elementSize(const std::string& selector, int index = 0, const std::string* context = nullptr);
    // "x,y" of an element of the frame `frameRef` in the top document's
    // viewport (the top frame when `frameRef` is empty).
    std::string elementPagePosition(const std::string& selector, int index = 0, const std::string& frameRef = {});

    // Breakpoints. setBreakpointByUrl answers the breakpoint id (empty when
    // none), recorded with `note` for the paused handler.
    std::string setBreakpointByUrl(const std::string& url, UrlMatch match, int lineNumber, int columnNumber = 0,
                                   const std::string& condition = {}, const std::string& note = {});
    bool removeBreakpoint(const std::string& breakpointId);
    bool activateBreakpoints();
    bool deactivateBreakpoints();

    // Emulation and overrides, sent to the page and its child sessions and
    // remembered for child sessions attached later; true when the page's own
    // session answered.
    bool setUserAgent(const std::string& userAgent, const std::string& acceptLanguage = {},
                      const std::string& platform = {});
    bool setScreenAndPageSize(int width, int height, double deviceScaleFactor, bool mobile, int screenWidth,
                              int screenHeight);
    bool setPageSize(int width, int height, double deviceScaleFactor, bool mobile);
    bool setDeviceMetrics(const DeviceMetrics& metrics);
    bool setEmitTouchEventsForMouse(bool enabled, const std::string& configuration = "mobile");
    bool clearDeviceMetrics();
    bool clearDeviceOrientation();
    bool setDeviceOrientation(double alpha, double beta, double gamma);
    bool setCpuThrottlingRate(double rate);
    bool setTouchEmulation(bool enabled, int maxTouchPoints = 1);
    bool setGeolocation(double latitude, double longitude, double accuracy = 1);
    bool clearGeolocation();
    bool closeBrowser();

    // Dialogs and downloads (all sessions).
    bool handleDialog(bool accept, const std::string& promptText = {});
    bool setDownloadBehavior(DownloadKind kind, const std::string& downloadPath = {});

    // Base64 image data of the page (PNG, or JPEG when asked); empty on failure.
    std::string captureScreenshot(const ScreenshotClip* clip = nullptr, bool jpeg = false, int quality = 0);
    // Clears the storage of an origin (of the top frame's when `origin` is
    // empty, unless `emptyOrigin`); true when the page was reachable.
    bool clearSiteData(bool cookies = true, const std::string& origin = {}, bool emptyOrigin = false);

    // --- end of navigation, load completion, frames, geometry and page commands ---

    // --- content and element scripts ---
    // (PageContent.cpp, PageElements.cpp)
    // Pictures come back as their bytes in a std::string; failures are empty.

    // The whole document's HTML (the html element's outerHTML) and its text,
    // whatever the selector mode; empty when the page cannot be read.
    std::string getHtml(const std::string* context = nullptr);
    // The document's HTML in UTF-8, every character kept.
    std::string getHtmlUtf8(const std::string* context = nullptr);
    std::string getText(const std::string* context = nullptr);
    // A resource of the frame `frameRef` ("frame id+-*/session id") as the
    // page holds it; `base64Encoded` (when given) tells whether the text is
    // base64. Empty when not answered.
    std::string getResourceContent(const std::string& frameRef, const std::string& url, bool* base64Encoded = nullptr);
    // Selectors are CSS selectors (true) or XPath expressions (false) from now on.
    void useCssSelectors(bool css);
    // 0 while the page has no client, 2 while its client is connected, 1 otherwise.
    int connectionState() const;
    // Puts the files into the file input that the DOM search `query` (text,
    // CSS selector or XPath) finds as its `index`-th result.
    bool setFileInputFiles(const std::vector<std::string>& files, const std::string& query, int index = 0,
                           const std::string* context = nullptr);

    enum class ImageFormat { Png = 0, Jpeg = 1 };
    enum class ImageSource { Src, Background };  // the element's src, or its style's background image
    // The picture of a canvas, encoded as asked.
    std::string getCanvasImage(ImageFormat format, const std::string& selector, int index = 0,
                               const std::string* context = nullptr);
    // The picture an element shows: from a data URL, or else the resource the
    // page loaded from that address (the frame list is refreshed first when
    // `refreshFrameList` is set).
    std::string getElementImage(ImageSource source, const std::string& selector, int index = 0,
                                const std::string* context = nullptr, bool refreshFrameList = false);

    // A second load marker: set in the context of every frame of `frames`
    // (or, without `perFrame`, once in the main context); true when each was set.
    bool setLoadMarker(const std::vector<FrameRecord>& frames, bool perFrame);
    // True when every frame of the page has a context whose document is
    // complete and no longer carries that marker; false for no frames.
    bool isFreshLoadComplete();

    // Element scripts on the `index`-th element the selector picks (CSS or
    // XPath by the selector mode). Writers and actions answer whether the
    // script ran without an exception; readers answer empty text, false or
    // 0 when it did not.
    bool setElementValue(const std::string& value, const std::string& selector, int index = 0,
                         const std::string* context = nullptr);
    bool setElementInnerText(const std::string& text, const std::string& selector, int index = 0,
                             const std::string* context = nullptr);
    bool setElementAttribute(const std::string& value, const std::string& name, const std::string& selector,
                             int index = 0, const std::string* context = nullptr);
    bool setElementInnerHtml(const std::string& html, const std::string& selector, int index = 0,
                             const std::string* context = nullptr);
    std::string getElementOuterText(const std::string& selector, int index = 0, const std::string* context = nullptr);
    std::string getElementOuterHtml(const std::string& selector, int index = 0, const std::string* context = nullptr);
    std::string getElementValue(const std::string& selector, int index = 0, const std::string* context = nullptr);
    std::string getElementInnerText(const std::string& selector, int index = 0, const std::string* context = nullptr);
    std::string getElementAttribute(const std::string& name, const std::string& selector, int index = 0,
                                    const std::string* context = nullptr);
    std::string getElementInnerHtml(const std::string& selector, int index = 0, const std::string* context = nullptr);
    // Focuses the element (true) or takes the focus from it (false).
    bool focusElement(bool focus, const std::string& selector, int index = 0, const std::string* context = nullptr);
    // Dispatches a new bubbling event of that name to the element.
    bool dispatchElementEvent(const std::string& eventName, const std::string& selector, int index = 0,
                              const std::string* context = nullptr);
    bool clickElement(const std::string& selector, int index = 0, const std::string* context = nullptr);
    bool setElementChecked(bool checked, const std::string& selector, int index = 0,
                           const std::string* context = nullptr);
    bool selectOption(int optionIndex, const std::string& selector, int index = 0,
                      const std::string* context = nullptr);
    bool isElementChecked(const std::string& selector, int index = 0, const std::string* context = nullptr);
    // The select element's selectedIndex; -1 when the script failed.
    int getSelectedIndex(const std::string& selector, int index = 0, const std::string* context = nullptr);
    bool removeElementAttribute(const std::string& name, const std::string& selector, int index = 0,
                                const std::string* context = nullptr);
    // True when the selector picks more than `index` elements.
    bool elementExists(const std::string& selector, int index = 0, const std::string* context = nullptr);
    // How many elements the selector picks; -1 when the script failed.
    int elementCount(const std::string& selector, const std::string* context = nullptr);
    // --- end of content and element scripts ---

    // --- input: keys, mouse and touch ---
    // (PageInput.cpp) Input events are posted without waiting for a reply.
    // A key row is "char code,key name,printable,shift,virtual key code",
    // e.g. "13,Enter,1,0,13" (see keyRowFor).
    bool dispatchKeyEvent(const std::string& type, int modifiers, int windowsVirtualKeyCode);
    // False without sending when the row is not valid.
    bool keyDown(const std::string& keyRow, int modifiers = 0);
    bool keyUp(const std::string& keyRow, int modifiers = 0);
    // A printable key sends its text as a char event (between key down and
    // up with `fullPress`); Shift (8) is added for shifted characters when no
    // modifiers are given.
    bool pressKey(const std::string& keyRow, int modifiers = 0, bool fullPress = true);
    // Presses the key of each character (GBK text), pausing a random
    // minDelayMs..maxDelayMs (default 60..90) after each; false for an empty
    // text and at the first character without a key (the ones before it are sent).
    bool typeKeys(const std::string& text, int minDelayMs = 0, int maxDelayMs = 0, bool fullPress = true);
    // One char event per character.
    bool typeChars(const std::string& text);
    bool insertText(const std::string& text);
    // Members that are 0 (or an empty button) are left out.
    bool dispatchMouseEvent(const std::string& type, int x, int y, int modifiers = 0, const std::string& button = {},
                            int clickCount = 0, int deltaX = 0, int deltaY = 0);
    bool mousePressed(int x, int y, int button = LeftButton);
    bool mouseReleased(int x, int y, int button = LeftButton);
    bool mouseWheel(int x, int y, int deltaX, int deltaY);
    bool mouseMoved(int x, int y);
    // Press, 100 ms, release.
    bool mouseClick(int x, int y, int button = LeftButton);
    // "touchEnd" and "touchCancel" send no points.
    bool dispatchTouchEvent(const std::vector<TouchPoint>& points, const std::string& type,
                            std::optional<int> modifiers = {}, std::optional<double> timestamp = {});
    bool touchStart(int x, int y);
    bool touchMove(int x, int y);
    bool touchEnd();
    // Start, 100 ms, end.
    bool tap(int x, int y);
    // One finger from (x, y) by (dx, dy), one move per `stepLength` along
    // the longer axis.
    bool swipe(int x, int y, int dx, int dy, int stepLength);
    // --- end of input ---

    // --- cookies, network switches and storage ---
    // (PageCookies.cpp, PageStorage.cpp)
    bool clearCookies();
    // The cookies for `url` (all of them when empty); the count, -1 when not answered.
    int getCookies(const std::string& url, std::vector<CookieRecord>& cookies);
    bool setCookie(const std::string& name, const std::string& value, const std::string& domain,
                   const std::string& url = {}, const std::string& path = {}, std::optional<bool> secure = {},
                   std::optional<double> expires = {}, std::optional<bool> httpOnly = {});
    bool deleteCookies(const std::string& name, const std::string& domain, const std::string& url = {},
                       const std::string& path = {});
    // Deletes every cookie the browser sends to `url`.
    bool deleteCookiesFor(const std::string& url);
    bool networkEnable();
    bool networkDisable();
    bool setCacheDisabled(bool disabled);  // all sessions
    bool setExtraHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

    bool clearStorage(bool isLocalStorage, const std::string& securityOrigin);
    bool setStorageItem(bool isLocalStorage, const std::string& securityOrigin, const std::string& key,
                        const std::string& value);
    // The items of the area; their number, 0 when not answered.
    int getStorageItems(bool isLocalStorage, const std::string& securityOrigin, std::vector<StorageEntry>& entries);
    bool removeStorageItem(bool isLocalStorage, const std::string& securityOrigin, const std::string& key);
    // --- end of cookies, network switches and storage ---

    // --- interception, file chooser and event handlers ---
    // (PageInterception.cpp) Patterns form one list for every page; each
    // change sends the whole list to this page's sessions.
    bool setInterceptFileChooser(bool enabled);  // all sessions
    bool addInterceptionPattern(const std::string& urlPattern, const std::string& resourceType, InterceptStage stage);
    bool removeInterceptionPattern(const std::string& urlPattern, const std::string& resourceType,
                                   InterceptStage stage);
    bool stopInterception();
    // Handlers (false when the page cannot connect). Paused requests use the
    // page's first registered handler; without one they continue unchanged.
    bool onRequestIntercepted(RequestInterceptedHandler handler, std::string userText = {});
    bool onFileChooser(FileChooserHandler handler, std::string userText = {});
    // Replaces the page's routines; with no routine at all, removes them.
    bool onWebSocketEvents(WebSocketRoutines routines, std::string userText = {});
    // --- end of interception, file chooser and event handlers ---

    // --- scripts on new documents and the WebSocket hook ---
    // (PageNewDocumentScripts.cpp, PageSocketHook.cpp)
    // The script runs first in every document loaded from now on (in child
    // sessions attached later too). The handle is "identifier+-*/sequence";
    // empty on failure.
    std::string addScriptOnNewDocument(const std::string& source);
    bool removeScriptOnNewDocument(const std::string& handle);
    bool removeAllScriptsOnNewDocument();

    // The hook makes the page's WebSockets of the next documents visible.
    bool installSocketHook();
    bool removeSocketHook();
    int listSockets(std::vector<SocketInfo>& sockets, const std::string* context = nullptr);
    // Texts go into the scripts between single quotes as they are: callers
    // escape quotes themselves.
    bool sendOnSocket(const std::string& text, const SocketInfo& socket, const std::string* context = nullptr);
    bool getSocketInfo(SocketInfo& socket, const std::string* context = nullptr);
    // A rule rewrites the socket's received (onReceive) or sent text data.
    bool addSocketRule(const std::string& content, const std::string& replacement, int passType, int ruleKind,
                       bool onReceive, const SocketInfo& socket, const std::string* context = nullptr);
    bool removeSocketRule(const std::string& content, const std::string& replacement, int passType, int ruleKind,
                          bool onReceive, const SocketInfo& socket, const std::string* context = nullptr);
    // `code` runs on each received (onReceive) or sent datum as the body of
    // function(data){...return data;}; empty code removes it.
    bool setSocketCallback(const std::string& code, bool onReceive, const SocketInfo& socket,
                           const std::string* context = nullptr);
    // --- end of scripts on new documents and the WebSocket hook ---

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
    std::shared_ptr<PipeConnection> m_pipe;
    std::string m_pipeTargetId;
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

// The key row of one typed character ("," and "\r\n" included); empty when
// the key table has none (named keys are never found this way).
std::string keyRowFor(const std::string& character);
// The characters of a GBK text as typeKeys takes them: "\r\n" is one,
// a byte above 0x80 starts a two-byte character.
std::vector<std::string> splitTypedCharacters(const std::string& text);
// A pause of minMs..maxMs milliseconds from the processor's tick counter.
int randomDelay(int minMs, int maxMs);

}  // namespace browser
