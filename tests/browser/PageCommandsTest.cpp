// The page's command table: real Chromium for what the commands do (in child
// sessions too), the scripted fake server for the exact parameters sent.

#include "ChromiumFixture.h"
#include "FakeDevTools.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;
using testing_support::FakeCommand;
using testing_support::FakeConnection;
using testing_support::FakeDevTools;

namespace {

// The bytes of a base64 text.
std::string decodeBase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // Each digit adds 6 bits, and a byte leaves from the top as soon as 8 are waiting. For "TW"
    // the values 19 and 22 make 1238 with 12 bits; shifting right by 4 gives 77, the letter M, and
    // 4 bits stay for the next digit.
    for (char c : text) {
        const auto at = digits.find(c);
        // The "=" padding is not among the digits, so decoding ends there and the leftover bits
        // are dropped.
        if (at == std::string::npos) break;
        bits = bits << 6 | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// The "params" object text of a command sent to the fake server.
std::string paramsOf(const FakeCommand& command) {
    const auto at = command.text.find("\"params\":");
    if (at == std::string::npos) return {};
    int depth = 0;
    // The 9 is the length of the quoted key with its colon, and the count i - at - 8 includes the
    // closing brace. Braces inside string values are counted too, so a test's parameters must keep
    // them balanced.
    for (size_t i = at + 9; i < command.text.size(); ++i) {
        if (command.text[i] == '{') ++depth;
        if (command.text[i] == '}' && --depth == 0) return command.text.substr(at + 9, i - at - 8);
    }
    return {};
}

// The last command of `method` the fake server received.
FakeCommand lastOf(const FakeDevTools& server, const std::string& method) {
    // A snapshot copy: the iterators below need it to outlive the loop, and later commands do not
    // change it.
    auto commands = server.commands();
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
        if (it->method == method) return *it;
    // An empty command makes paramsOf() return an empty text, so an expectation about a command
    // that was not sent fails instead of crashing.
    return {};
}

// Binds the address only. Declare the server before the page in a test, so that the page is
// destroyed first.
PageSession pageOn(const FakeDevTools& server) {
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    return page;
}

// The store holds the settings of one page under its session key. Filtering by kind lets a test
// check that a repeated setting replaced its record and did not add a second one.
std::vector<PageSetting> settingsOfKind(const PageSession& page, int kind) {
    auto all = sessionStores().settings(page.sessionKey());
    std::erase_if(all, [&](const PageSetting& s) { return s.kind != kind; });
    return all;
}

class PageCommands : public testing_support::ChromiumTest {
protected:
    // A page with a cross-site iframe, loaded, with the iframe's context.
    PageSession openWithCrossSiteFrame(std::string& childContext) {
        server().page("/cmd-child.html", "<p>child</p>");
        server().page("/cmd-top.html", "<iframe src='" + server().url("/cmd-child.html", "localhost") + "'></iframe>");
        PageSession page = openLoaded(server().url("/cmd-top.html"));
        // A context reference with a non-empty tail belongs to a child session, so this waits for
        // the iframe's own context as well as the load. EXPECT is used because ASSERT cannot
        // return from a function with a result; on a timeout childContext may still be empty.
        EXPECT_TRUE(eventually([&] {
            for (const auto& e : sessionStores().contexts(page.sessionKey()))
                if (!refTail(e.contextRef).empty()) childContext = e.contextRef;
            return !childContext.empty() && page.isLoadComplete();
        }));
        return page;
    }
};

}  // namespace

TEST_F(PageCommands, OverridesReachChildSessionsNowAndLater) {
    std::string child;
    PageSession page = openWithCrossSiteFrame(child);
    // Set only to be replaced: the single record checked below must hold the second agent.
    ASSERT_TRUE(page.setUserAgent("first-agent"));
    ASSERT_TRUE(page.setUserAgent("collector-agent", "zh-CN"));
    EXPECT_EQ(evalText(page, "navigator.userAgent"), "collector-agent");
    EXPECT_EQ(evalText(page, "navigator.userAgent", &child), "collector-agent");
    EXPECT_EQ(evalText(page, "navigator.language", &child), "zh-CN");
    // The later setting replaced the earlier record.
    auto recorded = settingsOfKind(page, 6);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "Network.setUserAgentOverride");
    EXPECT_NE(recorded[0].paramsJson.find("collector-agent"), std::string::npos);

