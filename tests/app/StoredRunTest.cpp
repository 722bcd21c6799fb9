// The collection job with a run store: every page kept as it is collected,
// the browser going away in the middle of a run (the run stops, resumable),
// and "继续上次采集" in the main window continuing a run cut short.

#include "AppTestSupport.h"

#include "app/export/ResultExport.h"
#include "app/job/EngineProfile.h"
#include "app/window/MainWindow.h"
#include "store/RunStore.h"
#include "ui/HeadlessBackend.h"
#include "ui/Toolkit.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace app_testing {
namespace {

namespace fs = std::filesystem;
using namespace support::literals;
using Rows = std::vector<std::array<std::string, 4>>;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "collector-stored-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::unique_ptr<store::RunStore> openAt(const fs::path& file) {
    std::string error;
    auto runs = store::openStore(file.string(), error);
    EXPECT_TRUE(runs) << error;
    return runs;
}

// The rows of an uninterrupted run without a store, for comparison.
Rows referenceRows(app::SharedBrowser& shared, const std::string& keywords, const std::string& pages) {
    TestView view;
    view.keywords = keywords;
    view.pageCount = pages;
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    job.startJob();
    EXPECT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(120)));
    EXPECT_EQ(view.status().rfind("运行状态：任务完成", 0), 0u) << view.status();
    return view.rows();
}

// A stored run's rows as the list shows them.
Rows storedRows(store::RunStore& runs, std::int64_t id) {
    Rows rows;
    for (const auto& r : runs.rows(id)) rows.push_back(app::tableRow(r));
    return rows;
}

TEST_F(JobTest, EveryPageIsKeptAsTheRunGoes) {
    const Rows expected = referenceRows(shared, "alpha\r\nbeta\r\nnomatch", "2");
    SetUp();
    TempFolder folder;
    auto runs = openAt(folder.path / "runs.sqlite3");
    ASSERT_TRUE(runs);
    view.keywords = "alpha\r\nbeta\r\nnomatch";
    view.pageCount = "2";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    job.setStore(runs.get());
    runToEnd(job, std::chrono::seconds(120));
    // "nomatch" has a page without results that does not say so: the run
    // is incomplete.
    EXPECT_EQ(view.status(),
              "运行状态：任务完成（1 页未能采集，可在设置菜单中继续上次采集）（1 页无法识别，可能页面结构已变化）");
    EXPECT_EQ(view.rows(), expected);
    const std::int64_t id = job.currentRunId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(storedRows(*runs, id), expected);
    // The store keeps the titles and addresses as the page has them.
    const auto stored = runs->rows(id);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0].title, "alpha, 第1页 & 更多");
    EXPECT_EQ(view.rows()[0][1], "alpha， 第1页 & 更多");
    EXPECT_EQ(stored[0].url, "https://target.example/alpha-1-1?a=1,2");
    EXPECT_TRUE(stored[0].redirected);
    const auto info = runs->run(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, store::RunState::Incomplete);
    EXPECT_EQ(info->settings.keywords, (std::vector<std::string>{"alpha", "beta", "nomatch"}));
    EXPECT_EQ(info->settings.pages, 2);
    EXPECT_EQ(info->unrecognisedPages, 1);
    EXPECT_EQ(info->settings.siteRoot, engine().root());
    EXPECT_EQ(info->keywordsDone, 2);
    const auto progress = runs->progress(id);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_TRUE(progress[0].done && progress[1].done);
    EXPECT_FALSE(progress[2].done);
    EXPECT_TRUE(progress[2].incomplete);
}

