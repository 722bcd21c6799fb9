// The rank window on the headless toolkit backend: opened from the settings
// menu, the keywords of the newest run with where the targets stand and how
// they moved (also while that run still collects), the chart, the targets
// kept between starts, and the export.

#include "app/export/RankExport.h"
#include "app/window/MainWindow.h"
#include "app/window/RankWindow.h"
#include "app/window/SaveDialog.h"
#include "app/window/WindowSettings.h"

#include "ranks/RankHistory.h"
#include "store/RunStore.h"
#include "support/Encoding.h"
#include "ui/CaptionButton.h"
#include "ui/HeadlessBackend.h"
#include "ui/Toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace support::literals;

namespace {

namespace fs = std::filesystem;

ui::HeadlessBackend& headless() { return static_cast<ui::HeadlessBackend&>(ui::backend()); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One committed page: its keyword number, page number, result addresses in
// rank order, and whether it ends its keyword.
struct Page {
    int keyword;
    int page;
    std::vector<std::string> urls;
    bool last;
};

void commit(store::RunStore& runs, std::int64_t id, const Page& p) {
    std::vector<store::PageRow> rows;
    for (std::size_t i = 0; i < p.urls.size(); ++i)
        rows.push_back({static_cast<int>(i + 1), "title " + p.urls[i], p.urls[i], false});
    ASSERT_TRUE(runs.commitPage(id, p.keyword, p.page, rows, p.last)) << runs.lastError();
}

std::int64_t addRun(store::RunStore& runs, const std::vector<Page>& pages, bool ends) {
    store::RunSettings settings;
    settings.keywords = {"alpha", "beta", "gamma"};
    settings.pages = 2;
    const auto id = runs.createRun(settings);
    EXPECT_TRUE(id) << runs.lastError();
    if (!id) return 0;
    for (const Page& p : pages) commit(runs, *id, p);
    if (ends) {
        EXPECT_TRUE(runs.setRunState(*id, store::RunState::Finished));
    }
    return *id;
}

const std::string kOther = "https://a.org/";
const ui::RectI kChartArea{static_cast<int>(app::kChartX), static_cast<int>(app::kChartY),
                           static_cast<int>(app::kChartWidth), static_cast<int>(app::kChartHeight)};

class RankWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts without a store and without remembered targets.
        const std::string file = store::defaultStorePath();
        for (const char* end : {"", "-wal", "-shm"}) fs::remove(file + end);
        fs::remove(app::rankTargetsPath());
        ASSERT_TRUE(ui::startToolkit(ui::makeHeadlessBackend()));
        window = std::make_unique<app::MainWindow>();
        ASSERT_TRUE(window->create(0));
    }
    void TearDown() override {
        window.reset();
        ui::processPending();
    }

    // Three runs of alpha, beta and gamma; the third still collects:
    //   example.com        run 1    run 2    run 3
    //     alpha            2        1        4 (page 2 not yet read)
    //     beta             5        > 2      not read yet
    //     gamma            > 2      2        > 2
    //   www.other.org: alpha 3, 3, unknown; never on beta and gamma.
    std::unique_ptr<store::RunStore> seedStore() {
        std::string error;
        auto runs = store::openStore(store::defaultStorePath(), error);
        EXPECT_TRUE(runs) << error;
        if (!runs) return runs;
        addRun(*runs,
               {{1, 1, {kOther + "1", "https://www.example.com/a", "https://www.other.org/x"}, false},
                {1, 2, {kOther + "2"}, true},
                {2, 1, {kOther + "1", kOther + "2", kOther + "3"}, false},
                {2, 2, {kOther + "4", "https://example.com/b"}, true},
                {3, 1, {kOther + "1"}, false},
                {3, 2, {kOther + "2"}, true}},
               true);
        addRun(*runs,
               {{1, 1, {"https://www.example.com/a", kOther + "1"}, false},
                {1, 2, {"https://www.other.org/x"}, true},
                {2, 1, {kOther + "1"}, false},
                {2, 2, {kOther + "2"}, true},
                {3, 1, {kOther + "1", "https://m.example.com/g"}, false},
                {3, 2, {kOther + "3"}, true}},
               true);
        running = addRun(*runs,
                         {{1, 1, {kOther + "1", kOther + "2", kOther + "3", "https://example.com/a2"}, false},
                          {3, 1, {kOther + "1"}, false},
                          {3, 2, {kOther + "2"}, true}},
                         false);
        return runs;
    }

