#include "app/job/SharedBrowser.h"

#include <algorithm>

namespace app {

void SharedBrowser::setPort(int port) {
    std::lock_guard lock(m_mutex);
    m_browser.setPort(port);
}

void SharedBrowser::setPipe(std::shared_ptr<browser::PipeConnection> pipe) {
    std::lock_guard lock(m_mutex);
    m_browser.usePipe(std::move(pipe));
}

int SharedBrowser::replaceBrowser(std::shared_ptr<browser::PipeConnection> pipe) {
    {
        std::lock_guard lock(m_mutex);
        m_browser.usePipe(std::move(pipe));
        m_pages.clear();
        m_bound.reset();
    }
    return listPages();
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
    browser::BrowserInstance probe;
    {
        std::lock_guard lock(m_mutex);
        probe = m_browser;
    }
    return probe.answers();
}

int SharedBrowser::pageTargets() {
    browser::BrowserInstance probe;
    {
        std::lock_guard lock(m_mutex);
        probe = m_browser;
    }
    // A tab whose renderer crashed stays listed but shows nothing any more.
    std::vector<std::string> crashed;
    for (const auto& page : pages())
        if (page.hasCrashed()) crashed.push_back(page.targetId());
    std::vector<browser::TargetEntry> list;
    if (!probe.targets(list)) return 0;
    int live = 0;
    for (const auto& target : list) {
        if (target.type != "page") continue;
        live += std::find(crashed.begin(), crashed.end(), target.id) == crashed.end();
    }
    return live;
}

bool SharedBrowser::replacePage(const browser::PageSession& gone) {
    browser::BrowserInstance control;
    {
        std::lock_guard lock(m_mutex);
        control = m_browser;
    }
    const std::string fresh = control.newTarget("about:blank");
    if (fresh.empty()) return false;
    if (!gone.targetId().empty()) control.closeTarget(gone.targetId());
    browser::PageSession old = gone;
    old.disconnect();
    listPages();
    // The job works on the first page: the new tab.
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [&](const browser::PageSession& p) { return p.targetId() == fresh; });
    if (it == m_pages.end()) return false;
    std::rotate(m_pages.begin(), it, it + 1);
    return true;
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