// Chromium killed while the run waits for a load, a DevTools reply and
// between pages: within 12 s the status says so and the run stops,
// resumable; continued on a new browser it ends with the rows of an
// uninterrupted run.
TEST(StoredRun, BrowserGoneStopsTheRunResumably) {
    ASSERT_GT(engine().port(), 0);
    struct Case {
        const char* name;
        std::string keywords;
        std::string pages, wait;
        std::function<bool(TestView&)> inWait;
    };
    const Case cases[] = {
        {"load wait", "slowload", "2", "0",
         [](TestView&) { return engine().countRequests("/web?query=slowload&page=2") == 1; }},
        {"reply wait", "busyclick", "2", "0", [](TestView& v) { return v.rows().size() == 4; }},
        {"page wait", "gamma\r\ndelta", "2", "30", [](TestView& v) { return v.rows().size() == 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        TempFolder folder;
        auto runs = openAt(folder.path / "runs.sqlite3");
        ASSERT_TRUE(runs);
        auto first = std::make_unique<testing_support::ChromiumProcess>();
        ASSERT_GT(first->port(), 0);
        app::SharedBrowser shared;
        shared.setPort(first->port());
        TestView view;
        view.keywords = c.keywords;
        view.pageCount = c.pages;
        view.pageWait = c.wait;
        app::CollectionJob job(view, shared);
        job.setStore(runs.get());
        job.startJob();
        ASSERT_TRUE(eventually([&] { return c.inWait(view); }, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first->kill();
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            eventually([&] { return view.status() == "运行状态：浏览器已关闭，任务停止，可在设置菜单中继续上次采集"; },
                       std::chrono::seconds(20)));
        EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(12));
        EXPECT_TRUE(view.startEnabled());
        EXPECT_EQ(job.lastOutcome(), app::RunOutcome::BrowserGone);
        ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(15)));
        const std::int64_t id = job.currentRunId();
        ASSERT_TRUE(runs->run(id));
        EXPECT_EQ(runs->run(id)->state, store::RunState::Stopped);
        EXPECT_EQ(runs->latestUnfinishedRun(), id);

        if (std::string(c.name) == "page wait") {
            testing_support::ChromiumProcess second;
            ASSERT_GT(second.port(), 0);
            shared.setPort(second.port());
            const Rows expected = referenceRows(shared, c.keywords, c.pages);
            view.pageWait = "0";
            job.resumeJob(id);
            ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(120)));
            EXPECT_EQ(view.status(), "运行状态：任务完成");
            EXPECT_EQ(view.rows(), expected);
            EXPECT_EQ(storedRows(*runs, id), expected);
        }
    }
}

// The real main window (on the headless backend) with its store in a
// folder of the test's: a run stopped after its first page, then
// "继续上次采集" as a later start of the program would do it.
TEST_F(JobTest, MenuItemContinuesTheRunCutShortInTheWindow) {
    const Rows expected = referenceRows(shared, "alpha\r\nbeta", "2");
    SetUp();
    TempFolder folder;
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    ASSERT_TRUE(ui::startToolkit(ui::makeHeadlessBackend()));
    {
        app::MainWindow window;
        ASSERT_TRUE(window.create(0));
        window.browser().setPort(chromium().port());
        auto rowsOf = [&] {
            Rows rows;
            for (int r = 1; r <= window.rowCount(); ++r)
                rows.push_back(
                    {window.getCell(r, 1), window.getCell(r, 2), window.getCell(r, 3), window.getCell(r, 4)});
            return rows;
        };
        window.keywordBox().setText("alpha\r\nbeta");
        window.pageCountBox().setText("2");
        window.pageWaitBox().setText("0");
        window.startButton().sendEvent(ui::EV_CLICK);
        ASSERT_TRUE(ui::runLoopUntil([&] { return window.rowCount() >= 4; }, 60000));
        window.stopButton().sendEvent(ui::EV_CLICK);
        EXPECT_EQ(window.statusLabel().text(), "运行状态：任务停止"_gbk);

        // As after a new start of the program: other boxes, no rows.
        window.keywordBox().setText("something else");
        window.pageCountBox().setText("9");
        window.clearRows();
        window.resumeLastRun();
        EXPECT_EQ(window.keywordBox().text(), "alpha\r\nbeta");
        EXPECT_EQ(window.pageCountBox().text(), "2");
        EXPECT_GE(window.rowCount(), 4);
        ASSERT_TRUE(ui::runLoopUntil([&] { return !window.job().threadsRunning(); }, 120000));
        EXPECT_EQ(window.statusLabel().text(), "运行状态：任务完成"_gbk);
        EXPECT_EQ(rowsOf(), expected);
    }
    ui::processPending();
    unsetenv("XDG_DATA_HOME");
}