    app::RankWindow& openRanks() {
        window->openRankWindow();
        app::RankWindow* rank = window->rankWindow();
        EXPECT_NE(rank, nullptr);
        return *rank;
    }

    // Sets the targets, presses "刷新" and waits for what it read.
    void refreshWith(app::RankWindow& rank, const std::string& targets) {
        rank.targetBox().setTextUtf8(targets);
        const auto before = rank.readsShown();
        rank.refreshButton().sendEvent(ui::EV_CLICK);
        // The store is read on the worker: the click returns before the
        // result, which comes through the window thread's loop.
        EXPECT_TRUE(rank.reading());
        EXPECT_EQ(rank.readsShown(), before);
        ASSERT_TRUE(ui::runLoopUntil([&] { return rank.readsShown() > before && !rank.reading(); }, 20000));
    }

    static std::vector<std::string> row(ui::ListView& list, int r) {
        std::vector<std::string> cells;
        for (int c = 1; c <= list.columnCount(); ++c) cells.push_back(list.getCellUtf8(r, c));
        return cells;
    }

    // Pixels of lines and text: dark or strongly coloured, which neither
    // the chart's white ground nor the window's pale blue picture is (in
    // `area` of the picture, or all of it).
    static int drawnPixels(const ui::Bitmap& image, std::optional<ui::RectI> area = {}) {
        const ui::RectI r = area.value_or(ui::RectI{0, 0, image.width(), image.height()});
        int drawn = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const ui::Argb p = image.pixel(x, y);
                const int high = std::max({ui::redOf(p), ui::greenOf(p), ui::blueOf(p)});
                const int low = std::min({ui::redOf(p), ui::greenOf(p), ui::blueOf(p)});
                drawn += ui::alphaOf(p) > 128 && (ui::luminance(p) < 150 || high - low > 90);
            }
        return drawn;
    }

    static int differingPixels(const ui::Bitmap& a, const ui::Bitmap& b) {
        int differ = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
        return differ;
    }

    std::unique_ptr<app::MainWindow> window;
    std::int64_t running = 0;
};

}  // namespace

TEST_F(RankWindowTest, SettingsMenuOpensTheRankWindow) {
    int position = -1;
    for (int i = 0; i < window->settingsMenu().itemCount(); ++i)
        if (window->settingsMenu().itemText(i) == "排名跟踪"_gbk) position = i;
    ASSERT_GE(position, 0);
    EXPECT_EQ(window->rankWindow(), nullptr);

    auto choose = [&] {
        ui::CaptionButton* settings = window->skin().captionButtons()[2];
        const int x = static_cast<int>(settings->x()) + 10, y = 15;
        headless().setMousePosition({static_cast<float>(app::kMainX + x), static_cast<float>(app::kMainY + y)});
        bool chosen = false;
        ui::postToWindowThread([&] {
            ASSERT_TRUE(ui::runLoopUntil([&] { return window->settingsMenu().isOpen(); }, 5000));
            auto items = window->settingsMenu().itemControls();
            ASSERT_GT(items.size(), static_cast<std::size_t>(position));
            items[static_cast<std::size_t>(position)]->sendEvent(ui::EV_CLICK);
            chosen = true;
        });
        auto& main = static_cast<ui::HeadlessWindow&>(*window->native());
        main.inject(ui::WM_MOUSEMOVE_, 0, ui::packPoint(x, y));
        main.inject(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, ui::packPoint(x, y));
        main.inject(ui::WM_LBUTTONUP_, 0, ui::packPoint(x, y));
        ASSERT_TRUE(ui::runLoopUntil([&] { return chosen && !window->settingsMenu().isOpen(); }, 5000));
    };
    choose();
    app::RankWindow* rank = window->rankWindow();
    ASSERT_NE(rank, nullptr);
    EXPECT_TRUE(rank->shown());
    EXPECT_EQ(rank->native()->title(), "排名跟踪");
    EXPECT_EQ(rank->native()->owner(), window->native());
    EXPECT_EQ(rank->native()->frame().w, app::kRankWidth);
    EXPECT_EQ(rank->keywordList().columnCount(), 5);
    const char* titles[] = {"关键词", "排名", "变化", "最佳", "网址"};
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(support::gbkToUtf8(rank->keywordList().columnText(c)), titles[c - 1]);
    // No targets yet: the message line asks for them and nothing is read.
    EXPECT_NE(rank->messageLabel().textUtf8().find("请输入跟踪目标"), std::string::npos);
    EXPECT_EQ(rank->readsShown(), 0u);
    EXPECT_TRUE(rank->chartImage().empty());
    auto& native = static_cast<ui::HeadlessWindow&>(*rank->native());
    ASSERT_EQ(native.screen().width(), app::kRankWidth);
    EXPECT_EQ(drawnPixels(native.screen(), kChartArea), 0);

    // Closing hides it; the menu shows the same window again.
    rank->native()->send(ui::WM_CLOSE_);
    EXPECT_FALSE(rank->shown());
    EXPECT_FALSE(rank->native()->destroyed());
    choose();
    EXPECT_EQ(window->rankWindow(), rank);
    EXPECT_TRUE(rank->shown());
    EXPECT_TRUE(window->native()->visible());
}

