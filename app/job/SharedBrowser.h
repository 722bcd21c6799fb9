#pragma once
// SharedBrowser: the browser object, the page list and the bound page that
// the browser launch and the collection job share. The launch refreshes the
// list while a job may be reading it, so every access goes through here under
// one lock, which is never held across a request to the browser; the job
// takes a copy of the first page object for each operation (copies share the
// page's connection).

#include "browser/BrowserInstance.h"
#include "browser/PageSession.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace app {

class SharedBrowser {
public:
    void setPort(int port);
    // The browser's pipe (a browser the program started) instead of a port.
    void setPipe(std::shared_ptr<browser::PipeConnection> pipe);
    // Leads to another browser from now on (one started in place of the
    // first, over `pipe`): the pages of the old one are forgotten and the new
    // one's listed. Its number of pages.
    int replaceBrowser(std::shared_ptr<browser::PipeConnection> pipe);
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
    // Whether the browser answers (on its port or its pipe).
    bool answers();
    // The number of live page targets the browser lists now (a tab whose
    // renderer crashed does not count), without touching the page list; 0
    // when the browser does not answer.
    int pageTargets();
    // Opens a new tab in place of `gone` (a crashed one), closes that, and
    // makes the new tab the first page. False when no tab could be opened.
    bool replacePage(const browser::PageSession& gone);

    // The browser process the program started for this port (0: none).
    void setStartedProcess(int pid);
    int startedProcess();

private:
    std::mutex m_mutex;
    int m_startedPid = 0;
    browser::BrowserInstance m_browser;
    std::vector<browser::PageSession> m_pages;
    std::optional<browser::PageSession> m_bound;
};

}  // namespace app
