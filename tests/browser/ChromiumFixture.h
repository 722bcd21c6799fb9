#pragma once
// One headless Chromium and one local page server per test program, a fresh
// tab per test. Derive test suites from ChromiumTest.

#include "../common/ChromiumProcess.h"
#include "../common/PageServer.h"
#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Polls `condition` until it holds or `limit` passes; the bound only keeps a
// broken case from hanging the run.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class ChromiumTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!s_browser) s_browser = std::make_unique<ChromiumProcess>();
        if (!s_server) s_server = std::make_unique<PageServer>();
    }
    // The browser and server live until the program ends (suites share them);
    // their destructors then kill the browser and stop the server.

    void SetUp() override {
        ASSERT_GT(s_browser->port(), 0) << "Chromium did not start";
        browser.setPort(s_browser->port());
    }

    void TearDown() override {
        for (const auto& id : m_opened) browser.closeTarget(id);
        // Tabs close asynchronously: the next test must not find this one's.
        eventually([&] {
            std::vector<browser::PageSession> pages;
            browser.listPages(pages);
            for (const auto& page : pages)
                for (const auto& id : m_opened)
                    if (page.targetId() == id) return false;
            return true;
        });
    }

    // Opens a tab on `url` and returns its page object, connected. The tab is
    // closed after the test.
    browser::PageSession openTab(const std::string& url = "about:blank") {
        const std::string id = browser.newTarget(url);
        EXPECT_FALSE(id.empty());
        m_opened.push_back(id);
        std::vector<browser::PageSession> pages;
        browser.listPages(pages);
        for (auto& p : pages)
            if (p.targetId() == id) {
                EXPECT_TRUE(p.connect());
                return p;
            }
        ADD_FAILURE() << "new tab not listed";
        return {};
    }

    // The string value of `script` in the page (or context); empty otherwise.
    static std::string evalText(browser::PageSession& page, const std::string& script,
                                const std::string* context = nullptr) {
        browser::EvalResult r;
        page.evaluate(script, context, &r);
        return r.stringValue;
    }

    // A new tab on `url`, once that document (not the tab's first blank one)
    // has loaded.
    browser::PageSession openLoaded(const std::string& url) {
        browser::PageSession page = openTab(url);
        EXPECT_TRUE(eventually([&] { return evalText(page, "location.href") == url && page.isLoadComplete(); }));
        return page;
    }

    // Closes a tab the test opened itself along with the others.
    void closeAfterTest(const std::string& targetId) { m_opened.push_back(targetId); }

    static PageServer& server() { return *s_server; }
    static ChromiumProcess& chromium() { return *s_browser; }

    browser::BrowserInstance browser;

private:
    static inline std::unique_ptr<ChromiumProcess> s_browser;
    static inline std::unique_ptr<PageServer> s_server;
    std::vector<std::string> m_opened;
};

}  // namespace testing_support