// The window through a site outage: down for 20 s in the middle of a run,
// the pages are tried again and the run ends finished with every row; down
// for good, the run stops after five failed pages with a status that says
// so, and "继续上次采集" ends it once the site is back.
TEST_F(JobTest, WindowRidesOutAnOutageAndResumesAfterTheSiteWasDown) {
    const Rows expected = referenceRows(shared, "alpha\r\nbeta", "2");
    const Rows sixKeywords = referenceRows(shared, "alpha\r\nbeta\r\ndelta\r\nepsilon\r\nzeta\r\neta", "1");
    SetUp();
    TempFolder folder;
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    ASSERT_TRUE(ui::startToolkit(ui::makeHeadlessBackend()));
    {
        app::MainWindow window;
        ASSERT_TRUE(window.create(0));
        window.browser().setPort(chromium().port());
        auto rowsOf = [&] {
            Rows rows;
            for (int r = 1; r <= window.rowCount(); ++r)
                rows.push_back(
                    {window.getCell(r, 1), window.getCell(r, 2), window.getCell(r, 3), window.getCell(r, 4)});
            return rows;
        };
        auto status = [&] { return window.statusLabel().textUtf8(); };

        // Down for 20 s from alpha's second page on.
        window.keywordBox().setText("alpha\r\nbeta");
        window.pageCountBox().setText("2");
        window.pageWaitBox().setText("1");
        window.startButton().sendEvent(ui::EV_CLICK);
        ASSERT_TRUE(ui::runLoopUntil([&] { return engine().countRequests("/web?query=alpha") > 0; }, 60000));
        engine().get("/down?seconds=20");
        ASSERT_TRUE(ui::runLoopUntil([&] { return !window.job().threadsRunning(); }, 180000));
        EXPECT_EQ(status(), "运行状态：任务完成");
        EXPECT_EQ(rowsOf(), expected);

        // Down for good: five failed pages stop the run. The user's engine
        // profile tries a page once only, so that the five come quickly.
        const fs::path config = folder.path / "config";
        fs::create_directories(config / "search-collector");
        std::string profile = app::engineProfileJson(app::builtInEngineProfile());
        profile.replace(profile.rfind("\"retries\": 2"), 12, "\"retries\": 0");
        std::ofstream(config / "search-collector" / "engine.json") << profile;
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        engine().get("/down?seconds=0");
        window.keywordBox().setText("alpha\r\nbeta\r\ndelta\r\nepsilon\r\nzeta\r\neta");
        window.pageCountBox().setText("1");
        window.pageWaitBox().setText("0");
        window.startButton().sendEvent(ui::EV_CLICK);
        ASSERT_TRUE(ui::runLoopUntil([&] { return !window.job().threadsRunning(); }, 300000));
        EXPECT_EQ(status(), "运行状态：连续5页无法打开，任务停止，可在设置菜单中继续上次采集");
        EXPECT_TRUE(rowsOf().empty());

        engine().get("/up");
        window.resumeLastRun();
        ASSERT_TRUE(ui::runLoopUntil([&] { return !window.job().threadsRunning(); }, 120000));
        EXPECT_EQ(status(), "运行状态：任务完成");
        EXPECT_EQ(rowsOf(), sixKeywords);
    }
    ui::processPending();
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

// An empty keyword has nothing to find: its page counts as collected.
TEST_F(JobTest, EmptyKeywordIsAPageWithoutResults) {
    TempFolder folder;
    auto runs = openAt(folder.path / "runs.sqlite3");
    ASSERT_TRUE(runs);
    view.keywords = "alpha\r\n\r\nbeta";
    view.pageCount = "1";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    job.setStore(runs.get());
    runToEnd(job, std::chrono::seconds(120));
    EXPECT_EQ(view.status(), "运行状态：任务完成");
    const auto pages = runs->pages(job.currentRunId());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].outcome, store::PageOutcome::NoResults);
    EXPECT_EQ(runs->run(job.currentRunId())->state, store::RunState::Finished);
}

}  // namespace
}  // namespace app_testing
