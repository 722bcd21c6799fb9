// The real program on a private X display, driven like a user with xdotool:
// type the Chrome path, open the browser, type two keywords, one page each,
// no page wait, start, wait for the run, export through the save dialog, and
// check the CSV file.

#include "AppTestSupport.h"

#include "../common/ChildProcess.h"
#include "../common/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace testing_support;

namespace app_testing {
FakeEngine& engine();
}

namespace {

constexpr int kWindowX = 50, kWindowY = 50;  // where the program puts its window

class Desktop {
public:
    explicit Desktop(const XvfbDisplay& x) : m_env{x.env()} {}
    bool run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return runCommand(std::move(args), m_env);
    }
    // A click at a point of the program's window.
    bool click(int x, int y) const
    {
        return run({"mousemove", std::to_string(kWindowX + x), std::to_string(kWindowY + y), "click", "1"});
    }
    bool type(const std::string& text) const { return run({"type", "--delay", "40", text}); }
    bool key(const std::string& key) const { return run({"key", key}); }

private:
    std::vector<std::string> m_env;
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

TEST(EndToEnd, CollectsTwoKeywordsAndExportsThem)
{
    auto& engine = app_testing::engine();
    ASSERT_GT(engine.port(), 0);
    XvfbDisplay x;
    ASSERT_TRUE(x.running());
    Desktop desktop(x);
    const std::filesystem::path programDir = std::filesystem::path(SEARCH_COLLECTOR_PROGRAM).parent_path();
    const std::filesystem::path profile = programDir / "9888";
    const auto csv = std::filesystem::temp_directory_path() / ("collector-e2e-" + std::to_string(getpid()) + ".csv");
    std::filesystem::remove(csv);

    ChildProcess program({SEARCH_COLLECTOR_PROGRAM}, {x.env(), "SEARCH_SITE_ROOT=" + engine.root()});
    ASSERT_TRUE(program.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the window shows with its 200 ms effect

    // The Chrome path, then "打开浏览器".
    ASSERT_TRUE(desktop.click(300, 45));
    ASSERT_TRUE(desktop.type("/usr/lib/chromium/chromium"));
    ASSERT_TRUE(desktop.click(537, 45));
    // The browser answers on its port once it is up.
    ASSERT_TRUE(app_testing::eventually([] {
        return !tools::fetchUrl("http://127.0.0.1:9888/json/version").empty();
    }, std::chrono::seconds(40)));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the launch binds its page
    // The browser's window lies over ours: raise ours again.
    const std::string pid = std::to_string(program.pid());
    ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", pid}, {x.env()});
    std::string windowId;
    ASSERT_TRUE(search.readLine(windowId, std::chrono::seconds(10)));
    ASSERT_TRUE(desktop.run({"windowraise", windowId}));
    ASSERT_TRUE(desktop.run({"windowfocus", windowId}));  // the browser took the keyboard focus

    // Two keywords, one page each, no wait between pages.
    ASSERT_TRUE(desktop.click(510, 130));
    ASSERT_TRUE(desktop.type("alpha"));
    ASSERT_TRUE(desktop.key("Return"));
    ASSERT_TRUE(desktop.type("beta"));
    ASSERT_TRUE(desktop.click(540, 208));
    ASSERT_TRUE(desktop.key("ctrl+a"));
    ASSERT_TRUE(desktop.type("1"));
    ASSERT_TRUE(desktop.click(540, 235));
    ASSERT_TRUE(desktop.key("ctrl+a"));
    ASSERT_TRUE(desktop.type("0"));
    ASSERT_TRUE(desktop.click(512, 271));  // "开始采集"

    // The run has come to the second keyword.
    ASSERT_TRUE(app_testing::eventually([&] {
        for (const std::string& line : engine.log())
            if (line.find("query=beta") != std::string::npos)
                return true;
        return false;
    }, std::chrono::seconds(90)));

    // Export; repeat until the file holds every row (the last rows may still
    // be on their way when the first export runs).
    std::string table;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(desktop.click(512, 360));  // "导出CSV表格"
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_TRUE(desktop.type(csv.string()));  // replaces the selected default path
        ASSERT_TRUE(desktop.key("Return"));
        if (app_testing::eventually([&] { return std::filesystem::exists(csv); }, std::chrono::seconds(5))) {
            table = readFile(csv);
            if (countOf(table, "\r\n") >= 8)
                break;
        }
    }
    program.kill();
    runCommand({"/usr/bin/pkill", "-f", "--user-data-dir=" + profile.string()});
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);

    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.rfind("\xEF\xBB\xBFID,标题,网址,关键词\r\n", 0), 0u);
    EXPECT_EQ(countOf(table, "\r\n"), 8);           // header + 4 rows of alpha + 3 new rows of beta
    EXPECT_EQ(countOf(table, "共同标题"), 1);        // the shared title once
    EXPECT_NE(table.find("\r\n1,"), std::string::npos);
    EXPECT_NE(table.find("\r\n7,"), std::string::npos);
    EXPECT_NE(table.find(",alpha\r\n"), std::string::npos);
    EXPECT_NE(table.find(",beta\r\n"), std::string::npos);
    std::filesystem::remove(csv);
}
