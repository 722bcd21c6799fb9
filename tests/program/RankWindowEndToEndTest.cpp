// The rank window of the real program on a private X display: runs stored
// beforehand, the window opened from the settings menu with the mouse, a
// target typed and "刷新" clicked like a user would; then what the screen
// shows (the keyword list filled, the chart drawn, a click on a keyword
// charting it alone), and the program still answering afterwards.

#include "ProgramTestSupport.h"
#include "app/window/MainWindow.h"
#include "app/window/RankWindow.h"
#include "ranks/RankHistory.h"
#include "ui/Bitmap.h"
#include "ui/Image.h"
#include "ui/PopupMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace program_testing {
namespace {

// One keyword's page in a run: the result addresses in rank order.
struct KeywordPage {
    int keyword;
    std::vector<std::string> urls;
};

// A finished run of "alpha" and "beta", one page each.
void addFinishedRun(store::RunStore& runs, const std::vector<KeywordPage>& pages)
{
    store::RunSettings settings;
    settings.keywords = {"alpha", "beta"};
    settings.pages = 1;
    const auto id = runs.createRun(settings);
    ASSERT_TRUE(id) << runs.lastError();
    for (const KeywordPage& p : pages) {
        std::vector<store::PageRow> rows;
        for (std::size_t i = 0; i < p.urls.size(); ++i)
            rows.push_back({static_cast<int>(i + 1), "title " + p.urls[i], p.urls[i], false});
        ASSERT_TRUE(runs.commitPage(*id, p.keyword, 1, rows, true)) << runs.lastError();
    }
    ASSERT_TRUE(runs.setRunState(*id, store::RunState::Finished)) << runs.lastError();
}

// Three finished runs in the store the program reads:
//   example.com   run 1   run 2   run 3
//     alpha       3       2       1
//     beta        1       > 2     4
void seedStore()
{
    std::string error;
    auto runs = store::openStore(store::defaultStorePath(), error);
    ASSERT_TRUE(runs) << error;
    const std::string other = "https://a.org/";
    addFinishedRun(
        *runs, {{1, {other + "1", other + "2", "https://example.com/a"}}, {2, {"https://example.com/b", other + "1"}}});
    addFinishedRun(*runs, {{1, {other + "1", "https://www.example.com/a"}}, {2, {other + "1", other + "2"}}});
    addFinishedRun(*runs, {{1, {"https://example.com/a", other + "1"}},
                           {2, {other + "1", other + "2", other + "3", "https://example.com/c"}}});
}

// Where a window of the program is on the screen.
struct Placed {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<Placed> placedWindows(ProgramOnDisplay& p)
{
    std::vector<Placed> placed;
    for (const std::string& id : p.windowIds()) {
        ChildProcess geometry({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, p.desktop.env());
        Placed w{id};
        for (std::string line; geometry.readLine(line, std::chrono::seconds(10));) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X")
                w.x = value;
            else if (name == "Y")
                w.y = value;
            else if (name == "WIDTH")
                w.width = value;
            else if (name == "HEIGHT")
                w.height = value;
        }
        if (w.width > 0)
            placed.push_back(w);
    }
    return placed;
}

bool isMainWindow(const Placed& w)
{
    return w.width == app::kMainWidth && w.height == app::kMainHeight;
}

// The shown window of the program other than the main window, when there is
// exactly one.
std::optional<Placed> otherWindow(ProgramOnDisplay& p)
{
    const auto all = placedWindows(p);
    std::vector<Placed> others;
    std::copy_if(all.begin(), all.end(), std::back_inserter(others), [](const Placed& w) { return !isMainWindow(w); });
    if (all.size() != 2 || others.size() != 1)
        return std::nullopt;
    return others.front();
}

bool clickScreen(const Desktop& desktop, int x, int y)
{
    return desktop.run({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// The whole screen as the X server has it.
ui::Bitmap screenshot(const ProgramOnDisplay& p)
{
    const auto file = std::filesystem::temp_directory_path() / "rank-screen.png";
    if (!testing_support::runCommand(
            {"/usr/bin/import", "-display", p.display.display(), "-window", "root", file.string()}))
        return {};
    const std::string bytes = readFile(file);
    std::filesystem::remove(file);
    return ui::loadImageFromBytes(bytes);
}

// Pixels of lines and text in `area` (screen coordinates): dark or strongly
// coloured, which neither the chart's white ground nor the window's pale
// picture is.
int drawnPixels(const ui::Bitmap& screen, const ui::RectI& area)
{
    int drawn = 0;
    for (int y = std::max(0, area.y); y < std::min(screen.height(), area.y + area.h); ++y)
        for (int x = std::max(0, area.x); x < std::min(screen.width(), area.x + area.w); ++x) {
            const ui::Argb p = screen.pixel(x, y);
            const int high = std::max({ui::redOf(p), ui::greenOf(p), ui::blueOf(p)});
            const int low = std::min({ui::redOf(p), ui::greenOf(p), ui::blueOf(p)});
            drawn += ui::luminance(p) < 150 || high - low > 90;
        }
    return drawn;
}

int differingPixels(const ui::Bitmap& a, const ui::Bitmap& b, const ui::RectI& area)
{
    int differ = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}

// The history the window should show for the target, computed from the
// store the way the window reads it.
std::optional<ranks::RankHistory> storedHistory(const std::string& target)
{
    std::string error;
    auto runs = store::openStore(store::defaultStorePath(), error);
    if (!runs)
        return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const auto& run : ranks::defaultRuns(runs->runs()))
        ids.push_back(run.id);
    auto parsed = ranks::Target::parse(target, error);
    if (!parsed)
        return std::nullopt;
    return ranks::RankHistory::compute(*runs, ids, {*parsed}, {}, error);
}

TEST(EndToEnd, RankWindowListsAndChartsStoredRuns)
{
    seedStore();
    if (HasFatalFailure())
        return;
    // What the list shows for the newest run: alpha first (up one), beta
    // fourth (back in the results).
    const auto history = storedHistory("example.com");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->runs.size(), 3u);
    ASSERT_EQ(history->keywords, (std::vector<std::string>{"alpha", "beta"}));
    const ranks::RankEntry& alpha = history->at(2, 0, 0);
    const ranks::RankEntry& beta = history->at(2, 1, 0);
    EXPECT_EQ(alpha.position, 1);
    EXPECT_EQ(alpha.movement, ranks::Movement::Up);
    EXPECT_EQ(beta.position, 4);
    EXPECT_EQ(beta.movement, ranks::Movement::New);
    EXPECT_EQ(beta.bestPosition, 1);

    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    const auto main = placedWindows(p);
    ASSERT_EQ(main.size(), 1u);
    ASSERT_TRUE(isMainWindow(main.front()));

    // The settings button of the caption (the third from the right, the
    // buttons 28 apart) opens the menu at the mouse; "排名跟踪" is its third
    // item, after two separators.
    auto chooseRankTracking = [&] {
        constexpr int kSettingsX = app::kMainWidth - 17 - 3 * 28 + 10, kSettingsY = 15;
        if (!p.desktop.click(kSettingsX, kSettingsY))
            return false;
        std::optional<Placed> menu;
        if (!eventually([&] { return (menu = otherWindow(p)).has_value(); }, std::chrono::seconds(20)))
            return false;
        constexpr int kTopMargin = 8;
        const int itemY = kTopMargin + 2 * ui::kMenuItemHeight + 2 * ui::kMenuSeparatorHeight + ui::kMenuItemHeight / 2;
        return clickScreen(p.desktop, menu->x + 40, menu->y + itemY);
    };
    auto rankWindow = [&] {
        std::optional<Placed> rank;
        eventually(
            [&] {
                rank = otherWindow(p);
                return rank && rank->width == app::kRankWidth && rank->height == app::kRankHeight;
            },
            std::chrono::seconds(20));
        return rank && rank->width == app::kRankWidth ? rank : std::nullopt;
    };
    ASSERT_TRUE(chooseRankTracking());
    const std::optional<Placed> rank = rankWindow();
    ASSERT_TRUE(rank);  // and the menu has gone

    const ui::RectI chartArea{rank->x + static_cast<int>(app::kChartX), rank->y + static_cast<int>(app::kChartY),
                              static_cast<int>(app::kChartWidth), static_cast<int>(app::kChartHeight)};
    // Where the rank window puts its controls: the targets box, "刷新", the
    // keyword list (its rows start below the header), the close button.
    constexpr int kBoxX = 12, kBoxY = 62, kRefreshX = 284, kRefreshY = 62;
    constexpr int kListX = 12, kListY = 152, kListWidth = 676, kListHeight = 190, kBelowHeader = 34;
    constexpr int kCloseX = app::kRankWidth - 17 - 28 + 10, kCloseY = 15;
    const ui::RectI rowsArea{rank->x + kListX, rank->y + kListY + kBelowHeader, kListWidth, kListHeight - kBelowHeader};

    // No targets yet: nothing is charted or listed.
    ui::Bitmap empty;
    ASSERT_TRUE(eventually(
        [&] {
            empty = screenshot(p);
            return !empty.empty() && drawnPixels(empty, chartArea) == 0;
        },
        std::chrono::seconds(20)));
    const int emptyRows = drawnPixels(empty, rowsArea);

    // The target typed into its box, then "刷新".
    auto clickRank = [&](int x, int y) { return clickScreen(p.desktop, rank->x + x, rank->y + y); };
    ASSERT_TRUE(clickRank(kBoxX + 130, kBoxY + 40));
    ASSERT_TRUE(p.desktop.type("example.com"));
    ASSERT_TRUE(clickRank(kRefreshX + 45, kRefreshY + 18));

    // The chart is drawn and the list holds the keywords' rows.
    ui::Bitmap shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = screenshot(p);
            return !shown.empty() && drawnPixels(shown, chartArea) > 200 &&
                   drawnPixels(shown, rowsArea) > emptyRows + 300;
        },
        std::chrono::seconds(30)))
        << "chart " << drawnPixels(shown, chartArea) << ", rows " << drawnPixels(shown, rowsArea) << " (empty "
        << emptyRows << ")";

    // A click on the first keyword charts it alone: the chart changes.
    ASSERT_TRUE(clickRank(kListX + 40, kListY + 36));
    ui::Bitmap one;
    EXPECT_TRUE(eventually(
        [&] {
            one = screenshot(p);
            return !one.empty() && drawnPixels(one, chartArea) > 200 && differingPixels(shown, one, chartArea) > 200;
        },
        std::chrono::seconds(20)));

    // Closing hides the window; the program goes on, and its menu shows the
    // window again with its chart.
    ASSERT_TRUE(clickRank(kCloseX, kCloseY));
    ASSERT_TRUE(eventually([&] { return p.windowsShown() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(p.program->wait(std::chrono::milliseconds(0)), -1);
    ASSERT_TRUE(chooseRankTracking());
    const std::optional<Placed> again = rankWindow();
    ASSERT_TRUE(again);
    EXPECT_TRUE(eventually(
        [&] {
            const ui::Bitmap screen = screenshot(p);
            return !screen.empty() && drawnPixels(screen, chartArea) > 200;
        },
        std::chrono::seconds(30)));
}

}  // namespace
}  // namespace program_testing