    // A cross-site frame added afterwards gets the recorded setting on attach.
    server().page("/cmd-later.html", "<p>later</p>");
    ASSERT_TRUE(page.evaluate("var f=document.createElement('iframe');f.src='" +
                              server().url("/cmd-later.html", "localhost") + "';document.body.appendChild(f)"));
    // One child session existed already, so the second is the new frame's.
    ASSERT_TRUE(eventually([&] { return page.childSessionIds().size() == 2; }));
    std::string later;
    // Picks the new frame's context: it has a tail, as every child's does, but not the tail of the
    // first child.
    for (const auto& e : sessionStores().contexts(page.sessionKey()))
        if (!refTail(e.contextRef).empty() && refTail(e.contextRef) != refTail(child)) later = e.contextRef;
    ASSERT_FALSE(later.empty());
    // Polled because an attached session does not mean that the frame has already loaded its
    // document.
    EXPECT_TRUE(eventually([&] {
        return evalText(page, "location.pathname", &later) == "/cmd-later.html" &&
               evalText(page, "navigator.userAgent", &later) == "collector-agent";
    }));
}

TEST_F(PageCommands, EmulationSettingsAreRecordedOncePerKindAndCleared) {
    std::string child;
    PageSession page = openWithCrossSiteFrame(child);
    // One setter call with the kind, method and tag its record must have.
    struct Row {
        std::function<bool()> set;
        int kind;
        const char* method;
        std::string tag;
    };
    // The order matters for kind 7: three rows write it, each replacing the record before, and
    // setPageSize() must come last because the size 320 by 240 is checked after the loop.
    const Row rows[] = {
        {[&] { return page.setCpuThrottlingRate(2); }, 3, "Emulation.setCPUThrottlingRate", ""},
        {[&] { return page.setTouchEmulation(true, 5); }, 4, "Emulation.setTouchEmulationEnabled", ""},
        {[&] { return page.setGeolocation(31.2, 121.5, 10); }, 5, "Emulation.setGeolocationOverride", ""},
        {[&] { return page.setScreenAndPageSize(500, 400, 1, false, 800, 600); }, 7,
         "Emulation.setDeviceMetricsOverride", "伪装_置屏幕与页面大小"_gbk},
        {[&] {
             DeviceMetrics m;
             m.width = 640;
             m.height = 480;
             m.deviceScaleFactor = 2;
             m.orientationType = "landscapePrimary";
             m.orientationAngle = 90;
             m.screenWidth = 640;
             m.screenHeight = 480;
             return page.setDeviceMetrics(m);
         },
         7, "Emulation.setDeviceMetricsOverride", "先锋空参数"_gbk},
        {[&] { return page.setPageSize(320, 240, 1, false); }, 7, "Emulation.setDeviceMetricsOverride", ""},
        {[&] { return page.setDeviceOrientation(10, 20, 30); }, 8, "DeviceOrientation.setDeviceOrientationOverride",
         ""},
        {[&] { return page.setEmitTouchEventsForMouse(true, "desktop"); }, 9, "Emulation.setEmitTouchEventsForMouse",
         ""},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(row.set()) << row.method;
        // Checked after every row, so a setter that added a second record of its kind would fail
        // here at once.
        auto recorded = settingsOfKind(page, row.kind);
        ASSERT_EQ(recorded.size(), 1u) << row.method;
        EXPECT_EQ(recorded[0].method, row.method);
        EXPECT_EQ(recorded[0].tag, row.tag) << row.method;
    }
    // The last page size is in force, in the page and in the child session.
    EXPECT_EQ(evalText(page, "innerWidth+','+innerHeight"), "320,240");
    // The 5 comes from setTouchEmulation(true, 5); reading it in the child's context shows that
    // the setting was sent to that session too.
    EXPECT_EQ(evalText(page, "String(navigator.maxTouchPoints)", &child), "5");

    ASSERT_TRUE(page.clearDeviceMetrics());
    ASSERT_TRUE(page.clearDeviceOrientation());
    ASSERT_TRUE(page.clearGeolocation());
    // The three calls above erase the records of kinds 5, 7 and 8. The other kinds were not
    // cleared, so exactly one record of each must remain.
    for (int kind : {5, 7, 8}) EXPECT_TRUE(settingsOfKind(page, kind).empty()) << kind;
    for (int kind : {3, 4, 9}) EXPECT_EQ(settingsOfKind(page, kind).size(), 1u) << kind;
    // The browser answers the clearing before the page has been resized.
    EXPECT_TRUE(eventually([&] { return evalText(page, "innerWidth+','+innerHeight") != "320,240"; }));
}

