#pragma once
// SharedBrowser: the browser object, the page list and the bound page that
// the browser launch and the collection job share. The launch refreshes the
// list while a job may be reading it, so every access goes through here under
// one lock; the job takes a copy of the first page object for each
// operation (copies share the page's connection).

#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"

#include <mutex>
#include <optional>
#include <vector>

namespace app {

class SharedBrowser {
public:
    void setPort(int port);
    // Refreshes the page list from the browser; its new size.
    int listPages();
    // The number of targets the browser lists; 0 when it does not answer.
    int countTargets();
    bool closeAllPages();
    // The first entry of the page list, if there is one.
    std::optional<browser::PageSession> firstPage();
    std::vector<browser::PageSession> pages();
    void setBoundPage(const browser::PageSession& page);
    std::optional<browser::PageSession> boundPage();

private:
    std::mutex m_mutex;
    browser::BrowserInstance m_browser;
    std::vector<browser::PageSession> m_pages;
    std::optional<browser::PageSession> m_bound;
};

}  // namespace app