TEST_F(RankWindowTest, SaysWhenTheStoreHoldsNoRuns) {
    app::RankWindow& rank = openRanks();
    refreshWith(rank, "example.com");
    EXPECT_EQ(rank.messageLabel().textUtf8(), "还没有采集记录。");
    EXPECT_EQ(rank.history(), nullptr);
    EXPECT_EQ(rank.keywordList().rowCount(), 0);
    // The rank window never makes the store: that is the collection's.
    EXPECT_FALSE(fs::exists(store::defaultStorePath()));

    // Runs made since are read at the next refresh.
    auto runs = seedStore();
    refreshWith(rank, "example.com");
    EXPECT_EQ(rank.keywordList().rowCount(), 3);
}

TEST_F(RankWindowTest, ListsPositionsAndMovesOfTheNewestRunWhileItCollects) {
    auto runs = seedStore();
    ASSERT_TRUE(runs);
    app::RankWindow& rank = openRanks();
    refreshWith(rank, "  example.com \r\n\r\nhost:www.other.org\r\n");

    ui::ListView& list = rank.keywordList();
    ASSERT_EQ(list.columnCount(), 6);
    EXPECT_EQ(support::gbkToUtf8(list.columnText(6)), "host:www.other.org 排名");
    ASSERT_EQ(list.rowCount(), 3);
    using Row = std::vector<std::string>;
    EXPECT_EQ(row(list, 1), (Row{"alpha", "4", "↓3", "1", "https://example.com/a2", "?"}));
    EXPECT_EQ(row(list, 2), (Row{"beta", "?", "–", "5", "", "?"}));
    EXPECT_EQ(row(list, 3), (Row{"gamma", "> 2", "lost", "2", "", "> 2"}));
    // Losses are red; no move keeps the list's colour.
    EXPECT_EQ(list.cellColour(1, 3), ui::argb(0x2A30D0, 255));
    EXPECT_EQ(list.cellColour(2, 3), ui::kUnsetArgb);
    EXPECT_EQ(list.cellColour(3, 3), ui::argb(0x2A30D0, 255));
    EXPECT_EQ(rank.messageLabel().textUtf8().rfind("第3次采集（采集中），3个关键词，共3次采集。", 0), 0u)
        << rank.messageLabel().textUtf8();
    ASSERT_NE(rank.history(), nullptr);
    EXPECT_EQ(rank.history()->runs.size(), 3u);

    // The chart of all keywords is drawn into its picture and shown.
    EXPECT_EQ(rank.chartKeyword(), -1);
    EXPECT_EQ(rank.chartImage().width(), static_cast<int>(app::kChartWidth));
    EXPECT_GT(drawnPixels(rank.chartImage()), 50);
    EXPECT_EQ(rank.chartCaption().textUtf8(), "排名走势：全部关键词");
    // ...and the window shows it.
    auto& native = static_cast<ui::HeadlessWindow&>(*rank.native());
    EXPECT_TRUE(ui::runLoopUntil([&] { return drawnPixels(native.screen(), kChartArea) > 50; }, 5000));

    // A click on a keyword charts that keyword alone; "显示全部" all again.
    const ui::Bitmap all = rank.chartImage().copy();
    const ui::RectF body = list.bodyRect();
    const int x = static_cast<int>(body.x + 40), y = static_cast<int>(body.y + list.rowHeight() * 1.5f);
    native.inject(ui::WM_MOUSEMOVE_, 0, ui::packPoint(x, y));
    native.inject(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, ui::packPoint(x, y));
    native.inject(ui::WM_LBUTTONUP_, 0, ui::packPoint(x, y));
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(rank.chartKeyword(), 1);
    EXPECT_EQ(rank.chartCaption().textUtf8(), "排名走势：beta");
    EXPECT_GT(drawnPixels(rank.chartImage()), 50);
    EXPECT_GT(differingPixels(all, rank.chartImage()), 50);

    // The run goes on: beta's first page comes in with example.com first.
    // The next read shows it, and beta stays selected.
    commit(*runs, running, {2, 1, {"https://www.example.com/b", kOther + "1"}, false});
    refreshWith(rank, "example.com\r\nhost:www.other.org");
    EXPECT_EQ(row(list, 2), (Row{"beta", "1", "new", "1", "https://www.example.com/b", "?"}));
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(rank.chartKeyword(), 1);
    rank.allButton().sendEvent(ui::EV_CLICK);
    EXPECT_EQ(list.selectedRow(), 0);
    EXPECT_EQ(rank.chartKeyword(), -1);
    EXPECT_EQ(rank.chartCaption().textUtf8(), "排名走势：全部关键词");

    // While the newest run collects, the timer's read follows it with the
    // targets of the last read, whatever the box holds meanwhile; once the
    // run has ended there is nothing to follow.
    commit(*runs, running, {2, 2, {kOther + "2"}, true});
    rank.targetBox().setTextUtf8("www.example.com");
    auto before = rank.readsShown();
    ASSERT_TRUE(rank.followRun());
    ASSERT_TRUE(ui::runLoopUntil([&] { return rank.readsShown() > before && !rank.reading(); }, 20000));
    EXPECT_EQ(row(list, 2), (Row{"beta", "1", "new", "1", "https://www.example.com/b", "> 3"}));
    EXPECT_EQ(rank.messageLabel().textColour(), ui::argb(0x000000, 210));
    ASSERT_TRUE(runs->setRunState(running, store::RunState::Finished));
    before = rank.readsShown();
    ASSERT_TRUE(rank.followRun());
    ASSERT_TRUE(ui::runLoopUntil([&] { return rank.readsShown() > before && !rank.reading(); }, 20000));
    EXPECT_EQ(rank.messageLabel().textUtf8().rfind("第3次采集（已完成）", 0), 0u);
    EXPECT_FALSE(rank.followRun());

    // One target fewer: the list loses that column.
    refreshWith(rank, "example.com");
    EXPECT_EQ(rank.keywordList().columnCount(), 5);
    EXPECT_EQ(row(rank.keywordList(), 1), (Row{"alpha", "4", "↓3", "1", "https://example.com/a2"}));
}

