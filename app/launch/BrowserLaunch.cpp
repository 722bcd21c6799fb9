#include "app/launch/BrowserLaunch.h"

#include "app/job/JobView.h"
#include "app/job/SearchSite.h"
#include "app/launch/ProcessStart.h"
#include "app/launch/ProgramFolder.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"
#include "support/ThreadTasks.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace app {
namespace {

#include "ExtensionPackages.inc"

using namespace support::literals;
namespace fs = std::filesystem;

bool readFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Splits at every occurrence of `separator`.
std::vector<std::string> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + separator.size();
    }
}

// A non-negative decimal number, or -1.
long long fieldNumber(const std::string& text) {
    if (text.empty() || text.size() > 15) return -1;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// `text` escaped for a single-quoted JavaScript string literal.
std::string scriptStringText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

constexpr const char* kProxyTemplate =
    R"({"pac_script_url":{"http":"","https":"","file":""},"pac_type":"file://","http_host":"","http_port":"",)"
    R"("https_host":"","https_port":"","socks_host":"","socks_port":"","socks_type":"socks4","bypasslist":"",)"
    R"("proxy_rule":"singleProxy","internal":"","auth":{"enable":"","user":"","pass":""},"rules_mode":"Whitelist"})";

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace

std::string proxyAssistantPackageName() { return "代理助手"_gbk; }
std::string canvasGuardPackageName() { return "canvas指纹"_gbk; }

std::string builtInPackage(const std::string& packageName) {
    // The build keeps the index in UTF-8; the block carries it in GBK.
    auto block = [](const unsigned char* index, std::size_t indexSize, const unsigned char* data,
                    std::size_t dataSize) {
        return support::utf8ToGbk(std::string_view(reinterpret_cast<const char*>(index), indexSize)) +
               "+字节集分割+"_gbk + std::string(reinterpret_cast<const char*>(data), dataSize);
    };
    if (packageName == proxyAssistantPackageName())
        return block(kProxyAssistantPackageIndex, sizeof kProxyAssistantPackageIndex, kProxyAssistantPackageData,
                     sizeof kProxyAssistantPackageData);
    if (packageName == canvasGuardPackageName())
        return block(kCanvasGuardPackageIndex, sizeof kCanvasGuardPackageIndex, kCanvasGuardPackageData,
                     sizeof kCanvasGuardPackageData);
    return {};
}

std::string unpackPackage(const std::string& package, const std::string& profileDir) {
    const std::string separator = "+字节集分割+"_gbk;
    const auto at = package.find(separator);
    if (at == std::string::npos) return {};
    const std::string index = package.substr(0, at);
    const std::string_view data = std::string_view(package).substr(at + separator.size());

    struct Entry {
        std::string path;
        long long offset, length;
    };
    std::vector<Entry> entries;
    for (const auto& line : splitAll(index, "\r\n")) {
        auto fields = splitAll(line, "+-*/");
        if (fields.size() != 3) continue;
        entries.push_back({fields[0], fieldNumber(fields[1]), fieldNumber(fields[2])});
    }

    // The package names its files in GBK; they are written under the profile
    // with their names in the system's encoding. A name that would leave the
    // profile (an empty, "." or ".." piece) is refused.
    auto safePieces = [](const std::vector<std::string>& pieces) {
        for (std::size_t i = 1; i < pieces.size(); ++i)
            if (pieces[i].empty() || pieces[i] == "." || pieces[i] == ".." || pieces[i].find('/') != std::string::npos)
                return false;
        return pieces.size() >= 2 && pieces[0].empty();
    };
    std::string folder;
    for (const auto& entry : entries) {
        const auto pieces = splitAll(entry.path, "\\");
        if (pieces.size() >= 4 && safePieces(pieces)) {
            folder = profileDir + "/" + fileSystemPath(pieces[1]) + "/" + fileSystemPath(pieces[2]) + "/" +
                     fileSystemPath(pieces[3]);
            break;
        }
    }
    for (const auto& entry : entries) {
        // A line whose bytes lie outside the data part is skipped.
        if (entry.offset < 1 || entry.length < 0 ||
            static_cast<unsigned long long>(entry.offset - 1 + entry.length) > data.size())
            continue;
        const auto pieces = splitAll(entry.path, "\\");
        if (!safePieces(pieces)) continue;
        fs::path file = fs::path(profileDir);
        for (std::size_t i = 1; i < pieces.size(); ++i) file /= fileSystemPath(pieces[i]);
        std::error_code ec;
        if (file.is_absolute()) fs::create_directories(file.parent_path(), ec);
        writeFile(file,
                  data.substr(static_cast<std::size_t>(entry.offset - 1), static_cast<std::size_t>(entry.length)));
    }
    return folder;
}

std::string unpackExtension(const std::string& packageName, const std::string& profileDir) {
    const std::string package = builtInPackage(packageName);
    return package.empty() ? std::string() : unpackPackage(package, profileDir);
}

bool configureProxyAssistant(const ProxyAssistantSettings& settings, const std::string& scriptPath, bool textIsUtf8) {
    support::JsonDoc doc;
    if (!doc.parse(kProxyTemplate, true)) return false;
    // The script stays UTF-8 here: only ASCII placeholders change, and a round
    // trip through GBK would turn characters GBK lacks into "?".
    std::string script;
    if (!readFile(fs::path(scriptPath), script)) return false;
    auto set = [&](const char* pointer, const std::string& text) {
        doc.create_by_pointer(pointer).set_string(text, doc.allocator(), textIsUtf8);
    };
    set("/auth/user", "");
    set("/auth/pass", "");
    std::string kindName;
    const std::string port = std::to_string(settings.proxyPort);
    switch (settings.proxyKind) {
    case 1:
        set("/http_host", settings.proxyHost);
        set("/http_port", port);
        kindName = "http";
        break;
    case 2:
        set("/https_host", settings.proxyHost);
        set("/https_port", port);
        kindName = "https";
        break;
    case 3:
    case 4:
        set("/socks_host", settings.proxyHost);
        set("/socks_port", port);
        kindName = settings.proxyKind == 3 ? "socks4" : "socks5";
        set("/socks_type", kindName);
        break;
    case 5: kindName = "direct"; break;
    case 6: kindName = "system"; break;
    default: break;
    }
    set("/auth/user", settings.proxyUser);
    set("/auth/pass", settings.proxyPassword);
    // The JSON lands inside a single-quoted script string: escaped for it, so
    // that a quote or backslash in a value cannot end the string early.
    replaceFirst(script, "peizhiwenben1", scriptStringText(doc.to_string(true)));
    replaceFirst(script, "peizhiwenben2", kindName);
    return writeFile(fs::path(scriptPath), script);
}

void copyProfile(const std::string& profileDir, const std::string& sourceProfile) {
    std::error_code ec;
    auto copyFiles = [&](const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(from, ec)) {
            std::error_code fileError;
            if (entry.is_regular_file(fileError))
                fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing,
                              fileError);
        }
    };
    const fs::path target(profileDir);
    copyFiles(fs::path(sourceProfile), target);
    fs::create_directories(target / "Default", ec);
    copyFiles(fs::path(sourceProfile) / "Default", target / "Default");
}

