// The DevTools client against a real headless Chromium: one browser for the
// whole program, a fresh tab per test, pages from a local server.

#include "ChromiumFixture.h"
#include "browser/BrowserInstance.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "browser/PendingReplies.h"
#include "browser/WebSocketClient.h"
#include "browser/WebSocketLink.h"
#include "support/ThreadTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace browser;
using testing_support::ChromiumProcess;
using testing_support::PageServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using testing_support::eventually;

class Chromium : public testing_support::ChromiumTest {};

}  // namespace

TEST_F(Chromium, ListPagesKeepsObjectsInStepWithTargets) {
    std::vector<PageSession> pages;
    const int first = browser.listPages(pages);
    ASSERT_GE(first, 1);
    std::vector<int> keys;
    for (auto& p : pages) keys.push_back(p.sessionKey());
    // Unchanged browser: the same objects.
    EXPECT_EQ(browser.listPages(pages), first);
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].sessionKey(), keys[i]);
    EXPECT_GE(browser.countTargets(), first);

    // A new tab is appended with a new object; a closed one is dropped.
    const std::string id = browser.newTarget("about:blank");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(browser.listPages(pages), first + 1);
    EXPECT_EQ(pages.back().targetId(), id);
    EXPECT_GT(pages.back().sessionKey(), keys.back());
    EXPECT_EQ(pages.back().listUrl(), browser.baseUrl() + "/json/list");
    browser.closeTarget(id);
    EXPECT_TRUE(eventually([&] { return browser.listPages(pages) == first; }));
    for (auto& p : pages) EXPECT_NE(p.targetId(), id);
}

TEST_F(Chromium, ClosedTabsLeaveNeitherClientsNorRecords) {
    server().page("/closing.html", "<p>closing</p>");
    // Each disconnect destroys the clients stopped before it.
    struct ShortLateDestroy {
        ShortLateDestroy() { setLateDestroyMs(0); }
        ~ShortLateDestroy() { setLateDestroyMs(80000); }
    } shortLateDestroy;
    std::vector<PageSession> pages;
    const int first = browser.listPages(pages);
    ASSERT_GE(first, 1);
    const std::size_t before = liveClientCount();
    for (int round = 0; round < 5; ++round) {
        const std::string id = browser.newTarget(server().url("/closing.html"));
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(browser.listPages(pages), first + 1);
        PageSession& page = pages.back();
        ASSERT_EQ(page.targetId(), id);
        ASSERT_TRUE(page.connect());
        const int key = page.sessionKey();
        ASSERT_TRUE(eventually([&] { return !sessionStores().contexts(key).empty(); }));
        browser.closeTarget(id);
        ASSERT_TRUE(eventually([&] { return browser.listPages(pages) == first; }));
        EXPECT_TRUE(sessionStores().contexts(key).empty()) << round;
    }
    // Only the client stopped last is still waiting for its late destruction.
    EXPECT_LE(liveClientCount(), before + 1);
}

TEST_F(Chromium, RefreshKeepsTheConnectionOfASecondObjectForALiveTarget) {
    PageSession page = openTab();
    std::vector<PageSession> pages;
    browser.listPages(pages);
    // Two objects for the open tab, both sharing its connection: the refresh
    // drops one of the two, and the tab's connection stays.
    for (auto& p : pages)
        if (p.targetId() == page.targetId()) p = page;
    pages.push_back(page);
    const int listed = browser.listPages(pages);
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [&](auto& p) { return p.targetId() == page.targetId(); }), 1);
    EXPECT_EQ(browser.listPages(pages), listed);
    ASSERT_TRUE(page.client());
    EXPECT_TRUE(page.client()->isUpgraded());
    EXPECT_EQ(evalText(page, "'still'"), "still");
}

