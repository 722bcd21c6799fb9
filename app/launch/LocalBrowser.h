#pragma once
// A Chromium the command line starts for itself: a fresh profile of its own
// in a temporary folder, DevTools over a pipe (no port is opened, so no other
// local user can drive it), the search site's start page, optionally without
// a window. It ends with this object (and with the thread that started it,
// should the program die, kill -9 included), and its profile goes with it;
// profiles whose program died are removed by the next launch. The window's
// "打开浏览器" starts its browser differently (the user's path, port 9888, a
// profile in the program's folder) and leaves it running.

#include "app/launch/BrowserLaunch.h"
#include "app/launch/ProfileFolder.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace browser {
class PipeConnection;
}

namespace app {

// The browser the command line uses when none is named: the first of
// "chromium", "google-chrome" (looked up in PATH) and
// "/usr/lib/chromium/chromium" that exists; empty when none does.
std::string findBrowser();

// Whether /dev/shm holds less than Chromium needs for long runs (512 MiB;
// containers often give 64): browsers started then keep their shared memory
// in the temporary folder instead (--disable-dev-shm-usage), as pages that
// outgrow /dev/shm crash.
bool sharedMemoryTooSmall();
// The size of /dev/shm in MiB; -1 when it cannot be read.
long sharedMemoryMiB();

class LocalBrowser {
public:
    LocalBrowser() = default;
    ~LocalBrowser();
    LocalBrowser(const LocalBrowser&) = delete;
    LocalBrowser& operator=(const LocalBrowser&) = delete;

    // Starts `program` and waits up to `waitSeconds` until it lists a page and
    // that page has loaded the start page.
    // `extraArguments` are added to its command line as they are. False with
    // `error` saying why.
    bool start(const std::string& program, bool headless, std::string& error, int waitSeconds = 30,
               const std::vector<std::string>& extraArguments = {});
    // start in two steps, so that several browsers start side by side: launch
    // starts the process (on the calling thread, which it ends with), waitReady
    // waits for its page as start does, and gives up at once (the browser
    // ended) when `cancel` turns true.
    bool launch(const std::string& program, bool headless, std::string& error,
                const std::vector<std::string>& extraArguments = {});
    bool waitReady(std::string& error, int waitSeconds = 30, const std::atomic<bool>* cancel = nullptr);
    // A proxy for the next start, set through the built-in proxy assistant
    // extension (user and password UTF-8). Kind 0: none.
    void setProxy(const ProxyAssistantSettings& proxy) { m_proxy = proxy; }
    // Its DevTools connection (null before a launch).
    const std::shared_ptr<browser::PipeConnection>& pipe() const { return m_pipe; }
    pid_t pid() const { return m_pid; }
    // The profile folder (empty before a launch).
    const std::string& profile() const { return m_profile.path(); }
    // Ends the browser and removes its profile (the destructor does too).
    void end();

private:
    ProfileFolder m_profile;
    std::string m_program;
    bool m_headless = true;
    ProxyAssistantSettings m_proxy;
    pid_t m_pid = 0;
    std::shared_ptr<browser::PipeConnection> m_pipe;
};

}  // namespace app
