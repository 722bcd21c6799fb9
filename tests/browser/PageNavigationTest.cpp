// Navigation, load completion and scrolling: real Chromium for what a page
// does, the scripted fake server for the exact commands sent.

#include "../common/FreePort.h"
#include "../common/LocalServer.h"
#include "ChromiumFixture.h"
#include "FakeDevTools.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace browser;
using testing_support::eventually;
using testing_support::FakeCommand;
using testing_support::FakeDevTools;
using namespace std::chrono_literals;

namespace {

// Adds nothing to ChromiumTest; the separate name only groups the tests here that drive a real
// browser. Those that check the exact commands sent use plain TEST with FakeDevTools and need no
// Chromium.
class PageNavigation : public testing_support::ChromiumTest {};

}  // namespace

// Navigating marks the document being left, and isLoadComplete() stays false for as long as that
// mark can still be seen. The stages are a navigation that never replaces the document, one that
// does, and a reload of the same address.
TEST_F(PageNavigation, OldDocumentCountsAsLoadingUntilTheNewOneHasLoaded) {
    server().page("/first.html", "<p>first</p>");
    server().page("/second.html", "<p>second</p><iframe src='/first.html'></iframe>");
    PageSession page = openLoaded(server().url("/first.html"));

    // A 204 answer leaves the marked document in place: it is complete, but
    // it is not the document navigated to.
    LocalServer noContent;
    ASSERT_TRUE(noContent.ready());
    ASSERT_TRUE(page.navigate(noContent.url("/location?to=/x&status=204")));
    // Something that must stay false cannot be waited for with eventually(), so it is sampled ten
    // times, 50 ms apart, for about half a second.
    for (int i = 0; i < 10; ++i) {
        // The text is readyState "complete" joined with the mark's value "old". It shows that
        // readyState alone would already report a finished load here, and that only the mark tells
        // the two documents apart.
        ASSERT_EQ(evalText(page, "document.readyState+qianfengzhuanyongbiaozhi"), "completeold");
        EXPECT_FALSE(page.isLoadComplete());
        std::this_thread::sleep_for(50ms);
    }

    ASSERT_TRUE(page.navigate(server().url("/second.html")));
    ASSERT_TRUE(eventually([&] { return page.isLoadComplete(); }));
    EXPECT_EQ(evalText(page, "location.href"), server().url("/second.html"));
    // A new document gets a fresh global object, so the mark goes with the old one. typeof is used
    // because reading an undeclared name directly would throw.
    EXPECT_EQ(evalText(page, "typeof qianfengzhuanyongbiaozhi"), "undefined");

    // A reload marks the document again; the reloaded one is complete without it.
    ASSERT_TRUE(page.evaluate("window.before = 1"));
    ASSERT_TRUE(page.reload());
    ASSERT_TRUE(eventually([&] { return page.isLoadComplete(); }));
    // The address is the same before and after a reload, so the lost variable is what proves that
    // the document was really replaced.
    EXPECT_EQ(evalText(page, "typeof window.before"), "undefined");
}

