// The endpoint operations against a local server that plays the browser's
// DevTools HTTP endpoints, for the cases a real browser will not show.

#include "../common/PageServer.h"
#include "browser/BrowserInstance.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace browser;
using testing_support::PageServer;

namespace {

int count(const std::vector<std::string>& requests, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }));
}

}  // namespace

TEST(BrowserInstance, PageWithoutWebSocketAddressStillGetsAnObject) {
    PageServer server;
    // Two targets, of which only the worker has a socket address: listPages must return 1 for the
    // page, while countTargets returns 2.
    server.page("/json/list", R"([{"type":"page","id":"A","title":"t"},
                                  {"type":"service_worker","id":"W","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/W"}])",
                "application/json");
    BrowserInstance browser;
    browser.setPort(server.port());
    EXPECT_EQ(browser.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
    std::vector<PageSession> pages;
    ASSERT_EQ(browser.listPages(pages), 1);
    EXPECT_TRUE(pages[0].webSocketUrl().empty());
    // The list does give this page the id "A", but without a socket address the object reports
    // none.
    EXPECT_TRUE(pages[0].targetId().empty());
    EXPECT_EQ(pages[0].listUrl(), "http:///json/list");
    EXPECT_FALSE(pages[0].connect());
    EXPECT_EQ(browser.countTargets(), 2);  // every type counts
    // Without a target id the object cannot be matched: it is replaced.
    const int key = pages[0].sessionKey();
    // The same vector goes in again, since listPages compares its objects with the new list; the
    // key is copied first because the call replaces the object.
    ASSERT_EQ(browser.listPages(pages), 1);
    EXPECT_NE(pages[0].sessionKey(), key);
}

TEST(BrowserInstance, UnreadableListEmptiesAfterTwoTries) {
    PageServer server;
    server.page("/json/list", "<html>not json</html>");
    BrowserInstance browser;
    browser.setPort(server.port());
    // Starts with two objects so that the emptying shows; an already empty vector would pass even
    // if listPages left it alone.
    std::vector<PageSession> pages(2);
    EXPECT_EQ(browser.listPages(pages), 0);
    EXPECT_TRUE(pages.empty());
    // Both requests come from the single listPages call; counted before countTargets can add any
    // of its own.
    EXPECT_EQ(count(server.requests(), "GET /json/list"), 2);
    EXPECT_EQ(browser.countTargets(), 0);
    EXPECT_TRUE(browser.newTarget("").empty());
}

TEST(BrowserInstance, NothingListeningIsAFailureValue) {
    PageServer server;
    BrowserInstance browser;
    browser.setPort(1);  // nothing listens on port 1
    std::vector<PageSession> pages(1);
    EXPECT_EQ(browser.listPages(pages), 0);
    EXPECT_EQ(browser.countTargets(), 0);
    // With no pages listed there is nothing to close, which counts as success, whereas the proxy
    // call below needs its popup opened and so fails.
    EXPECT_TRUE(browser.closeAllPages());
    EXPECT_FALSE(browser.setProxyViaExtension(1, "h", 1, "", ""));
}

TEST(BrowserInstance, EndpointRequestsAreTheOnesChromiumWants) {
    PageServer server;
    server.page("/json/list", R"([{"type":"other","id":"X"}])", "application/json");
    server.page("/json/new", R"({"id":"NEW1","type":"page"})", "application/json");
    BrowserInstance browser;
    browser.setPort(server.port());

    EXPECT_TRUE(browser.closeAllPages());  // no page target: nothing to close
    EXPECT_EQ(count(server.requests(), "GET /json/close/"), 0);

    EXPECT_EQ(browser.newTarget(""), "NEW1");
    EXPECT_EQ(browser.newTarget("http://a.test/x"), "NEW1");
    browser.activateTarget("T1");
    browser.closeTarget("T2");
    const auto requests = server.requests();
    // The method is part of the check, because Chromium refuses to open a tab through GET.
    EXPECT_EQ(count(requests, "PUT /json/new"), 2);
    EXPECT_EQ(count(requests, "PUT /json/new?http://a.test/x"), 1);
    EXPECT_EQ(count(requests, "PUT /json/new "), 0);
    // Compares whole strings, since the prefix count above takes in both calls; a bare "?" after
    // an empty address would make this 0.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "PUT /json/new"), 1);  // no question mark
    EXPECT_EQ(count(requests, "GET /json/activate/T1"), 1);
    EXPECT_EQ(count(requests, "GET /json/close/T2"), 1);
}

TEST(BrowserInstance, ProxyPopupIsOpenedWithEncodedValuesAndAwaited) {
    PageServer server;
    server.page("/json/new", R"({"id":"POPUP"})", "application/json");
    server.page("/json/list", R"([{"type":"page","id":"OTHER"}])", "application/json");
    BrowserInstance browser;
    browser.setPort(server.port());
    EXPECT_TRUE(browser.setProxyViaExtension(0, "10.0.0.1", 8080, "me", "p&ss#1"));
    const auto requests = server.requests();
    // At least one request must follow the one that opens the popup.
    ASSERT_GE(requests.size(), 2u);
    // The arguments arrive in order as a to e, with 0 sent as an empty a. In the password &
    // becomes %26 and # becomes %23; left raw, & would end the value and # would start the
    // fragment.
    EXPECT_EQ(requests[0], std::string("PUT /json/new?chrome-extension://") + BrowserInstance::kProxyExtensionId +
                               "/popup.html?a=&b=10.0.0.1&c=8080&d=me&e=p%26ss%231");
}
