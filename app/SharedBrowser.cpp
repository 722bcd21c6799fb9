/*
 * Lets several threads share one browser's port, page list and bound page behind a single mutex.
 * Methods that talk to the browser copy what they need under the lock and send the request without
 * it. firstPage and pages ask the browser nothing: they return copies from the list that listPages
 * stored last, so listPages has to run before they can yield a page.
 */
#include "app/SharedBrowser.h"

#include "browser/DevToolsHttp.h"
#include "support/JsonDoc.h"

namespace app {

void SharedBrowser::setPort(int port) {
    std::lock_guard lock(m_mutex);
    m_browser.setPort(port);
}

int SharedBrowser::listPages() {
    // The request runs without the lock, so a browser that answers slowly
    // holds up nobody else; the refreshed list replaces the old one after.
    browser::BrowserInstance probe;
    std::vector<browser::PageSession> pages;
    {
        std::lock_guard lock(m_mutex);
        probe = m_browser;
        pages = m_pages;
    }
    const int count = probe.listPages(pages);
    std::lock_guard lock(m_mutex);
    // When two calls overlap, the one that ends last decides the stored list; each still returns
    // the count of its own request.
    m_pages = std::move(pages);
    return count;
}

int SharedBrowser::countTargets() {
    browser::BrowserInstance probe;
    {
        std::lock_guard lock(m_mutex);
        probe = m_browser;
    }
    return probe.countTargets();
}

bool SharedBrowser::closeAllPages() {
    browser::BrowserInstance target;
    {
        std::lock_guard lock(m_mutex);
        target = m_browser;
    }
    return target.closeAllPages();
}

std::optional<browser::PageSession> SharedBrowser::firstPage() {
    std::lock_guard lock(m_mutex);
    // An empty list gives no page, which callers must check for.
    if (m_pages.empty()) return std::nullopt;
    return m_pages.front();
}

std::vector<browser::PageSession> SharedBrowser::pages() {
    std::lock_guard lock(m_mutex);
    return m_pages;
}

void SharedBrowser::setBoundPage(const browser::PageSession& page) {
    std::lock_guard lock(m_mutex);
    m_bound = page;
}

std::optional<browser::PageSession> SharedBrowser::boundPage() {
    std::lock_guard lock(m_mutex);
    return m_bound;
}

bool SharedBrowser::answers() {
    std::string base;
    {
        std::lock_guard lock(m_mutex);
        base = m_browser.baseUrl();
    }
    // Any non-empty reply counts as an answer; its content is not looked at.
    return !browser::devToolsRequest("GET", base + "/json/version").empty();
}

int SharedBrowser::pageTargets() {
    std::string base;
    {
        std::lock_guard lock(m_mutex);
        base = m_browser.baseUrl();
    }
    support::JsonDoc list;
    // A missing or unreadable reply counts as no pages.
    if (!list.parse(browser::devToolsRequest("GET", base + "/json/list"))) return 0;
    int pages = 0;
    // The comparison adds 1 for a page and 0 for other targets, so two pages and a service worker
    // give 2.
    for (int i = 0; i < list.size(); ++i) pages += list.get_at(i).find_member("type").get_string() == "page";
    return pages;
}

void SharedBrowser::setStartedProcess(int pid) {
    std::lock_guard lock(m_mutex);
    m_startedPid = pid;
}

int SharedBrowser::startedProcess() {
    std::lock_guard lock(m_mutex);
    return m_startedPid;
}

}  // namespace app