// What a page says of the document it shows: its address and HTTP status,
// a network error's page and code, where a failed navigation was going, and
// that its renderer crashed until it is loaded again.
TEST_F(PageNavigation, DocumentStateTellsStatusesErrorPagesAndCrashes) {
    server().page("/ok.html", "<p>ok</p>");
    PageSession page = openLoaded(server().url("/ok.html"));
    DocumentState state = page.documentState();
    EXPECT_TRUE(state.answered);
    EXPECT_EQ(state.url, server().url("/ok.html"));
    EXPECT_EQ(state.httpStatus, 200);
    EXPECT_FALSE(state.isErrorPage());

    LocalServer scripted;
    ASSERT_TRUE(scripted.ready());
    // The query tells the local server which status to answer with. Unlike the 204 in the test
    // above, a 503 replaces the document, so the load completes and the state carries the error
    // status with the address asked for.
    const std::string unavailable = scripted.url("/location?to=/x&status=503");
    ASSERT_TRUE(page.navigate(unavailable));
    ASSERT_TRUE(eventually([&] { return page.isLoadComplete(); }));
    state = page.documentState();
    EXPECT_EQ(state.httpStatus, 503);
    EXPECT_EQ(state.url, unavailable);

    // The port comes from freePort(), so nothing is expected to listen on it and the connection is
    // refused before any HTTP answer exists.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing_support::freePort()) + "/refused";
    ASSERT_TRUE(page.navigate(refused));
    // Waits on the document state itself and needs both conditions, as the error page can be
    // recognised before it has finished loading.
    ASSERT_TRUE(eventually([&] {
        const DocumentState s = page.documentState();
        return s.isErrorPage() && s.readyState == "complete";
    }));
    state = page.documentState();
    // Without a response there is no status to report, so httpStatus is 0 and errorCode tells what
    // happened. The address that was tried is read from the navigation entry.
    EXPECT_EQ(state.httpStatus, 0);
    EXPECT_EQ(state.errorCode, "ERR_CONNECTION_REFUSED");
    EXPECT_EQ(page.navigationEntryUrl(), refused);

    EXPECT_FALSE(page.hasCrashed());
    std::string reply;
    // Posted rather than sent, because the command takes down the renderer and the test should not
    // depend on a reply. The crash is then noticed by polling hasCrashed().
    postCommand(makeCommand("Page.crash"), page.client());
    ASSERT_TRUE(eventually([&] { return page.hasCrashed(); }));
    // Loading it again brings the page back.
    ASSERT_TRUE(sendCommand(makeCommand("Page.navigate", "{\"url\":\"" + server().url("/ok.html") + "\"}"), reply,
                            page.client()) == Replied);
    // The reply to Page.navigate does not mean that the document has loaded, so the cleared crash
    // flag and the new document's 200 are polled together.
    ASSERT_TRUE(eventually([&] { return !page.hasCrashed() && page.documentState().httpStatus == 200; }));
}

// Covers a tab opened directly at its address, where no navigate() has left a mark to go by.
// Completion then depends on each frame having a known context, including frames nested inside a
// child session.
TEST_F(PageNavigation, PageNeverNavigatedNeedsAContextInEveryFrame) {
    // The cross-site frame and its own iframe live in a child session.
    server().page("/nn-inner.html", "<p>inner</p>");
    // The relative address resolves against the frame's own host, so the inner page is also loaded
    // from "localhost" and stays in the same child session as its parent.
    server().page("/nn-cross.html", "<iframe src='/nn-inner.html'></iframe>");
    // Naming the host "localhost" makes this frame cross-site to the top page, which is what gives
    // it a session of its own.
    server().page("/nn-top.html", "<iframe src='" + server().url("/nn-cross.html", "localhost") + "'></iframe>");
    PageSession page = openTab(server().url("/nn-top.html"));
    ASSERT_TRUE(page.noNavigationPending());
    std::vector<FrameRecord> frames;
    // Three frames are expected: the top page, the cross-site frame and the iframe inside it.
    // Frames attach one after another, hence the polling.
    ASSERT_TRUE(eventually([&] { return page.refreshFrames(frames) == 3 && page.isLoadComplete(); }));
    // Both pointers refer to elements of frames, so the vector must not be refilled or resized
    // while they are in use.
    const FrameRecord* inner = nullptr;
    const FrameRecord* cross = nullptr;
    for (const auto& f : frames) {
        if (f.url == server().url("/nn-inner.html", "localhost")) inner = &f;
        if (f.url == server().url("/nn-cross.html", "localhost")) cross = &f;
    }
    ASSERT_TRUE(inner && cross);
    // The tail of a reference names the child session and the head names the target within it. A
    // non-empty tail proves that the inner frame really belongs to a child session, without which
    // the rest would test nothing.
    ASSERT_FALSE(refTail(inner->frameRef).empty());

    // Without a context for the nested frame of the child session the page
    // is not complete ...
    sessionStores().removeTarget(page.sessionKey(), refHead(inner->frameRef));
    EXPECT_FALSE(page.isLoadComplete());
    // Asked twice on purpose: the first call must not itself turn the missing context into a
    // completed load.
    EXPECT_FALSE(page.isLoadComplete());
    // ... until the frame reports one again.
    ASSERT_TRUE(page.evaluate("document.querySelector('iframe').contentWindow.location.reload()", &cross->context));
    EXPECT_TRUE(eventually([&] { return page.isLoadComplete(); }));
}