TEST_F(Chromium, ConnectStoppedBeforeItsSessionOpenedLeavesNoHalfOpenedSession) {
    server().page("/stopped.html", "<p>stopped</p>");
    const std::string id = browser.newTarget(server().url("/stopped.html"));
    ASSERT_FALSE(id.empty());
    closeAfterTest(id);
    std::vector<PageSession> pages;
    browser.listPages(pages);
    PageSession page;
    for (auto& p : pages)
        if (p.targetId() == id) page = p;
    ASSERT_EQ(page.targetId(), id);

    // A run stopped while it connects ...
    std::stop_source stopped;
    stopped.request_stop();
    bool connected = true;
    std::thread([&] {
        support::StopTokenScope scope(stopped.get_token());
        connected = page.connect();
    }).join();
    EXPECT_FALSE(connected);
    // ... leaves nothing that the next run would take for an open session:
    // that one gets the page's contexts, so load detection works.
    ASSERT_TRUE(page.connect());
    EXPECT_TRUE(eventually([&] { return page.isLoadComplete(); }));
}

TEST_F(Chromium, ConnectionTheServerClosedIsNotReusedWhileAChildProcessRuns) {
    // The browser opens a connection ahead of use; a test starts a child
    // process while the server holds it; the server closes it unused. The
    // browser must see that close, or it sends the next request on the
    // connection and the navigation never gets an answer.
    server().page("/ahead.html", "<p>ahead</p>");
    server().page("/after-child.html", "<p>after the child</p>");
    PageSession page = openLoaded(server().url("/ahead.html"));
    ASSERT_TRUE(eventually([&] { return server().openConnections() == 0; }));
    ASSERT_TRUE(page.evaluate("var l=document.createElement('link');l.rel='preconnect';l.href='" + server().url("/") +
                              "';document.head.appendChild(l)"));
    ASSERT_TRUE(eventually([&] { return server().openConnections() > 0; }));
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(eventually([&] { return server().openConnections() == 0; }));  // closed unused

    const std::string url = server().url("/after-child.html");
    EXPECT_TRUE(page.navigate(url));
    EXPECT_TRUE(eventually([&] { return evalText(page, "location.href") == url && page.isLoadComplete(); }));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Chromium, TargetInfoIsRead) {
    server().page("/info.html", "<title>Info page</title><p>x</p>");
    PageSession page = openTab(server().url("/info.html"));
    EXPECT_TRUE(eventually([&] { return page.title() == "Info page"; }));
    EXPECT_EQ(page.type(), "page");
    EXPECT_EQ(page.url(), server().url("/info.html"));
}

TEST_F(Chromium, EvaluateReadsEveryKindOfResult) {
    PageSession page = openTab();
    struct Row {
        const char* expression;
        const char* type;
        std::string text;
        int integer;
        double number;
        bool boolean;
        bool exception;
    };
    const Row rows[] = {
        {"'a' + 'b'", "string", "ab", 0, 0, false, false},
        {"String.fromCharCode(0x624b, 0x673a)", "string", "\xca\xd6\xbb\xfa", 0, 0, false, false},  // 手机 in GBK
        {"6 * 7", "number", "", 42, 42.0, false, false},
        {"1.5", "number", "", 1, 1.5, false, false},
        {"3 > 2", "boolean", "", 0, 0, true, false},
        {"undefined", "undefined", "", 0, 0, false, false},
        {"(() => { throw new Error('no') })()", "object", "", 0, 0, false, true},
    };
    for (const auto& row : rows) {
        EvalResult r;
        ASSERT_TRUE(page.evaluate(row.expression, nullptr, &r)) << row.expression;
        EXPECT_EQ(r.type, row.type) << row.expression;
        EXPECT_EQ(r.stringValue, row.text) << row.expression;
        EXPECT_EQ(r.intValue, row.integer) << row.expression;
        EXPECT_DOUBLE_EQ(r.numberValue, row.number) << row.expression;
        EXPECT_EQ(r.boolValue, row.boolean) << row.expression;
        EXPECT_EQ(r.hasException, row.exception) << row.expression;
    }
    // A GBK expression reaches the page as the same characters.
    EvalResult r;
    ASSERT_TRUE(page.evaluate("'\xca\xd6\xbb\xfa'.length", nullptr, &r));
    EXPECT_EQ(r.intValue, 2);
}

