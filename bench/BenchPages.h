#pragma once
// Shared by the benchmarks that drive Chromium pages: a new tab opened and
// connected, one fresh tab left alone in the browser, and a poll with a time
// limit.

#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench_support {

// Opens a tab on `url` and connects `out` to it; false when either fails.
inline bool openPage(browser::BrowserInstance& instance, const std::string& url, browser::PageSession& out) {
    const std::string id = instance.newTarget(url);
    std::vector<browser::PageSession> pages;
    instance.listPages(pages);
    for (auto& p : pages)
        if (!id.empty() && p.targetId() == id) {
            out = p;
            return out.connect();
        }
    return false;
}

// Closes every tab but a fresh blank one, so every side starts alike; the
// DevTools address of that tab, empty on failure.
inline std::string freshTab(int port) {
    browser::BrowserInstance control;
    control.setPort(port);
    const std::string id = control.newTarget("about:blank");
    if (id.empty()) return {};
    std::vector<browser::PageSession> pages;
    control.listPages(pages);
    for (auto& page : pages)
        if (page.targetId() != id) control.closeTarget(page.targetId());
    for (int i = 0; i < 100; ++i) {
        if (control.listPages(pages) == 1 && pages[0].targetId() == id) return pages[0].webSocketUrl();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Polls `condition` every 20 ms for at most 10 s.
template <class F>
bool waitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace bench_support
