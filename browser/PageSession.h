#pragma once
// The page object: one per DevTools page target. It holds the target's
// record, its WebSocket client and its sessionKey, and offers the page
// commands. Operations are spread over files by role:
//   PageSession.cpp      target record, connection, handler registration
//   PageEvaluate.cpp     running scripts
//   PageNavigation.cpp   stopping, navigating, reloading, load completion, scrolling
//   PageFrames.cpp       frame trees, iframe targets, resources, element geometry
//   PageCommands.cpp     breakpoints, emulation and overrides, dialogs, downloads,
//                        screenshots, site data
//   PageContent.cpp      HTML, text, resources, file inputs, element pictures, load marker
//   PageElements.cpp     reading and changing elements by selector
//
// Copies share the connection (and the per-page records, through the same
// sessionKey); texts and lists are copied. Destroying a page object neither
// stops nor destroys its client.

#include "browser/PageCommandTypes.h"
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

    // Navigation and load completion. navigate and reload mark the current
    // document first, so isLoadComplete can tell it from the next one.
    bool stopLoading();
    bool navigate(const std::string& url, const std::string& referrer = {});
    bool reload();
    // True once the new document and every frame of the page have loaded.
    bool isLoadComplete();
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
    std::string getText(const std::string* context = nullptr);
    // A resource of the frame `frameRef` ("frame id+-*/session id") as the
    // page holds it; `base64Encoded` (when given) tells whether the text is
    // base64. Empty when not answered.
    std::string getResourceContent(const std::string& frameRef, const std::string& url,
                                   bool* base64Encoded = nullptr);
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
    bool selectOption(int optionIndex, const std::string& selector, int index = 0, const std::string* context = nullptr);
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