TEST_F(RankWindowTest, ATargetThatCannotBeParsedIsNamedAndNothingIsRead) {
    auto runs = seedStore();
    app::RankWindow& rank = openRanks();
    refreshWith(rank, "example.com");
    ASSERT_EQ(rank.keywordList().rowCount(), 3);

    const struct {
        const char* targets;
        const char* line;
    } cases[] = {
        {"www.example.com", "第1个目标"},
        {"example.com\r\ncom.cn", "第2个目标"},
        {"example.com\r\nre:(unclosed", "第2个目标"},
    };
    for (const auto& c : cases) {
        rank.targetBox().setTextUtf8(c.targets);
        rank.refreshButton().sendEvent(ui::EV_CLICK);
        const std::string message = rank.messageLabel().textUtf8();
        EXPECT_EQ(message.rfind(std::string(c.line) + "不能使用：", 0), 0u) << c.targets << ": " << message;
        EXPECT_NE(rank.messageLabel().textColour(), ui::argb(0x000000, 210));
        EXPECT_FALSE(rank.reading());
    }
    EXPECT_EQ(rank.keywordList().rowCount(), 3);  // the last good history stays
}

TEST_F(RankWindowTest, TargetsAreRememberedBetweenStarts) {
    app::RankWindow& rank = openRanks();
    refreshWith(rank, "example.com\r\n  https://example.com/blog/  \r\nre:例子\\.cn");
    window.reset();
    ui::processPending();
    EXPECT_EQ(app::loadRankTargets(app::rankTargetsPath()),
              (std::vector<std::string>{"example.com", "https://example.com/blog/", "re:例子\\.cn"}));

    window = std::make_unique<app::MainWindow>();
    ASSERT_TRUE(window->create(0));
    app::RankWindow& again = openRanks();
    EXPECT_EQ(again.targetBox().textUtf8(), "example.com\r\nhttps://example.com/blog/\r\nre:例子\\.cn");

    // A file that is not the program's gives no targets.
    std::ofstream(app::rankTargetsPath(), std::ios::trunc) << "{\"targets\": [1, \"x.org\", {}]";
    EXPECT_TRUE(app::loadRankTargets(app::rankTargetsPath()).empty());
    std::ofstream(app::rankTargetsPath(), std::ios::trunc) << "{\"targets\": [1, \"x.org\", {}]}";
    EXPECT_EQ(app::loadRankTargets(app::rankTargetsPath()), (std::vector<std::string>{"x.org"}));
}

