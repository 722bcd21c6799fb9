#pragma once
// Shared pieces of the tests that run the real program: the fake search
// engine, a private X display driven with xdotool like a user, and the steps
// a user takes in the main window. These tests run one at a time (they share
// the DevTools port 9888 of "打开浏览器").

#include "../common/ChildProcess.h"
#include "../common/Eventually.h"
#include "../common/FakeSearchEngine.h"
#include "../common/XvfbDisplay.h"
#include "store/RunStore.h"
#include "tools/WebFetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SEARCH_COLLECTOR_PROGRAM
#error "SEARCH_COLLECTOR_PROGRAM must name the program"
#endif

namespace program_testing {

using testing_support::ChildProcess;
using testing_support::XvfbDisplay;

// The fake search engine, started once per test program.
testing_support::FakeSearchEngine& engine();

using testing_support::eventually;

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int kWindowX = 50, kWindowY = 50;  // where the program puts its window
constexpr int kMainWidth = 589;              // and how wide it is

// xdotool on the test's display.
class Desktop {
public:
    explicit Desktop(const XvfbDisplay& x) : m_env{x.env()} {}
    bool run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return testing_support::runCommand(std::move(args), m_env);
    }
    // A click at a point of the program's window.
    bool click(int x, int y) const
    {
        return run({"mousemove", std::to_string(kWindowX + x), std::to_string(kWindowY + y), "click", "1"});
    }
    bool type(const std::string& text) const { return run({"type", "--delay", "40", text}); }
    bool key(const std::string& key) const { return run({"key", key}); }
    const std::vector<std::string>& env() const { return m_env; }

    // The ids of the shown windows that match, e.g. {"--pid", "123"}. xdotool
    // walks the whole window tree and dies of an X error when a window goes
    // away under it, as the browser's do while it starts; such a walk is
    // taken again, so a search never reads "none" from a cut-short walk.
    std::vector<std::string> shownWindows(const std::vector<std::string>& criteria) const
    {
        std::vector<std::string> args{"/bin/sh", "-c", "exec /usr/bin/xdotool search --onlyvisible \"$@\" 2>&1", "sh"};
        args.insert(args.end(), criteria.begin(), criteria.end());
        std::vector<std::string> ids;
        testing_support::eventually(
            [&] {
                ids.clear();
                ChildProcess search(args, m_env);
                bool cutShort = false;
                for (std::string line; search.readLine(line, std::chrono::seconds(10));) {
                    if (!line.empty() &&
                        std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); }))
                        ids.push_back(line);
                    else
                        cutShort = true;
                }
                return !cutShort;
            },
            std::chrono::seconds(10));
        return ids;
    }

private:
    std::vector<std::string> m_env;
};

// The program's folder, where "打开浏览器" puts the profile 9888.
inline std::filesystem::path programFolder()
{
    return std::filesystem::path(SEARCH_COLLECTOR_PROGRAM).parent_path();
}

// The DevTools endpoint of the browser "打开浏览器" starts answers.
inline bool browserAnswers()
{
    return !tools::fetchUrl("http://127.0.0.1:9888/json/version", {.timeoutSeconds = 5}).empty();
}

// Ends the browser "打开浏览器" started and removes its profile.
inline void endLaunchedBrowser()
{
    const auto profile = programFolder() / "9888";
    testing_support::runCommand({"/usr/bin/pkill", "-f", "--user-data-dir=" + profile.string()});
    eventually([] { return !browserAnswers(); }, std::chrono::seconds(10));
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
}

// The newest run in the store the program keeps its runs in (the test's
// own data folder, which the program inherits), if there is one yet.
inline std::optional<store::RunInfo> newestStoredRun()
{
    const std::string path = store::defaultStorePath();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return std::nullopt;
    std::string error;
    auto runs = store::openStore(path, error);
    if (!runs)
        return std::nullopt;
    const auto all = runs->runs();
    return all.empty() ? std::nullopt : std::optional<store::RunInfo>(all.front());
}

// The program on a private display, its window shown.
class ProgramOnDisplay {
public:
    explicit ProgramOnDisplay(std::vector<std::string> env = {}) : desktop(display)
    {
        if (!display.running())
            return;
        env.push_back(display.env());
        env.push_back("SEARCH_SITE_ROOT=" + engine().root());
        program = std::make_unique<ChildProcess>(std::vector<std::string>{SEARCH_COLLECTOR_PROGRAM}, env, true);
        // The window is on the screen and its show effect is over: the
        // window drops mouse input while it fades in.
        eventually(
            [&] {
                const auto ids = windowIds();
                return !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return opaque(id); });
            },
            std::chrono::seconds(30));
    }
    bool started() const { return display.running() && program && program->started(); }

    // Types the Chrome path and clicks "打开浏览器"; true once the browser
    // answers and the launch has had time to bind its page, with the main
    // window raised above the browser again.
    bool openBrowser()
    {
        // The box may hold a path already (the remembered one, or the browser
        // the program found): it is replaced.
        if (!desktop.click(300, 45) || !desktop.key("ctrl+a") || !desktop.type("/usr/lib/chromium/chromium") ||
            !desktop.click(537, 45))
            return false;
        if (!eventually(browserAnswers, std::chrono::seconds(40)))
            return false;
        // The browser's window is on the screen, over the main window.
        if (!eventually(
                [&] {
                    return !desktop.shownWindows({"--class", "chromium"}).empty();
                },
                std::chrono::seconds(40)))
            return false;
        return raise();
    }

    // How many windows of the program are on screen (the main window, and a
    // dialog or message box while one is open).
    int windowsShown() const { return static_cast<int>(windowIds().size()); }

    // The X window ids of the program's windows on the screen.
    std::vector<std::string> windowIds() const
    {
        return desktop.shownWindows({"--pid", std::to_string(program->pid())});
    }

    // Whether a window shows at full opacity. A show effect fades the window
    // in through _NET_WM_WINDOW_OPACITY, which full opacity removes.
    bool opaque(const std::string& windowId) const
    {
        ChildProcess xprop({"/usr/bin/xprop", "-id", windowId, "_NET_WM_WINDOW_OPACITY"}, desktop.env());
        std::string line;
        return xprop.readLine(line, std::chrono::seconds(10)) && line.find("not found") != std::string::npos;
    }

    // Raises the main window over the browser and gives it the keyboard.
    bool raise()
    {
        const auto ids = windowIds();
        return !ids.empty() && desktop.run({"windowraise", ids.front()}) && desktop.run({"windowfocus", ids.front()});
    }

    // Types the keywords (one per line), the page count and the page wait,
    // then clicks "开始采集".
    bool startRun(const std::vector<std::string>& keywords, const std::string& pages, const std::string& wait)
    {
        if (!desktop.click(510, 130))
            return false;
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            if (i > 0 && !desktop.key("Return"))
                return false;
            if (!desktop.type(keywords[i]))
                return false;
        }
        return desktop.click(540, 208) && desktop.key("ctrl+a") && desktop.type(pages) && desktop.click(540, 235) &&
               desktop.key("ctrl+a") && desktop.type(wait) && desktop.click(512, 271);
    }

    XvfbDisplay display;
    Desktop desktop;
    std::unique_ptr<ChildProcess> program;
};

}  // namespace program_testing