std::string copyExtensionFolder(const std::string& name, const std::string& sourceFolder,
                                const std::string& profileDir) {
    // The destination is deleted first: a name that is not one plain folder
    // name could point that deletion outside the profile.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return {};
    const std::string destination = profileDir + "/" + name;
    std::error_code ec;
    fs::remove_all(fs::path(destination), ec);
    support::pumpPendingMessages();
    fs::copy(fs::path(sourceFolder), fs::path(destination), fs::copy_options::recursive, ec);
    support::pumpPendingMessages();
    return destination;
}

bool runChrome(const std::string& commandHead, int port, const std::string& profileDir, bool recreateProfile,
               const std::string& sourceProfile, const ChromeLaunchOptions& options, const std::string& extraArguments,
               ProxyAssistantSettings proxyAssistant, bool canvasGuard, const ExtensionList& extensions,
               std::string* commandLine, pid_t* pid) {
    // Without a profile folder the browser would make its own somewhere.
    if (profileDir.empty()) return false;
    std::error_code ec;
    const fs::path profile(profileDir);
    if (recreateProfile) {
        fs::remove_all(profile, ec);  // what cannot be deleted stays
        support::pumpPendingMessages();
        fs::create_directories(profile, ec);
        support::pumpPendingMessages();
        if (!sourceProfile.empty()) copyProfile(profileDir, sourceProfile);
    } else {
        fs::create_directories(profile, ec);
    }

    std::string lowerExtra = extraArguments;
    std::transform(lowerExtra.begin(), lowerExtra.end(), lowerExtra.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!options.proxyServer.empty() || lowerExtra.find("--proxy-server=") != std::string::npos)
        proxyAssistant.proxyKind = 0;

    // The line is built in the system's encoding. Values placed between
    // double quotes are escaped for the splitting of the command line after
    // any conversion, so neither a quote in a value nor a GBK character whose
    // second byte is a backslash can add switches.
    std::string line = fileSystemPath(commandHead);
    auto quoted = [](const std::string& value) {
        std::string text(1, '"');
        text += quotedArgumentText(value);
        text += '"';
        return text;
    };

    if (proxyAssistant.proxyKind > 0 || canvasGuard || !extensions.empty()) {
        std::string folders;
        if (proxyAssistant.proxyKind > 0) {
            const std::string folder = unpackExtension(proxyAssistantPackageName(), profileDir);
            configureProxyAssistant(proxyAssistant, folder + "/background.js");
            folders += folder + ",";
        }
        if (canvasGuard) folders += unpackExtension(canvasGuardPackageName(), profileDir) + ",";
        for (const auto& [name, source] : extensions) folders += copyExtensionFolder(name, source, profileDir) + ",";
        folders.pop_back();
        line += " --load-extension=" + quoted(folders);
    }

    line += " --remote-debugging-port=" + std::to_string(port);
    line += " --user-data-dir=" + quoted(profileDir);
    if (!options.proxyServer.empty()) line += " --proxy-server=" + quoted(fileSystemPath(options.proxyServer));
    if (!options.userAgent.empty()) line += " --user-agent=" + quoted(fileSystemPath(options.userAgent));
    if (options.keepDefaultBrowserCheck != 1) line += " --no-default-browser-check";
    if (options.keepFirstRun != 1) line += " --no-first-run";
    if (options.startMaximized == 1) line += " --start-maximized";
    if (options.ignoreCertificateErrors == 1) line += " --ignore-certificate-errors";
    if (options.noReferrers == 1) line += " --no-referrers";
    if (!options.language.empty()) line += " --lang=" + quoted(fileSystemPath(options.language));
    if (options.disableJava == 1) line += " --disable-java";
    if (options.disableJavascript == 1) line += " --disable-javascript";
    if (options.disableImages == 1) line += " --disable-images";
    if (options.disablePlugins == 1) line += " --disable-plugins";
    if (options.singleProcess == 1) line += " --single-process";
    if (options.disableWebSecurity == 1) line += " --disable-web-security";
    if (options.windowX != 0 && options.windowY != 0) {
        auto edge = [](int v) { return std::to_string(v == 99999 ? 0 : v); };
        line += " --window-position=" + edge(options.windowX) + "," + edge(options.windowY);
    }
    if (options.windowWidth > 0 && options.windowHeight > 0)
        line += " --window-size=\"" + std::to_string(options.windowWidth) + "," + std::to_string(options.windowHeight) +
                "\"";
    if (!extraArguments.empty()) {
        const std::string extra = fileSystemPath(extraArguments);
        line += extra.front() == ' ' ? extra : " " + extra;
    }
    // Chromium refuses to run as root without its sandbox switched off.
    if (runningAsRoot()) line += " --no-sandbox";

    if (commandLine) *commandLine = line;
    return startProcess(line, pid);
}

