#pragma once
// The browser launch behind "打开浏览器", and the general Chromium starter it
// is built on: a fresh profile in the program's folder, a command line built
// piece by piece, the built-in extensions (a proxy assistant and a canvas
// fingerprint guard) and extensions copied from folders.
//
// Two kinds of text meet here. What the user typed or the window shows (the
// command head from the path box, the option texts, the extra arguments, the
// proxy settings) is GBK, the window's code page. Paths (the profile, source
// folders, extension folders and names, scripts) are file-system paths in the
// system's encoding and are never converted, so a folder name GBK cannot
// spell still names the same folder. The command line is built in the
// system's encoding: GBK texts are converted first, and every value is
// quoted after conversion. Paths join their parts with "/".

#include "app/job/SharedBrowser.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace app {

inline constexpr int kDevToolsPort = 9888;

// How Chromium is to start. Flags are on only when they equal 1; a window
// edge of 99999 stands for 0.
struct ChromeLaunchOptions {
    std::string proxyServer;
    std::string userAgent;
    int startMaximized = 0;
    int ignoreCertificateErrors = 0;
    int keepDefaultBrowserCheck = 0;
    int keepFirstRun = 0;
    int noReferrers = 0;
    std::string language;
    int disableJava = 0;
    int disableImages = 0;
    int disablePlugins = 0;
    int singleProcess = 0;
    int disableJavascript = 0;
    int disableWebSecurity = 0;
    int windowX = 0;
    int windowY = 0;
    int windowWidth = 0;
    int windowHeight = 0;
};

// Proxy kinds: 0 none, 1 http, 2 https, 3 socks4, 4 socks5, 5 direct, 6 system.
struct ProxyAssistantSettings {
    int proxyKind = 0;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};

// Extensions to copy into the profile and load: (folder name, source folder).
using ExtensionList = std::vector<std::pair<std::string, std::string>>;

// Names of the built-in packages.
std::string proxyAssistantPackageName();  // "代理助手"
std::string canvasGuardPackageName();     // "canvas指纹"

// The built-in package of that name (index, separator, data); empty for any
// other name.
std::string builtInPackage(const std::string& packageName);

// Writes the files of `package` (a block in the package format) under
// `profileDir` and returns the extension's folder (profile, top folder,
// extension id, version); "" for a malformed block.
std::string unpackPackage(const std::string& package, const std::string& profileDir);

// unpackPackage of the built-in package `packageName`; "" for other names.
std::string unpackExtension(const std::string& packageName, const std::string& profileDir);

// Writes the proxy settings into the proxy assistant's background script.
// The settings' texts are GBK, or UTF-8 when `textIsUtf8`. False when the
// script cannot be read or written.
bool configureProxyAssistant(const ProxyAssistantSettings& settings, const std::string& scriptPath,
                             bool textIsUtf8 = false);

// Copies the files lying directly in `sourceProfile` and in its "Default"
// folder into the fresh profile.
void copyProfile(const std::string& profileDir, const std::string& sourceProfile);

// Copies `sourceFolder` to profileDir/name (replacing what was there) and
// returns that folder; "" when `name` is not a plain folder name or the copy
// fails.
std::string copyExtensionFolder(const std::string& name, const std::string& sourceFolder,
                                const std::string& profileDir);

// Prepares the profile and the extensions, builds the command line and
// starts the process; whether it was started. `commandLine` receives the
// whole command line (in the system's encoding) when given. An empty
// `profileDir` starts nothing.
bool runChrome(const std::string& commandHead, int port, const std::string& profileDir, bool recreateProfile,
               const std::string& sourceProfile, const ChromeLaunchOptions& options, const std::string& extraArguments,
               ProxyAssistantSettings proxyAssistant, bool canvasGuard, const ExtensionList& extensions,
               std::string* commandLine = nullptr, pid_t* pid = nullptr);

// What "打开浏览器" passes to runChrome.
ChromeLaunchOptions openBrowserOptions();
std::string openBrowserExtraArguments();
// runDirectory()/port; empty when the program has no usable folder.
std::string profileDirectory(int port);

// Why startChrome gave up, for the launch to tell the user.
enum class LaunchOutcome {
    Bound,            // a page of the new browser is bound
    NoProgram,        // the path names no program that can run: nothing was started or closed
    NoProfileFolder,  // no folder for the profile: nothing was started
    OldBrowserStays,  // the browser already on the port would not end
    NoPage,           // the browser did not answer with a page in time
};

// Starts Chromium on `port` with a fresh profile and waits (at most about
// 10 s) for its page targets; true when a page got bound. `commandHead` is
// the executable's path, a space and the start page.
bool startChrome(SharedBrowser& browser, const std::string& commandHead, int port, LaunchOutcome* outcome = nullptr);

// What the launch sees of the main window.
class LaunchView {
public:
    virtual ~LaunchView() = default;
    virtual std::string chromePathText() = 0;  // GBK, as the path box holds it
    virtual void setOpenEnabled(bool enabled) = 0;
    // A modal message (texts UTF-8, as the job's).
    virtual int messageBox(const std::string& text, const std::string& title, int kind) = 0;
};

// "打开浏览器": each click starts launchBrowser on a thread of its own.
class BrowserLauncher {
public:
    BrowserLauncher(LaunchView& view, SharedBrowser& browser);
    ~BrowserLauncher();  // stops the waits of running launches and joins them
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    void openBrowser();
    // The launch as the user sees it; runs on the calling thread.
    void launchBrowser();
    bool threadsRunning() const;

    // The result of the last launch (the window shows none).
    std::atomic<bool> lastResult{false};

private:
    struct Launch {
        std::atomic<bool> finished{false};
        std::jthread thread;
    };
    LaunchView& m_view;
    SharedBrowser& m_browser;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Launch>> m_launches;
};

}  // namespace app