TEST_F(Chromium, PagesCommandInParallel) {
    PageSession a = openTab();
    PageSession b = openTab();
    std::atomic<int> wrong{0};
    auto work = [&](PageSession& page, int base) {
        for (int i = 0; i < 100; ++i) {
            EvalResult r;
            if (!page.evaluate(std::to_string(base + i) + "+1", nullptr, &r) || r.intValue != base + i + 1) ++wrong;
        }
    };
    std::thread ta([&] { work(a, 1000); });
    std::thread tb([&] { work(b, 5000); });
    ta.join();
    tb.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(Chromium, CrossSiteFrameIsAttachedSetUpAndResumed) {
    server().page("/child.html", "<p id=c>child</p><script>document.title=navigator.userAgent</script>");
    server().page("/parent.html",
                  "<p>parent</p><iframe src='" + server().url("/child.html", "localhost") + "'></iframe>");
    PageSession page = openTab();
    PageSetting ua;
    ua.kind = 6;
    ua.method = "Network.setUserAgentOverride";
    ua.paramsJson = R"({"userAgent":"collector-test-agent"})";
    ua.sessionKey = page.sessionKey();
    sessionStores().recordSetting(ua, true);
    ASSERT_TRUE(page.evaluate("document.location='" + server().url("/parent.html") + "'"));

    // The frame's own session reports an execution context once it runs.
    ASSERT_TRUE(eventually([&] { return !page.childSessionIds().empty(); }));
    std::string context;
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : sessionStores().contexts(page.sessionKey()))
            if (!refTail(e.contextRef).empty()) context = e.contextRef;
        return !context.empty();
    }));
    EvalResult r;
    ASSERT_TRUE(eventually(
        [&] { return page.evaluate("navigator.userAgent", &context, &r) && r.stringValue == "collector-test-agent"; }));
    ASSERT_TRUE(page.evaluate("document.getElementById('c').textContent", &context, &r));
    EXPECT_EQ(r.stringValue, "child");
}

TEST(ChromiumCrash, KilledBrowserWakesEveryWaitingCaller) {
    ChromiumProcess chromium;
    ASSERT_GT(chromium.port(), 0);
    BrowserInstance browser;
    browser.setPort(chromium.port());
    std::vector<PageSession> pages;
    for (int i = 0; i < 2; ++i) browser.newTarget("about:blank");
    ASSERT_GE(browser.listPages(pages), 3);
    for (auto& p : pages) ASSERT_TRUE(p.connect());
    std::vector<std::thread> callers;
    std::vector<Clock::time_point> ended(pages.size());
    std::vector<int> answered(pages.size(), -1);
    for (size_t i = 0; i < pages.size(); ++i)
        callers.emplace_back([&, i] {
            // A promise that never settles keeps the reply pending.
            std::string reply;
            std::string command =
                makeCommand("Runtime.evaluate", R"js({"expression":"new Promise(()=>{})","awaitPromise":true})js");
            answered[i] = sendCommand(command, reply, pages[i].client());
            ended[i] = Clock::now();
        });
    // Every caller is waiting for its reply.
    ASSERT_TRUE(eventually([&] { return PendingReplies::instance().size() >= pages.size(); }, 30s));
    auto killedAt = Clock::now();
    chromium.kill();
    for (auto& t : callers) t.join();
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(answered[i], NoReply);
        EXPECT_LT(ended[i] - killedAt, 1s);  // woken by the closed link, not the reply wait
    }
    // Commands on the dead browser fail at once.
    EXPECT_FALSE(pages[0].evaluate("1"));
}