TEST_F(RankWindowTest, ExportWritesTheHistoryShownAsCsv) {
    auto runs = seedStore();
    ASSERT_TRUE(runs);
    app::RankWindow& rank = openRanks();
    refreshWith(rank, "example.com\r\nhost:www.other.org");
    const fs::path target = fs::temp_directory_path() / "排名.csv";
    fs::remove(target);
    ui::postToWindowThread([&] {
        ui::runLoopUntil([] { return app::openSaveDialog() != nullptr; }, 5000);
        ui::SkinWindow* dialog = app::openSaveDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->hwnd()->owner(), rank.native());
        auto* focus = dynamic_cast<ui::EditBox*>(dialog->focus());
        ASSERT_NE(focus, nullptr);
        EXPECT_NE(support::gbkToUtf8(focus->text()).find("/排名跟踪-"), std::string::npos);
        focus->replaceSelection(support::utf8ToGbk(target.string()));
        dialog->hwnd()->send(ui::WM_KEYDOWN_, ui::VK_RETURN_, 0);
    });
    rank.exportButton().sendEvent(ui::EV_CLICK);
    ASSERT_TRUE(fs::exists(target));
    const std::string csv = readFile(target);
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_EQ(rank.messageLabel().textUtf8(), "已导出到 " + target.string());

    // Exactly the table of the whole history, every target of it, as read
    // from the store.
    std::vector<ranks::Target> targets;
    for (const char* text : {"example.com", "host:www.other.org"}) {
        std::string error;
        targets.push_back(*ranks::Target::parse(text, error));
    }
    std::vector<std::int64_t> ids;
    for (const auto& run : ranks::defaultRuns(runs->runs())) ids.push_back(run.id);
    std::string error;
    const auto history = ranks::RankHistory::compute(*runs, ids, targets, {}, error);
    ASSERT_TRUE(history) << error;
    EXPECT_EQ(csv, app::rankCsv(*history));
    EXPECT_NE(csv.find("alpha"), std::string::npos);
    EXPECT_NE(csv.find("host:www.other.org"), std::string::npos);
}