TEST_F(PageCommands, DialogsAreAnsweredInThePage) {
    PageSession page = openTab();
    EXPECT_TRUE(page.handleDialog(true));  // none open: an error reply still counts as answered
    // The timer lets evaluate() return before the prompt opens; a direct prompt() would hold up
    // the script and with it the reply.
    ASSERT_TRUE(page.evaluate("setTimeout(function(){window.answer=prompt('name?')},0)"));
    // A true result from handleDialog() does not prove that a dialog was open, so an attempt may
    // come too early. Only the value the page stored shows that the prompt took the text, and the
    // pair is repeated until it does.
    ASSERT_TRUE(eventually([&] {
        EvalResult r;  // the page does not run scripts while the dialog is open
        return page.handleDialog(true, "typed") && page.evaluate("window.answer", nullptr, &r) &&
               r.stringValue == "typed";
    }));
}

TEST_F(PageCommands, ScreenshotsDecodeAsPngOrJpeg) {
    server().page("/shot.html", "<body style='background:#c00'><p>picture</p></body>");
    PageSession page = openLoaded(server().url("/shot.html"));
    const std::string png = decodeBase64(page.captureScreenshot());
    // A PNG file begins with this fixed signature of 8 bytes.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ScreenshotClip clip{10, 10, 40, 30};
    const std::string clipped = decodeBase64(page.captureScreenshot(&clip));
    // The height is read from bytes 20 to 23, so at least 24 are needed before indexing.
    ASSERT_GE(clipped.size(), 24u);
    // The IHDR chunk gives the picture's size: the clip's.
    auto be32 = [&](size_t at) {
        // The casts to unsigned char keep bytes above 0x7F from being sign-extended and setting
        // the higher bits.
        return (static_cast<unsigned char>(clipped[at]) << 24) | (static_cast<unsigned char>(clipped[at + 1]) << 16) |
               (static_cast<unsigned char>(clipped[at + 2]) << 8) | static_cast<unsigned char>(clipped[at + 3]);
    };
    // The signature takes 8 bytes, the chunk's length and type 4 each, so the width is at 16 and
    // the height at 20.
    EXPECT_EQ(be32(16), 40u);
    EXPECT_EQ(be32(20), 30u);
    const std::string jpeg = decodeBase64(page.captureScreenshot(nullptr, true, 50));
    // A JPEG starts with the marker FF D8, and the next marker begins with FF again.
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
}

TEST_F(PageCommands, ClearSiteDataEmptiesTheOriginsStorage) {
    server().page("/store.html", "<p>store</p>");
    PageSession page = openLoaded(server().url("/store.html"));
    // One entry in each storage, so that clearing only one of them would be noticed.
    ASSERT_TRUE(page.evaluate("localStorage.setItem('k','v');sessionStorage.setItem('s','w')"));
    // Some of its commands are unknown to this browser; the others still run.
    EXPECT_TRUE(page.clearSiteData(false));
    // getItem() gives null for a missing key; String() turns that into text that evalText() can
    // compare.
    EXPECT_EQ(evalText(page, "String(localStorage.getItem('k'))"), "null");
    EXPECT_EQ(evalText(page, "String(sessionStorage.getItem('s'))"), "null");
}