// Each row scrolls twice by or to 0,30, which separates the two calls: scrollBy adds up to 60,
// while scrollTo ends at 30. Rows that match no element must return false and leave the position
// at 0.
TEST_F(PageNavigation, ScrollsTheWindowAndElementsChosenByAnySelector) {
    // The contents are far taller than their boxes, so 60 pixels of scrolling never hits the end.
    // The apostrophe in data-name, together with the double quotes in the selectors, checks that
    // both kinds of quote survive being placed in a script.
    server().page("/scroll.html",
                  "<body style='height:5000px'><div data-name=\"it's\" style='height:50px;overflow:auto'>"
                  "<p style='height:900px'>x</p></div><div id=two style='height:50px;overflow:auto'>"
                  "<p style='height:900px'>y</p></div></body>");
    PageSession page = openLoaded(server().url("/scroll.html"));
    struct Row {
        bool xpath;
        bool to;
        const char* selector;
        // Counts matches from zero: "//div" with index 1 is the element with id "two", and index 2
        // is already past the end. With an empty selector the window is scrolled.
        int index;
        const char* readBack;  // scroll position after scrolling by or to 0,30 twice
        int expected;
        bool ok;
    };
    const Row rows[] = {
        {false, false, "", 0, "scrollY", 60, true},
        {false, true, "", 0, "scrollY", 30, true},
        {false, false, "div[data-name=\"it's\"]", 0, "document.querySelector('div').scrollTop", 60, true},
        {false, true, "div[data-name=\"it's\"]", 0, "document.querySelector('div').scrollTop", 30, true},
        {true, false, "//div[@data-name=\"it's\"]", 0, "document.querySelector('div').scrollTop", 60, true},
        {true, true, "//div", 1, "document.getElementById('two').scrollTop", 30, true},
        {false, false, "div", 2, "document.getElementById('two').scrollTop", 0, false},  // no third div
        {false, false, "#nothing", 0, "scrollY", 0, false},
    };
    for (const auto& row : rows) {
        // Puts the window and both divs back to the top, so that no row starts from the position
        // the previous one left.
        ASSERT_TRUE(page.evaluate("window.scrollTo(0,0);document.querySelectorAll('div').forEach(d=>d.scrollTop=0)"));
        // XPath mode is a setting of the page that outlasts a call, so every row sets it,
        // including those that need it off.
        page.setXpathMode(row.xpath);
        for (int i = 0; i < 2; ++i) {
            const bool ok =
                row.to ? page.scrollTo(0, 30, row.selector, row.index) : page.scrollBy(0, 30, row.selector, row.index);
            EXPECT_EQ(ok, row.ok) << row.selector;
        }
        EvalResult r;
        ASSERT_TRUE(page.evaluate(row.readBack, nullptr, &r));
        EXPECT_EQ(r.intValue, row.expected) << row.selector << (row.to ? " to" : " by");
    }
}

// Runs against the fake server, so the command list can be compared exactly. Both rows share one
// page, and the second must send the same sequence with only the referrer added.
TEST(PageNavigationCommands, NavigateSendsTheReferrerOnlyWhenGiven) {
    FakeDevTools server;
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    struct Row {
        const char* referrer;
        const char* params;
    };
    const Row rows[] = {
        {"", R"({"url":"http://a.test/"})"},
        {"http://r.test/", R"({"url":"http://a.test/","referrer":"http://r.test/"})"},
    };
    for (const auto& row : rows) {
        // The server keeps the commands of earlier rows too; this index marks where the current
        // row's begin.
        const size_t before = server.commands().size();
        ASSERT_TRUE(page.navigate("http://a.test/", row.referrer));
        std::vector<std::string> sent;
        std::string params;
        auto commands = server.commands();
        for (size_t i = before; i < commands.size(); ++i) {
            if (commands[i].method.find(".enable") != std::string::npos || commands[i].method.starts_with("Target."))
                continue;  // the opening sequence
            sent.push_back(commands[i].method);
            if (commands[i].method == "Page.navigate") {
                const auto& t = commands[i].text;
                const auto at = t.find("\"params\":");
                // The search text "params": is 9 characters long, so the copy starts at the
                // opening brace and runs through the first closing one. That is enough only
                // because these parameters hold no nested object.
                params = t.substr(at + 9, t.find('}', at) + 1 - (at + 9));
            }
        }
        // The order matters: Runtime.evaluate has to come before Page.navigate, since a mark set
        // afterwards could land in the new document.
        EXPECT_EQ(sent, (std::vector<std::string>{"Page.stopLoading", "Runtime.evaluate", "Page.navigate"}));
        EXPECT_EQ(params, row.params);
        EXPECT_FALSE(page.noNavigationPending());
    }
}
