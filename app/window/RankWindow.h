#pragma once
// The rank window ("排名跟踪"): a skinned window over the main window with
// the targets (one a line, remembered between starts), a list of the newest
// run's keywords with where the first target stands and how it moved (and
// the position of every other target), the chart of the selected keyword or
// of all of them, and the export of the whole history as a CSV table.
//
// The history is read from the run store on a worker thread with a store
// connection of its own, so the window never waits for the store and a run
// that is collecting meanwhile is read as it stands; the result is handed to
// the window thread. While the newest run is still collecting the window
// reads it again every few seconds.
//
// The main window owns it; it lives on the window thread.

#include "ranks/RankHistory.h"

#include "ui/Bitmap.h"
#include "ui/Button.h"
#include "ui/EditBox.h"
#include "ui/Label.h"
#include "ui/ListView.h"
#include "ui/Picture.h"
#include "ui/SkinWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {

inline constexpr int kRankWidth = 700, kRankHeight = 600;
// The chart's place in the window.
inline constexpr float kChartX = 12, kChartY = 374, kChartWidth = 676, kChartHeight = 214;
// How often the window reads the store again while the newest run collects.
inline constexpr int kRankRefreshMs = 10000;

class RankWindow {
public:
    // `storeLocation`: the run store the main window uses (its file path).
    explicit RankWindow(std::string storeLocation);
    ~RankWindow();
    RankWindow(const RankWindow&) = delete;
    RankWindow& operator=(const RankWindow&) = delete;

    // Shows the window over `owner` (creating it the first time) and reads
    // the history. False when no window can be made.
    bool open(ui::SkinWindow& owner);
    // Whether the window is on screen (closing it hides it).
    bool shown() const;

    // "刷新": reads the targets from their box, keeps them for the next
    // start and reads the history from the store in the background. A
    // target that cannot be parsed is named in the message line instead.
    void refresh();
    // What the window does every kRankRefreshMs: reads again, with the
    // targets of the last read, when the newest run shown is still
    // collecting (and the window is shown and not reading). True when it
    // started a read.
    bool followRun();
    // "导出": the save dialog, then the CSV table of the history shown.
    void exportHistory();
    // "显示全部": no keyword selected; the chart shows all of them.
    void showAllKeywords();

    // For tests and the main window.
    ui::SkinWindow& skin() { return m_skin; }
    ui::NativeWindow* native() { return m_native.get(); }
    ui::EditBox& targetBox() { return m_targetBox; }
    ui::ListView& keywordList() { return *m_list; }
    ui::Label& messageLabel() { return m_message; }
    ui::Label& chartCaption() { return m_chartCaption; }
    ui::Button& refreshButton() { return m_refreshButton; }
    ui::Button& exportButton() { return m_exportButton; }
    ui::Button& allButton() { return m_allButton; }
    // The picture the chart was last drawn into (empty before any history).
    const ui::Bitmap& chartImage() const { return m_chartImage; }
    // The keyword the chart shows (an index into the history's keywords), -1: all.
    int chartKeyword() const { return m_chartKeyword; }
    // The history shown; null before the first read or after a failed one.
    std::shared_ptr<const ranks::RankHistory> history() const { return m_history; }
    // Whether a read is under way, and how many results have been shown.
    bool reading() const { return m_reading; }
    std::uint64_t readsShown() const { return m_readsShown; }

private:
    struct Reader;
    struct Outcome;

    bool create(ui::SkinWindow& owner);
    void makeList(const std::vector<std::string>& extraTargets);
    std::intptr_t messageHook(int msg, std::intptr_t wparam, std::intptr_t lparam);
    // Hands the targets to the reader (`loud`: says that it reads).
    void startReading(std::vector<ranks::Target> targets, bool loud);
    void show(const Outcome& outcome);
    void fillList();
    void keywordClicked();
    void drawChart();
    void say(const std::string& utf8, bool fault);
    void rememberTargets(const std::vector<std::string>& lines);

    std::unique_ptr<ui::NativeWindow> m_native;
    ui::SkinWindow m_skin;
    ui::Label m_title;
    ui::Picture m_icon;
    ui::Label m_targetCaption;
    ui::EditBox m_targetBox;
    ui::Button m_refreshButton;
    ui::Button m_exportButton;
    ui::Label m_message;
    std::unique_ptr<ui::ListView> m_list;  // made again when the targets change its columns
    std::vector<std::string> m_listTargets;
    ui::Label m_chartCaption;
    ui::Button m_allButton;
    ui::Picture m_chart;
    ui::Bitmap m_chartImage;

    const std::string m_storeLocation;
    std::string m_settingsPath;
    std::vector<std::string> m_savedTargets;
    std::vector<ranks::Target> m_targets;  // of the last read asked for
    std::shared_ptr<const ranks::RankHistory> m_history;
    int m_chartKeyword = -1;
    bool m_modal = false;  // the save dialog is open: the window takes no input
    bool m_reading = false;
    std::uint64_t m_asked = 0;  // reads asked for; a result of an older one is dropped
    std::uint64_t m_readsShown = 0;
    char m_timerTag = 0;  // its address is the refresh timer's id

    // Tells posted results whether the window still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<Reader> m_reader;  // last: its thread ends first
};

}  // namespace app
