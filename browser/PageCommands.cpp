// The page's command table: breakpoints, emulation and overrides, dialogs,
// downloads, screenshots, site data and closing the browser.
//
// Settings that change how a page behaves go to every session of the page
// (its own, then each child session of an out-of-process frame or worker)
// and are recorded, so that child sessions attached later get them too.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageRequests.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"

namespace browser {
namespace {

using namespace support::literals;

// Setting kinds that child sessions receive on attach.
enum SettingKind : int {
    // These numbers are stored in PageSetting::kind. A new one must be distinct, or forgetSetting
    // would drop foreign records with it, and must not be 0, which sendToAllSessions takes as "do
    // not record".
    CpuThrottling = 3,
    TouchEmulation = 4,
    Geolocation = 5,
    UserAgent = 6,
    DeviceMetricsKind = 7,
    DeviceOrientation = 8,
    TouchEventsForMouse = 9,
};

// Sends the command in the page's own session, records it as the page's
// setting of `kind` (kind 0: not recorded) once answered, then sends it in
// every child session. True when the own session answered.
bool sendToAllSessions(PageSession& page, std::string_view method, const std::string& params, int kind = 0,
                       const std::string& tag = {}) {
    if (!page.connect()) return false;
    // The page's own session decides both the result and whether the setting is recorded. The
    // child sessions get the command even when the own session failed, and their outcome does not
    // reach the caller.
    const bool own = answered(page, method, params);
    if (own && kind != 0) {
        PageSetting setting;
        setting.kind = kind;
        setting.method = std::string(method);
        setting.paramsJson = params;
        setting.tag = tag;
        setting.sessionKey = page.sessionKey();
        // Recorded before the child sessions are served: a child that attaches in between finds
        // the setting in the store, whereas with the reverse order it could miss both the command
        // and the record.
        sessionStores().recordSetting(std::move(setting), true);
    }
    sendToChildSessions(page, method, params);
    return own;
}

// The store is shared by all pages, so the session key is compared along with the kind. Tags are
// ignored: every record of that kind goes for this page.
void forgetSetting(PageSession& page, int kind) {
    const int key = page.sessionKey();
    sessionStores().removeSettingsWhere([&](const PageSetting& s) { return s.sessionKey == key && s.kind == kind; });
}

using command_text::Params;

// "scheme://host" of an http(s) address; empty for other addresses.
std::string originOf(const std::string& url) {
    std::string scheme;
    if (url.starts_with("https"))
        scheme = "https://";
    else if (url.starts_with("http:"))
        scheme = "http://";
    else
        return {};
    const auto start = url.find("://");
    if (start == std::string::npos) return {};
    const std::string rest = url.substr(start + 3);
    // The host ends at the first "/" or "?", whichever comes first; an
    // address with neither is all host.
    const auto end = rest.find_first_of("/?");
    // A port stays part of the result: "host:8080/x?y" is cut to "host:8080". When neither
    // character is found, `end` is npos and substr takes the whole rest.
    return scheme + rest.substr(0, end);
}

}  // namespace

// ---------------------------------------------------------------- breakpoints

std::string PageSession::setBreakpointByUrl(const std::string& url, UrlMatch match, int lineNumber, int columnNumber,
                                            const std::string& condition, const std::string& note) {
    if (!connect()) return {};
    Params params;
    params.integer("lineNumber", lineNumber)
        .text(match == UrlMatch::Regex ? "urlRegex" : "url", url)
        .integer("columnNumber", columnNumber)
        .text("condition", condition);
    std::string reply;
    if (!answered(*this, "Debugger.setBreakpointByUrl", params.str(), &reply)) return {};
    support::JsonDoc doc;
    if (!doc.parse(reply)) return {};
    std::string id = doc.get_by_pointer("/result/breakpointId").get_string();
    // Only a breakpoint the browser gave an id is recorded, since removeBreakpoint finds the
    // record by that id. The caller gets an empty text on any failure.
    if (!id.empty()) sessionStores().addBreakpoint({id, note, m_sessionKey, url, lineNumber, columnNumber});
    return id;
}

bool PageSession::removeBreakpoint(const std::string& breakpointId) {
    if (!connect()) return false;
    // The record goes before the browser is asked, so it is gone even if the command then fails.
    // Without a connection it stays.
    sessionStores().removeBreakpoint(m_sessionKey, breakpointId);
    return answered(*this, "Debugger.removeBreakpoint", Params().text("breakpointId", breakpointId).str());
}

// Switches breakpoints on as a whole and leaves their records alone. No kind is passed, so the
// state is not recorded for child sessions that attach later; the same holds for
// deactivateBreakpoints.
bool PageSession::activateBreakpoints() {
    return sendToAllSessions(*this, "Debugger.setBreakpointsActive", R"({"active":true})");
}

bool PageSession::deactivateBreakpoints() {
    return sendToAllSessions(*this, "Debugger.setBreakpointsActive", R"({"active":false})");
}

// ---------------------------------------------------------------- emulation and overrides

bool PageSession::setUserAgent(const std::string& userAgent, const std::string& acceptLanguage,
                               const std::string& platform) {
    Params params;
    params.text("userAgent", userAgent);
    // An empty language or platform is left out of the command instead of being sent as an empty
    // override.
    if (!acceptLanguage.empty()) params.text("acceptLanguage", acceptLanguage);
    if (!platform.empty()) params.text("platform", platform);
    return sendToAllSessions(*this, "Network.setUserAgentOverride", params.str(), UserAgent);
}

bool PageSession::setScreenAndPageSize(int width, int height, double deviceScaleFactor, bool mobile, int screenWidth,
                                       int screenHeight) {
    Params params;
    params.number("deviceScaleFactor", deviceScaleFactor)
        .boolean("mobile", mobile)
        .integer("height", height)
        .integer("width", width)
        .integer("screenHeight", screenHeight)
        .integer("screenWidth", screenWidth);
    // This method, setPageSize and setDeviceMetrics record under one kind with different tags. As
    // forgetSetting looks at the kind alone, clearDeviceMetrics drops the records of all three.
    return sendToAllSessions(*this, "Emulation.setDeviceMetricsOverride", params.str(), DeviceMetricsKind,
                             "伪装_置屏幕与页面大小"_gbk);
}

bool PageSession::setPageSize(int width, int height, double deviceScaleFactor, bool mobile) {
    Params params;
    params.number("deviceScaleFactor", deviceScaleFactor)
        .boolean("mobile", mobile)
        .integer("height", height)
        .integer("width", width);
    return sendToAllSessions(*this, "Emulation.setDeviceMetricsOverride", params.str(), DeviceMetricsKind);
}

bool PageSession::setDeviceMetrics(const DeviceMetrics& m) {
    Params params;
    params.number("deviceScaleFactor", m.deviceScaleFactor)
        .boolean("mobile", m.mobile)
        .integer("width", m.width)
        .integer("height", m.height);
    // The nested object is already JSON, so it goes in raw and not as a quoted text. Type
    // "landscapePrimary" with angle 90 gives
    // "screenOrientation":{"type":"landscapePrimary","angle":90}; without a type the angle is not
    // sent.
    if (m.orientationType)
        params.raw("screenOrientation",
                   Params().text("type", *m.orientationType).integer("angle", m.orientationAngle).str());
    // What is tested here and below is whether a value was given, not the value itself: false and
    // 0 are sent, and only unset members are left out.
    if (m.dontSetVisibleSize) params.boolean("dontSetVisibleSize", *m.dontSetVisibleSize);
    if (m.positionX) params.integer("positionX", *m.positionX);
    if (m.positionY) params.integer("positionY", *m.positionY);
    if (m.screenHeight) params.integer("screenHeight", *m.screenHeight);
    if (m.screenWidth) params.integer("screenWidth", *m.screenWidth);
    if (m.viewport)
        params.raw("viewport", Params()
                                   .number("x", m.viewport->x)
                                   .number("y", m.viewport->y)
                                   .number("width", m.viewport->width)
                                   .number("height", m.viewport->height)
                                   .number("scale", m.viewport->scale)
                                   .str());
    return sendToAllSessions(*this, "Emulation.setDeviceMetricsOverride", params.str(), DeviceMetricsKind,
                             "先锋空参数"_gbk);
}

// Switching off is recorded too, with "enabled" false, so a child session attached later gets the
// latest state. setTouchEmulation works the same way.
bool PageSession::setEmitTouchEventsForMouse(bool enabled, const std::string& configuration) {
    Params params;
    params.boolean("enabled", enabled).text("configuration", configuration);
    return sendToAllSessions(*this, "Emulation.setEmitTouchEventsForMouse", params.str(), TouchEventsForMouse);
}

bool PageSession::clearDeviceMetrics() {
    // Forgotten first, so that a child session attached from now on does not get the old override.
    // The clearing command itself is not recorded, and the record is gone even if that command
    // fails. The other clear methods keep the same order.
    forgetSetting(*this, DeviceMetricsKind);
    return sendToAllSessions(*this, "Emulation.clearDeviceMetricsOverride", {});
}

bool PageSession::clearDeviceOrientation() {
    forgetSetting(*this, DeviceOrientation);
    return sendToAllSessions(*this, "DeviceOrientation.clearDeviceOrientationOverride", {});
}

bool PageSession::setDeviceOrientation(double alpha, double beta, double gamma) {
    Params params;
    params.number("alpha", alpha).number("beta", beta).number("gamma", gamma);
    return sendToAllSessions(*this, "DeviceOrientation.setDeviceOrientationOverride", params.str(), DeviceOrientation);
}

// The rate is a slowdown factor: 1 means no throttling, 4 a processor four times slower. Going
// back to 1 is recorded like any other rate.
bool PageSession::setCpuThrottlingRate(double rate) {
    return sendToAllSessions(*this, "Emulation.setCPUThrottlingRate", Params().number("rate", rate).str(),
                             CpuThrottling);
}

bool PageSession::setTouchEmulation(bool enabled, int maxTouchPoints) {
    Params params;
    params.boolean("enabled", enabled).integer("maxTouchPoints", maxTouchPoints);
    return sendToAllSessions(*this, "Emulation.setTouchEmulationEnabled", params.str(), TouchEmulation);
}

bool PageSession::setGeolocation(double latitude, double longitude, double accuracy) {
    Params params;
    params.number("accuracy", accuracy).number("latitude", latitude).number("longitude", longitude);
    return sendToAllSessions(*this, "Emulation.setGeolocationOverride", params.str(), Geolocation);
}

bool PageSession::clearGeolocation() {
    forgetSetting(*this, Geolocation);
    return sendToAllSessions(*this, "Emulation.clearGeolocationOverride", {});
}

// Ends the whole browser and with it its other pages, not just this one.
bool PageSession::closeBrowser() { return connect() && answered(*this, "Browser.close"); }

// ---------------------------------------------------------------- dialogs and downloads

bool PageSession::handleDialog(bool accept, const std::string& promptText) {
    Params params;
    params.boolean("accept", accept);
    // The text matters only to prompt dialogs, so an empty one is left out. The command is sent
    // without a kind because it answers the dialog open now and has no meaning for sessions
    // attached later.
    if (!promptText.empty()) params.text("promptText", promptText);
    return sendToAllSessions(*this, "Page.handleJavaScriptDialog", params.str());
}

bool PageSession::setDownloadBehavior(DownloadKind kind, const std::string& downloadPath) {
    Params params;
    // Allowing needs a folder: Allow with an empty path falls through to the last branch and sends
    // "default".
    if (kind == DownloadKind::Allow && !downloadPath.empty())
        params.text("behavior", "allow").text("downloadPath", downloadPath);
    else if (kind == DownloadKind::Deny)
        params.text("behavior", "deny");
    else
        params.text("behavior", "default");
    return sendToAllSessions(*this, "Page.setDownloadBehavior", params.str());
}

// ---------------------------------------------------------------- screenshots and site data

std::string PageSession::captureScreenshot(const ScreenshotClip* clip, bool jpeg, int quality) {
    if (!connect()) return {};
    Params params;
    // A null clip leaves the region out, and the browser then captures the visible viewport. With
    // a clip the scale is fixed at 1, so the region is not enlarged or reduced.
    if (clip)
        params.raw("clip", Params()
                               .number("x", clip->x)
                               .number("y", clip->y)
                               .number("width", clip->width)
                               .number("height", clip->height)
                               .integer("scale", 1)
                               .str());
    if (jpeg) {
        params.text("format", "jpeg");
        // Quality applies to JPEG only and is sent only when above 0; otherwise the browser uses
        // its own default. Without a format it delivers PNG.
        if (quality > 0) params.integer("quality", quality);
    }
    std::string reply;
    if (!answered(*this, "Page.captureScreenshot", params.str(), &reply)) return {};
    support::JsonDoc doc;
    if (!doc.parse(reply)) return {};
    // The image is returned as the base64 text of the reply, not as bytes; an empty text means
    // failure.
    return doc.get_by_pointer("/result/data").get_string();
}

bool PageSession::clearSiteData(bool cookies, const std::string& origin, bool emptyOrigin) {
    if (!connect()) return false;
    std::string site = origin;
    // A given origin is used as it is. An empty one is replaced by the main frame's origin, unless
    // emptyOrigin says that the empty text is meant. A main frame without an http(s) address also
    // leaves it empty.
    if (site.empty() && !emptyOrigin) site = originOf(mainFrame().url);
    const std::string quoted = command_text::quote(site);
    // The Storage domain calls the member "origin", while IndexedDB, DOMStorage and CacheStorage
    // call it "securityOrigin", hence two forms of the same quoted text.
    const std::string byOrigin = "{\"origin\":" + quoted + "}";
    const std::string bySecurityOrigin = "{\"securityOrigin\":" + quoted + "}";
    // Each step is sent whatever the one before answered: some domains are
    // missing in some browser versions, and the rest still clears.
    answered(
        *this, "Storage.clearDataForOrigin",
        "{\"origin\":" + quoted +
            ",\"storageTypes\":\"appcache,cache_storage,cookies,indexeddb,local_storage,service_workers,websql\"}");
    answered(*this, "Storage.untrackIndexedDBForOrigin", byOrigin);
    answered(*this, "IndexedDB.requestDatabaseNames", bySecurityOrigin);
    answered(*this, "Storage.trackIndexedDBForOrigin", byOrigin);
    // The flag picks the store: true clears the local storage of the origin, false in the next
    // command its session storage.
    answered(*this, "DOMStorage.clear", "{\"storageId\":{\"securityOrigin\":" + quoted + ",\"isLocalStorage\":true}}");
    answered(*this, "DOMStorage.clear", "{\"storageId\":{\"securityOrigin\":" + quoted + ",\"isLocalStorage\":false}}");
    answered(*this, "Database.disable");
    answered(*this, "Database.enable");
    answered(*this, "Storage.untrackCacheStorageForOrigin", byOrigin);
    answered(*this, "CacheStorage.requestCacheNames", bySecurityOrigin);
    answered(*this, "Storage.trackCacheStorageForOrigin", byOrigin);
    if (cookies) clearCookies();
    // True says that the page was connected and the steps were sent, not that each of them
    // succeeded.
    return true;
}

}  // namespace browser