ChromeLaunchOptions openBrowserOptions() {
    // The browser the user browses and solves challenges in keeps its web
    // security: collecting does not need it switched off.
    ChromeLaunchOptions options;
    options.windowX = 10;
    options.windowY = 10;
    options.windowWidth = 1000;
    options.windowHeight = 650;
    return options;
}

// Certificate errors are not ignored either, for the same reason.
std::string openBrowserExtraArguments() { return "--test-type"; }

std::string profileDirectory(int port) {
    const std::string folder = runDirectory();
    return folder.empty() ? std::string() : folder + "/" + std::to_string(port);
}

namespace {

// Waits up to `ms` until nothing answers on the browser's port; false when
// something still does (or the wait was stopped).
bool waitUntilGone(SharedBrowser& browser, int ms) {
    for (int waited = 0; browser.answers(); waited += 100) {
        if (waited >= ms || !support::waitPumping(100)) return false;
    }
    return true;
}

}  // namespace

bool startChrome(SharedBrowser& browser, const std::string& commandHead, int port, LaunchOutcome* outcome) {
    auto result = [&](LaunchOutcome o) {
        if (outcome) *outcome = o;
        return o == LaunchOutcome::Bound;
    };
    // A path that names no program starts nothing and leaves a browser that
    // is open as it is.
    if (resolveCommandLine(support::gbkToUtf8(commandHead)).empty()) return result(LaunchOutcome::NoProgram);
    browser.setPort(port);
    const std::string profileDir = profileDirectory(port);
    if (profileDir.empty()) return result(LaunchOutcome::NoProfileFolder);
    const int earlier = browser.listPages();
    // A browser that still answers on the port has its pages closed. It may
    // live on without pages (headless, or apps kept in the background), and
    // its profile must not be removed under it: it has to be gone first. One
    // this program started is ended; another is left to the user.
    if (earlier > 0 || browser.answers()) {
        browser.closeAllPages();
        if (!waitUntilGone(browser, 5000)) {
            const pid_t old = static_cast<pid_t>(browser.startedProcess());
            bool gone = false;
            if (old > 0 && signalStartedProcess(old, SIGTERM)) {
                gone = waitUntilGone(browser, 5000);
                if (!gone && signalStartedProcess(old, SIGKILL)) gone = waitUntilGone(browser, 2000);
            }
            if (!gone) return result(LaunchOutcome::OldBrowserStays);
        }
    }
    pid_t pid = 0;
    runChrome(commandHead, port, profileDir, true, "", openBrowserOptions(), openBrowserExtraArguments(),
              ProxyAssistantSettings{}, false, {}, nullptr, &pid);
    browser.setStartedProcess(pid);
    browser.setPort(port);
    int targets = 0;
    for (int attempt = 0; attempt < 10 && targets < 1; ++attempt) {
        if (!support::waitPumping(1000)) return result(LaunchOutcome::NoPage);
        targets = browser.countTargets();
    }
    if (targets == 0) return result(LaunchOutcome::NoPage);
    browser.listPages();
    for (auto& page : browser.pages()) {
        support::pumpPendingMessages();
        if (page.type() == "page") {
            browser.setBoundPage(page);
            return result(LaunchOutcome::Bound);
        }
    }
    return result(LaunchOutcome::NoPage);
}