TEST(PageCommandsSent, ClearSiteDataTakesTheOriginOfTheTopFrame) {
    struct Row {
        const char* url;
        const char* origin;
        bool emptyOrigin;
    };
    const Row rows[] = {
        {"http://a.test:81/path?q=1", "http://a.test:81", false},
        {"https://b.test?x=/y", "https://b.test", false},
        {"http://c.test", "http://c.test", false},
        {"about:blank", "", false},
        {"http://a.test/", "", true},
    };
    for (const auto& row : rows) {
        // A new server for each row, so lastOf() cannot find a command left by the row before.
        FakeDevTools server;
        std::string url = row.url;
        // The URL is captured by value because the handler runs on the network thread.
        server.on("Page.getFrameTree", [url](FakeConnection& c, const FakeCommand& cmd) {
            c.reply(cmd, R"({"frameTree":{"frame":{"id":"F","url":")" + url + R"("}}})");
        });
        // One command is answered with an error; clearSiteData() must still return true and send
        // the commands checked below.
        server.on("Database.enable", [](FakeConnection& c, const FakeCommand& cmd) {
            c.send("{\"id\":" + std::to_string(cmd.id) + R"(,"error":{"code":-32601,"message":"not found"}})");
        });
        PageSession page = pageOn(server);
        ASSERT_TRUE(page.clearSiteData(false, {}, row.emptyOrigin));
        const std::string quoted = std::string("\"") + row.origin + "\"";
        EXPECT_EQ(
            paramsOf(lastOf(server, "Storage.clearDataForOrigin")),
            "{\"origin\":" + quoted +
                ",\"storageTypes\":\"appcache,cache_storage,cookies,indexeddb,local_storage,service_workers,websql\"}")
            << row.url;
        // lastOf() sees the last DOMStorage.clear, which is the one for session storage.
        EXPECT_EQ(paramsOf(lastOf(server, "DOMStorage.clear")),
                  "{\"storageId\":{\"securityOrigin\":" + quoted + ",\"isLocalStorage\":false}}");
        EXPECT_EQ(paramsOf(lastOf(server, "Storage.trackCacheStorageForOrigin")), "{\"origin\":" + quoted + "}");
    }
    // A given origin is used as it is.
    FakeDevTools server;
    PageSession page = pageOn(server);
    // This server has no Page.getFrameTree handler and would answer it with an empty result, so
    // the origin can only come from the argument.
    ASSERT_TRUE(page.clearSiteData(false, "http://given.test"));
    EXPECT_EQ(paramsOf(lastOf(server, "CacheStorage.requestCacheNames")), R"({"securityOrigin":"http://given.test"})");
    // Unreachable page: false.
    PageSession nowhere;
    nowhere.bindWebSocketUrl("ws://127.0.0.1:1/devtools/page/X");
    EXPECT_FALSE(nowhere.clearSiteData());
}

TEST(PageCommandsSent, DownloadBehaviorFollowsKindAndPath) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    struct Row {
        DownloadKind kind;
        const char* path;
        const char* params;
    };
    // Allow needs a path and falls back to default without one. Deny and Default leave a given
    // path out, and a value outside the enumeration, here 7, is sent as default.
    const Row rows[] = {
        {DownloadKind::Allow, "/tmp/dl", R"({"behavior":"allow","downloadPath":"/tmp/dl"})"},
        {DownloadKind::Allow, "", R"({"behavior":"default"})"},
        {DownloadKind::Deny, "/tmp/dl", R"({"behavior":"deny"})"},
        {DownloadKind::Default, "/tmp/dl", R"({"behavior":"default"})"},
        {static_cast<DownloadKind>(7), "", R"({"behavior":"default"})"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(page.setDownloadBehavior(row.kind, row.path));
        // One server serves all rows: each command is recorded before its reply goes out, so the
        // last one is this row's.
        EXPECT_EQ(paramsOf(lastOf(server, "Page.setDownloadBehavior")), row.params);
    }
}

TEST(PageCommandsSent, BroadcastGoesToTheOwnSessionFirstThenEachChild) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    // Puts contexts straight into the store instead of attaching frames. The part after the
    // separator is the child session's id, so the page now appears to have children S1 and S2.
    for (const char* child : {"S1", "S2"})
        sessionStores().putContext({std::string("7") + kRefSeparator + child,
                                    std::string("F") + child + kRefSeparator + child, page.sessionKey()});
    ASSERT_TRUE(page.setGeolocation(1.5, 2.5, 3));
    std::vector<std::string> sessions;
    for (const auto& c : server.commands())
        if (c.method == "Emulation.setGeolocationOverride") {
            // A command for the page's own session carries no sessionId, which is read as an empty
            // string. The expected list therefore starts with an empty entry, and its order is the
            // order of arrival.
            sessions.push_back(c.sessionId);
            EXPECT_EQ(paramsOf(c), R"({"accuracy":3,"latitude":1.5,"longitude":2.5})");
            if (!c.sessionId.empty()) {
                // For a child session the id must be the first member of the message, not merely
                // present somewhere in it.
                EXPECT_TRUE(c.text.starts_with("{\"sessionId\":")) << c.text;
            }
        }
    EXPECT_EQ(sessions, (std::vector<std::string>{"", "S1", "S2"}));

    // Without the own session's answer nothing is recorded.
    server.on("Emulation.setCPUThrottlingRate", [](FakeConnection& c, const FakeCommand& cmd) {
        // The children would be answered and only the page's own session gets no reply, so the
        // failure below comes from that session alone.
        if (!cmd.sessionId.empty()) c.reply(cmd);
    });
    EXPECT_FALSE(page.setCpuThrottlingRate(4));
    EXPECT_TRUE(settingsOfKind(page, 3).empty());
}

