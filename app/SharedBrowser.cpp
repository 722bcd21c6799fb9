#include "app/SharedBrowser.h"

namespace app {

void SharedBrowser::setPort(int port) {
    std::lock_guard lock(m_mutex);
    m_browser.setPort(port);
}

int SharedBrowser::listPages() {
    std::lock_guard lock(m_mutex);
    return m_browser.listPages(m_pages);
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

}  // namespace app
