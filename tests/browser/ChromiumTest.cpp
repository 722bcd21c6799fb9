// The DevTools client against a real headless Chromium: one browser for the
// whole program, a fresh tab per test, pages from a local server.

#include "ChromiumFixture.h"
#include "browser/BrowserInstance.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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
    server().page("/parent.html", "<p>parent</p><iframe src='" + server().url("/child.html", "localhost") + "'></iframe>");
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
    ASSERT_TRUE(eventually([&] {
        return page.evaluate("navigator.userAgent", &context, &r) && r.stringValue == "collector-test-agent";
    }));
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
            std::string command = makeCommand("Runtime.evaluate", R"js({"expression":"new Promise(()=>{})","awaitPromise":true})js");
            answered[i] = sendCommand(command, reply, pages[i].client());
            ended[i] = Clock::now();
        });
    std::this_thread::sleep_for(300ms);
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
