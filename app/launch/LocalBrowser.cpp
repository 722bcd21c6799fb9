#include "app/launch/LocalBrowser.h"

#include "app/job/SearchSite.h"
#include "app/launch/ProcessStart.h"
#include "app/launch/ProcessTree.h"
#include "browser/BrowserInstance.h"
#include "browser/PipeConnection.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// True once the tab opened on the start page has left its first blank
// document and loaded the start page (or the page saying it could not be
// loaded). A navigation started before that is overtaken by the start
// page's own, and the first keyword would be read from the start page.
bool startPageLoaded(browser::BrowserInstance& control) {
    std::vector<browser::PageSession> pages;
    if (control.listPages(pages) <= 0) return false;
    bool loaded = false;
    for (auto& page : pages) {
        if (loaded || page.url() != startPageAddress()) continue;
        browser::EvalResult state;
        loaded = page.evaluate("location.href + ' ' + document.readyState", nullptr, &state) &&
                 state.stringValue.rfind("about:blank", 0) != 0 && state.stringValue.ends_with(" complete");
    }
    // The job opens sessions of its own; these ones go.
    for (auto& page : pages) page.disconnectPage();
    return loaded;
}

bool hasPage(browser::BrowserInstance& control) {
    std::vector<browser::TargetEntry> targets;
    if (!control.targets(targets)) return false;
    return std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.type == "page"; });
}

}  // namespace

long sharedMemoryMiB() {
    struct statvfs fs {};
    if (::statvfs("/dev/shm", &fs) != 0) return -1;
    return static_cast<long>(static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize / (1024 * 1024));
}

bool sharedMemoryTooSmall() {
    const long size = sharedMemoryMiB();
    return size >= 0 && size < 512;
}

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
    // Profiles of browsers whose program was killed are left behind: they go
    // now (with a proxy's password, when one was set up in them).
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error = "there is no temporary folder for the browser's profile";
        return false;
    }
    removeOrphanedProfiles(temp);
    if (!m_profile.make(temp, error)) return false;
    const std::string& profile = m_profile.path();
    std::vector<std::string> args = {program,
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile,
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
    if (sharedMemoryTooSmall()) args.push_back("--disable-dev-shm-usage");
    if (m_proxy.proxyKind > 0) {
        const std::string folder = unpackExtension(proxyAssistantPackageName(), profile);
        if (folder.empty() || !configureProxyAssistant(m_proxy, folder + "/background.js", true)) {
            error = "the proxy extension could not be set up in " + profile;
            end();
            return false;
        }
        args.push_back("--load-extension=" + folder);
    }
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    args.push_back(startPageAddress());
    // DevTools over a pipe: the browser reads commands on its descriptor 3
    // and writes on 4. Both pipes close with exec everywhere else.
    int toBrowser[2] = {-1, -1};
    int fromBrowser[2] = {-1, -1};
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]})
            if (fd >= 0) ::close(fd);
        error = "no pipe for the browser's DevTools could be made";
        end();
        return false;
    }
    // Its own messages (about the system bus and the like) would drown the
    // command's progress: they go nowhere.
    const bool started = startProgram(args, &m_pid, true, true, {{toBrowser[0], 3}, {fromBrowser[1], 4}});
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    if (!started) {
        ::close(toBrowser[1]);
        ::close(fromBrowser[0]);
        error = "the browser " + program + " could not be started";
        end();
        return false;
    }
    m_pipe = browser::PipeConnection::open(fromBrowser[0], toBrowser[1]);
    if (!m_pipe) {
        error = "the browser's DevTools pipe could not be opened";
        end();
        return false;
    }
    return true;
}

bool LocalBrowser::waitReady(std::string& error, int waitSeconds, const std::atomic<bool>* cancel) {
    if (m_pid <= 0 || !m_pipe) {
        error = "the browser was not started";
        return false;
    }
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    const std::string& program = m_program;
    const bool headless = m_headless;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    browser::BrowserInstance control;
    control.usePipe(m_pipe);
    while (std::chrono::steady_clock::now() < deadline && startedProcessRunning(m_pid) && !cancelled()) {
        if (hasPage(control)) {
            // The page is there; the run may start once the start page has
            // loaded, or when that takes past the deadline, without it.
            while (std::chrono::steady_clock::now() < deadline && !cancelled() && !startPageLoaded(control))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!cancelled()) return true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (cancelled())
        error = "the start of the browser " + program + " was interrupted";
    else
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
        // Its helpers end a moment after it, and until they do some write
        // into the profile: the storage service makes its folders anew, so
        // that a profile removed before them comes back. Every helper
        // carries the profile folder among its arguments.
        if (!m_profile.path().empty()) {
            const std::string profileArgument = "--user-data-dir=" + m_profile.path();
            for (int i = 0; i < 50; ++i) {
                const std::vector<pid_t> helpers = processesWithArgument(profileArgument);
                if (helpers.empty()) break;
                for (pid_t helper : helpers) ::kill(helper, SIGKILL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    if (m_pipe) {
        m_pipe->close();
        m_pipe.reset();
    }
    m_profile.remove();
}

}  // namespace app