TEST(PageCommandsSent, BreakpointsAreKeptInTheRegistryUntilRemoved) {
    FakeDevTools server;
    // Answers a regular expression with an empty id and anything else with a fixed one, which
    // gives both outcomes from a single handler.
    server.on("Debugger.setBreakpointByUrl", [](FakeConnection& c, const FakeCommand& cmd) {
        c.reply(cmd, paramsOf(cmd).find("urlRegex") != std::string::npos
                         ? R"({"breakpointId":""})"
                         : R"({"breakpointId":"1:20:0:http://a.test/x.js"})");
    });
    PageSession page = pageOn(server);
    const std::string id = page.setBreakpointByUrl("http://a.test/x.js", UrlMatch::Exact, 20, 0, "n>1", "my note");
    // The id is the key for the lookup and the removal below, so the test stops here if it is
    // wrong.
    ASSERT_EQ(id, "1:20:0:http://a.test/x.js");
    EXPECT_EQ(paramsOf(lastOf(server, "Debugger.setBreakpointByUrl")),
              R"({"lineNumber":20,"url":"http://a.test/x.js","columnNumber":0,"condition":"n>1"})");
    // The note is kept in the registry only: the exact comparison above shows that it is not among
    // the parameters sent.
    auto recorded = sessionStores().findBreakpoint(page.sessionKey(), id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->recordedText, "my note");

    // No id, no record.
    EXPECT_EQ(page.setBreakpointByUrl(".*\\.js", UrlMatch::Regex, 3), "");
    // The pattern has one backslash; the message shows two because JSON escapes it, and the raw
    // string compares them as they are sent.
    EXPECT_NE(paramsOf(lastOf(server, "Debugger.setBreakpointByUrl")).find(R"("urlRegex":".*\\.js")"),
              std::string::npos);

    EXPECT_TRUE(page.removeBreakpoint(id));
    EXPECT_EQ(paramsOf(lastOf(server, "Debugger.removeBreakpoint")), R"({"breakpointId":"1:20:0:http://a.test/x.js"})");
    // Removal must erase the record as well as send the command.
    EXPECT_FALSE(sessionStores().findBreakpoint(page.sessionKey(), id));

    EXPECT_TRUE(page.activateBreakpoints());
    EXPECT_EQ(paramsOf(lastOf(server, "Debugger.setBreakpointsActive")), R"({"active":true})");
    EXPECT_TRUE(page.closeBrowser());
    // The call returned true, so its command has been recorded, and as nothing was sent after it,
    // it is the last in the list.
    EXPECT_EQ(server.methods().back(), "Browser.close");
}