BrowserLauncher::BrowserLauncher(LaunchView& view, SharedBrowser& browser) : m_view(view), m_browser(browser) {}

BrowserLauncher::~BrowserLauncher() {
    std::vector<std::unique_ptr<Launch>> launches;
    {
        std::lock_guard lock(m_mutex);
        launches.swap(m_launches);
    }
    for (auto& launch : launches) launch->thread.request_stop();
    launches.clear();
}

bool BrowserLauncher::threadsRunning() const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_launches.begin(), m_launches.end(), [](const auto& l) { return !l->finished; });
}

void BrowserLauncher::openBrowser() {
    auto launch = std::make_unique<Launch>();
    Launch* l = launch.get();
    std::vector<std::unique_ptr<Launch>> ended;
    std::lock_guard lock(m_mutex);
    for (auto it = m_launches.begin(); it != m_launches.end();) {
        if ((*it)->finished) {
            ended.push_back(std::move(*it));
            it = m_launches.erase(it);
        } else {
            ++it;
        }
    }
    l->thread = support::startThread([this, l] {
        launchBrowser();
        l->finished = true;
    });
    m_launches.push_back(std::move(launch));
}

void BrowserLauncher::launchBrowser() {
    if (m_view.chromePathText().empty()) {
        m_view.messageBox("请填写谷歌浏览器路径，请看软件文件夹内的使用说明获取路径填上，再重试！", "",
                          MessageBoxOk | MessageBoxErrorIcon);
        return;
    }
    m_view.setOpenEnabled(false);
    support::waitPumping(10);
    const std::string path = m_view.chromePathText();
    const std::string commandHead = path + " " + startPageAddress();
    LaunchOutcome outcome = LaunchOutcome::NoPage;
    lastResult = startChrome(m_browser, commandHead, kDevToolsPort, &outcome);
    // A browser that does not come up shows nothing, as before; what the
    // program itself cannot do is said.
    if (outcome == LaunchOutcome::NoProgram)
        m_view.messageBox("浏览器路径“" + support::gbkToUtf8(path) +
                              "”无法启动：找不到这个程序，或它不是可以运行的文件。请检查路径后再重试！",
                          "", MessageBoxOk | MessageBoxErrorIcon);
    else if (outcome == LaunchOutcome::NoProfileFolder)
        m_view.messageBox("没有可以写入的文件夹存放浏览器配置（程序文件夹和主目录都不能写入），请检查权限后再重试！",
                          "", MessageBoxOk | MessageBoxErrorIcon);
    else if (outcome == LaunchOutcome::OldBrowserStays)
        m_view.messageBox("端口" + std::to_string(kDevToolsPort) + "上的浏览器关闭页面后仍在运行，请先关闭它再重试！",
                          "", MessageBoxOk | MessageBoxErrorIcon);
    m_view.setOpenEnabled(true);
}

}  // namespace app
