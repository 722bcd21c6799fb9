#include "app/launch/LocalBrowser.h"

#include "app/job/SearchSite.h"
#include "app/launch/ProcessStart.h"
#include "browser/BrowserInstance.h"
#include "browser/DevToolsHttp.h"
#include "support/JsonDoc.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

int pageCount(int port) {
    support::JsonDoc list;
    if (!list.parse(browser::devToolsRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/json/list")))
        return 0;
    int pages = 0;
    for (int i = 0; i < list.size(); ++i) pages += list.get_at(i).find_member("type").get_string() == "page";
    return pages;
}

// True once the tab opened on the start page has left its first blank
// document and loaded the start page (or the page saying it could not be
// loaded). A navigation started before that is overtaken by the start
// page's own, and the first keyword would be read from the start page.
bool startPageLoaded(int port) {
    browser::BrowserInstance control;
    control.setPort(port);
    std::vector<browser::PageSession> pages;
    if (control.listPages(pages) <= 0) return false;
    for (auto& page : pages) {
        if (page.url() != startPageAddress()) continue;
        browser::EvalResult state;
        if (page.evaluate("location.href + ' ' + document.readyState", nullptr, &state) &&
            state.stringValue.rfind("about:blank", 0) != 0 && state.stringValue.ends_with(" complete"))
            return true;
    }
    return false;
}

}  // namespace

std::string findBrowser() {
    for (const char* name : {"chromium", "google-chrome", "/usr/lib/chromium/chromium"}) {
        const std::string found = findProgram(name);
        if (!found.empty()) return found;
    }
    return {};
}

LocalBrowser::~LocalBrowser() { end(); }

bool LocalBrowser::start(const std::string& program, bool headless, std::string& error, int waitSeconds,
                         const std::vector<std::string>& extraArguments) {
    return launch(program, headless, error, extraArguments) && waitReady(error, waitSeconds);
}

bool LocalBrowser::launch(const std::string& program, bool headless, std::string& error,
                          const std::vector<std::string>& extraArguments) {
    end();
    m_program = program;
    m_headless = headless;
    if (findProgram(program).empty()) {
        error = "the browser " + program + " was not found or cannot be run";
        return false;
    }
    std::string pattern = (fs::temp_directory_path() / "search-collector-profile-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error = "no temporary folder for the browser's profile could be made";
        return false;
    }
    m_profile = pattern;
    std::vector<std::string> args = {program,
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + m_profile,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync"};
    if (headless)
        args.push_back("--headless");
    else
        args.push_back("--window-size=1000,650");
    // Chromium refuses to run as root without its sandbox switched off;
    // --test-type hides the warning bar that causes.
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox");
        args.push_back("--test-type");
    }
    if (m_proxy.proxyKind > 0) {
        const std::string folder = unpackExtension(proxyAssistantPackageName(), m_profile);
        if (folder.empty() || !configureProxyAssistant(m_proxy, folder + "/background.js", true)) {
            error = "the proxy extension could not be set up in " + m_profile;
            end();
            return false;
        }
        args.push_back("--load-extension=" + folder);
    }
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    args.push_back(startPageAddress());
    // Its own messages (about the system bus and the like) would drown the
    // command's progress: they go nowhere.
    if (!startProgram(args, &m_pid, true, true)) {
        error = "the browser " + program + " could not be started";
        end();
        return false;
    }
    return true;
}

bool LocalBrowser::waitReady(std::string& error, int waitSeconds) {
    if (m_pid <= 0) {
        error = "the browser was not started";
        return false;
    }
    const std::string& program = m_program;
    const bool headless = m_headless;
    // Chromium writes the port it listens on into the profile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    const fs::path portFile = fs::path(m_profile) / "DevToolsActivePort";
    while (std::chrono::steady_clock::now() < deadline && startedProcessRunning(m_pid)) {
        if (m_port == 0) {
            std::ifstream in(portFile);
            int port = 0;
            if (in >> port && port > 0) m_port = port;
        }
        if (m_port > 0 && pageCount(m_port) > 0) {
            // The page is there; the run may start once the start page has
            // loaded, or when that takes past the deadline, without it.
            while (std::chrono::steady_clock::now() < deadline && !startPageLoaded(m_port))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = startedProcessRunning(m_pid)
                ? "the browser " + program + " did not open a page within " + std::to_string(waitSeconds) + " s"
                : "the browser " + program + " ended right after it was started" +
                      (headless ? std::string() : " (is there a display?)");
    end();
    return false;
}

void LocalBrowser::end() {
    if (m_pid > 0) {
        if (signalStartedProcess(m_pid, SIGTERM)) {
            for (int i = 0; i < 50 && startedProcessRunning(m_pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (signalStartedProcess(m_pid, SIGKILL)) {
                for (int i = 0; i < 50 && startedProcessRunning(m_pid); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        m_pid = 0;
    }
    m_port = 0;
    if (!m_profile.empty()) {
        std::error_code ec;
        fs::remove_all(m_profile, ec);
        m_profile.clear();
    }
}

}  // namespace app
