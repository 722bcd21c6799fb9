/*
 * Shows how chosen sites rank over the stored collection runs, as a table, a chart and a CSV
 * export. The window thread parses the targets box and hands a numbered request to Reader, whose
 * own thread reads the store and computes a RankHistory. The outcome is posted back to the window
 * thread, where show() drops it unless its number is the newest asked for, then fills the list,
 * the chart and the message. open() has to come first, since it creates the controls and the
 * reader; closing only hides the window. While the newest run shown is still running, a timer
 * repeats the last read.
 */
#include "app/window/RankWindow.h"

#include "app/export/RankExport.h"
#include "app/window/Artwork.h"
#include "app/window/ModalInput.h"
#include "app/window/SaveDialog.h"
#include "app/window/WindowFace.h"
#include "app/window/WindowSettings.h"

#include "ranks/RankChart.h"
#include "store/RunStore.h"
#include "support/Encoding.h"
#include "ui/MessageBox.h"
#include "ui/Painter.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace app {

using namespace support::literals;

namespace {

// The list in window units. Its five fixed columns take 130 + 60 + 60 + 50 + 250 = 550 of the 676,
// so 126 are left before columns for further targets run past the edge.
constexpr float kListX = 12, kListY = 152, kListWidth = 676, kListHeight = 190;

ui::ButtonOptions button() {
    ui::ButtonOptions o;
    o.font = windowFace();
    return o;
}

// The targets box's lines, trimmed, empty ones left out.
std::vector<std::string> targetLines(const std::string& text) {
    // For example "a.com\r\n\r\n b.com " gives "a.com" and "b.com". The box's lines end in \r\n,
    // so splitting at \n leaves a \r that the trimming takes off. Text without a final newline
    // ends at its size, and start then moves past it, which ends the loop.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        start = end + 1;
    }
    return lines;
}

// Where an entry stands: its position, "> N" when every page was read and
// none matched, "?" when the run did not measure it.
// Gains green, losses red (0x00BBGGRR), the rest as the list's text.
ui::Argb changeColour(ranks::Movement movement) {
    switch (movement) {
    case ranks::Movement::Up:
    case ranks::Movement::New: return ui::argb(0x2A8F1A, 255);
    case ranks::Movement::Down:
    // As 0x00BBGGRR this is blue 0x2A, green 0x30 and red 0xD0.
    case ranks::Movement::Lost: return ui::argb(0x2A30D0, 255);
    default: return ui::kUnsetArgb;
    }
}

const char* stateText(store::RunState state) {
    switch (state) {
    case store::RunState::Running: return "采集中";
    case store::RunState::Finished: return "已完成";
    case store::RunState::Stopped: return "已停止";
    case store::RunState::Failed: return "失败";
    case store::RunState::Incomplete: return "未完成";
    }
    // Reached only by a value outside the enumeration; the status line then shows empty brackets.
    return "";
}

}  // namespace

// What a read gave: the history, or why there is none.
struct RankWindow::Outcome {
    // The number of the request this answers, set on failures too, so that show() can tell an old
    // answer from the current one.
    std::uint64_t number = 0;
    // Shared and const: the worker hands it over without a copy, and an export can hold on to it
    // while a newer one replaces it in the window.
    std::shared_ptr<const ranks::RankHistory> history;
    std::string message;  // UTF-8, when there is no history
    bool fault = false;   // the message says what went wrong (not only that there is nothing)
};

// The worker that reads histories. It keeps its own connection to the store
// (made on its first read), so a read never waits for the collection job's
// writes on the main window's connection. Only the newest request waits: one
// asked for while another is read replaces any still waiting.
struct RankWindow::Reader {
    struct Request {
        std::uint64_t number = 0;
        std::vector<ranks::Target> targets;
    };

    // The thread starts in the body, once the mutex, the condition and the other members it uses
    // exist. Destroying the reader asks it to stop and joins it, so that can take as long as a
    // read in progress.
    Reader(std::string storeLocation, std::function<void(Outcome)> deliverOutcome)
        : location(std::move(storeLocation)), deliver(std::move(deliverOutcome)) {
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    void ask(Request request) {
        {
            // The lock covers only the swap of the request. The worker never holds it while
            // reading the store, so asking does not stall the window thread for the length of a
            // read.
            std::lock_guard lock(mutex);
            pending = std::move(request);
        }
        changed.notify_one();
    }

    void run(std::stop_token stop) {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex);
                // Returns false only when a stop was asked for and no request waits. The stop
                // token also wakes the wait, so the destructor needs no notify of its own.
                if (!changed.wait(lock, stop, [&] { return pending.has_value(); })) return;
                request = std::move(*pending);
                pending.reset();
            }
            Outcome outcome = read(request);
            // Nothing is delivered once the reader is being taken down; the window it would report
            // to is going away.
            if (stop.stop_requested()) return;
            deliver(std::move(outcome));
        }
    }

    // Runs on the worker thread only, which is why `runs` needs no lock. Each way out without a
    // history leaves a message; `fault` separates something that went wrong from a store that
    // merely holds no runs yet.
    Outcome read(const Request& request) {
        Outcome out;
        out.number = request.number;
        if (location.empty()) {
            out.message = "没有可以存放采集记录的文件夹（未设置主目录）。";
            out.fault = true;
            return out;
        }
        // Opened once and kept for later reads. A failed opening leaves it null, so the next read
        // tries again.
        if (!runs) {
            std::string error;
            store::OpenFailure failure = store::OpenFailure::None;
            runs = store::openStore(location, error, failure, store::OpenMode::ExistingOnly);
            if (!runs) {
                std::error_code ec;
                // Tests whether the location starts with "postgres". Such a location names a
                // database server, so looking for it on disk would mean nothing and its error is
                // shown as it is. For any other location, a file that does not exist means that
                // nothing has been collected yet, which is no fault.
                const bool file = location.rfind("postgres", 0) != 0;
                if (failure == store::OpenFailure::Unusable && file && !std::filesystem::exists(location, ec)) {
                    out.message = "还没有采集记录。";
                } else {
                    out.message = error;
                    out.fault = true;
                }
                return out;
            }
        }
        const std::vector<store::RunInfo> all = runs->runs();
        if (all.empty()) {
            // An empty list can mean no runs or a failed query; only the error text tells them
            // apart.
            const std::string error = runs->lastError();
            out.fault = !error.empty();
            out.message = out.fault ? error : "还没有采集记录。";
            if (out.fault) runs.reset();  // connect again next time
            return out;
        }
        std::vector<std::int64_t> ids;
        // The order matters later: the window takes the last run of the history as the newest.
        for (const store::RunInfo& run : ranks::defaultRuns(all)) ids.push_back(run.id);
        std::string error;
        auto history = ranks::RankHistory::compute(*runs, ids, request.targets, {}, error);
        if (!history) {
            out.message = error;
            out.fault = true;
            return out;
        }
        out.history = std::make_shared<const ranks::RankHistory>(std::move(*history));
        return out;
    }

    const std::string location;
    const std::function<void(Outcome)> deliver;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<Request> pending;
    std::unique_ptr<store::RunStore> runs;  // the worker's own
    std::jthread thread;                    // last: ends before the rest goes
};

RankWindow::RankWindow(std::string storeLocation) : m_storeLocation(std::move(storeLocation)) {}

// The worker is joined before any other member goes, so it cannot call deliver on a half-destroyed
// window. Outcomes already posted are dropped by the m_alive check in create().
RankWindow::~RankWindow() { m_reader.reset(); }

bool RankWindow::shown() const { return m_native && !m_native->destroyed() && m_native->visible(); }

// The first call creates the window; later ones show the hidden one again, and each one starts a
// fresh read. Returns false when creation fails or the native window has been destroyed, as it is
// not made a second time.
bool RankWindow::open(ui::SkinWindow& owner) {
    if (m_native && m_native->destroyed()) return false;
    if (!m_native && !create(owner)) return false;
    if (!m_native->visible()) m_skin.showWithEffect(0);
    m_native->activate();
    refresh();
    return true;
}

bool RankWindow::create(ui::SkinWindow& owner) {
    const ui::RectI of = owner.hwnd()->frame();
    const ui::RectI area = ui::backend().workArea();
    ui::WindowParams params;
    params.title = "排名跟踪";
    // Placed 40 right of and 30 below the owner, then kept inside the work area: an owner at (50,
    // 50) gives (90, 80) if that fits. The max is applied last, so on a screen too small for the
    // window its left and top edges stay in view.
    params.x = std::max(area.x, std::min(of.x + 40, area.x + area.w - kRankWidth));
    params.y = std::max(area.y, std::min(of.y + 30, area.y + area.h - kRankHeight));
    params.width = kRankWidth;
    params.height = kRankHeight;
    params.owner = owner.hwnd();
    params.minimiseBox = true;
    auto native = ui::backend().createWindow(params);
    if (!native) return false;
    ui::AttachOptions skin;
    skin.backgroundImage = backgroundPicture();
    skin.imagePlacement = 1;  // stretched to the window
    skin.frameFlags = ui::FRAME_CLOSE | ui::FRAME_MINIMISE;
    // Left hidden while the controls are added; open() shows it when it is complete.
    skin.presentNow = false;
    if (!m_skin.attach(native.get(), skin)) return false;
    // Taken over only after the skin is attached. On a failure before this, m_native stays empty
    // and the next open() starts again.
    m_native = std::move(native);
    m_skin.setMessageHook(
        [this](ui::SkinWindow*, int msg, std::intptr_t w, std::intptr_t l) { return messageHook(msg, w, l); });

    ui::SkinWindow* w = &m_skin;
    m_title.createLabel(w, 36, 8, 300, 20, "排名跟踪"_gbk, captionLabel());
    ui::PictureOptions icon;
    icon.takesMouse = false;
    m_icon.createPicture(w, 12, 9, 20, 20, windowIcon(), ui::PICTURE_NATURAL, icon);
    m_targetCaption.createLabel(w, 12, 40, 260, 20, "跟踪目标（一行一个）："_gbk, captionLabel());
    ui::EditOptions edit;
    edit.font = windowFace();
    edit.multiLine = true;
    edit.scrollBars = ui::EDIT_SCROLL_VERTICAL;
    m_targetBox.createEdit(w, 12, 62, 260, 82, std::string(), edit);
    m_refreshButton.createButton(w, 284, 62, 90, 36, "刷新"_gbk, button());
    m_refreshButton.setEventHandler(ui::EV_CLICK,
                                    [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
                                        refresh();
                                        return 0;
                                    });
    m_exportButton.createButton(w, 284, 108, 90, 36, "导出"_gbk, button());
    m_exportButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        exportHistory();
        return 0;
    });
    ui::LabelOptions message;
    message.font = windowFace();
    message.wordWrap = true;
    m_message.createLabel(w, 386, 62, 302, 82, std::string(), message);

    makeList({});

    m_chartCaption.createLabel(w, 12, 350, 480, 20, "排名走势：全部关键词"_gbk, captionLabel());
    m_allButton.createButton(w, 598, 347, 90, 24, "显示全部"_gbk, button());
    m_allButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        showAllKeywords();
        return 0;
    });
    ui::PictureOptions chart;
    chart.takesMouse = false;
    m_chart.createPicture(w, kChartX, kChartY, kChartWidth, kChartHeight, std::string(), ui::PICTURE_NATURAL, chart);

    // The targets as they were left.
    m_settingsPath = rankTargetsPath();
    // Kept as the saved state too, so that rememberTargets writes the file only after a real
    // change.
    m_savedTargets = loadRankTargets(m_settingsPath);
    std::string text;
    for (const std::string& line : m_savedTargets) text += (text.empty() ? "" : "\r\n") + line;
    m_targetBox.setTextUtf8(text);

    // The callback runs on the worker thread, so it touches no control and only posts. The posted
    // call may run after the window is gone; the weak pointer to m_alive is checked before `this`
    // is used.
    m_reader = std::make_unique<Reader>(m_storeLocation, [this, alive = std::weak_ptr<int>(m_alive)](Outcome outcome) {
        ui::postToWindowThread([this, alive, outcome = std::move(outcome)] {
            if (alive.lock()) show(outcome);
        });
    });
    // The address of m_timerTag serves as the timer's id, a value no other object's address can
    // equal; messageHook compares against it. The timer goes on while the window is hidden, and
    // followRun then does nothing.
    ui::setTimer(&m_skin, reinterpret_cast<std::uintptr_t>(&m_timerTag), kRankRefreshMs);
    return true;
}

// Rebuilds the list, since the columns depend on the number of targets. The new list is empty and
// has no selection; show() calls fillList straight after.
void RankWindow::makeList(const std::vector<std::string>& extraTargets) {
    if (m_list) m_list->destroy();
    m_list = std::make_unique<ui::ListView>();
    ui::ListViewOptions options;
    options.font = windowFace();
    options.selectionColour = ui::argb(0xFF8800, 50);
    m_list->createListView(&m_skin, kListX, kListY, kListWidth, kListHeight, options);
    // The order of these calls fixes the column numbers fillList writes to: 1 keyword, 2 position,
    // 3 change, 4 best, 5 address, then 6 onwards for the targets after the first.
    m_list->insertColumn(0, "关键词"_gbk, 130, 0);
    m_list->insertColumn(0, "排名"_gbk, 60, 1);
    m_list->insertColumn(0, "变化"_gbk, 60, 1);
    m_list->insertColumn(0, "最佳"_gbk, 50, 1);
    m_list->insertColumn(0, "网址"_gbk, 250, 0);
    for (const std::string& target : extraTargets) {
        const std::string title = target + " 排名";
        // Wide enough for the title plus 40, and at least 80: a title measuring 120 gets 160, one
        // measuring 30 gets 80.
        const float width = std::max(80.f, ui::measureText(title, options.font).w + 40);
        m_list->insertColumn(0, support::utf8ToGbk(title), width, 1);
    }
    // The press selects the row before this handler runs.
    m_list->setEventHandler(ui::EV_LEFT_DOWN, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        keywordClicked();
        return 0;
    });
    // Remembered so that show() rebuilds the list only when these targets differ.
    m_listTargets = extraTargets;
}

// Returns 0 for messages it handles or swallows and -1 for all others.
std::intptr_t RankWindow::messageHook(int msg, std::intptr_t wparam, std::intptr_t) {
    if (msg == ui::WM_TIMER_ && wparam == static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(&m_timerTag))) {
        followRun();
        return 0;
    }
    if (msg == ui::WM_CLOSE_) {
        // Closing hides the window; it keeps its state for the next opening.
        if (!m_modal) {
            rememberTargets(targetLines(m_targetBox.textUtf8()));
            m_native->show(false);
        }
        return 0;
    }
    if (m_modal && isUserInput(msg)) return 0;
    return -1;
}

// Reads the box and starts a read for every target, or for none if one cannot be parsed. The lines
// are saved before parsing, so a mistyped target is still there next time.
void RankWindow::refresh() {
    if (!m_native) return;
    const std::vector<std::string> lines = targetLines(m_targetBox.textUtf8());
    rememberTargets(lines);
    if (lines.empty()) {
        say("请输入跟踪目标，一行一个，例如 example.com、host:www.example.com、https://example.com/blog/ 或 re:模式。",
            false);
        return;
    }
    std::vector<ranks::Target> targets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string error;
        auto target = ranks::Target::parse(lines[i], error);
        if (!target) {
            // Counts targets, not box lines: with a blank second line, a bad third line is
            // reported as number 2.
            say("第" + std::to_string(i + 1) + "个目标不能使用：" + error, true);
            return;
        }
        targets.push_back(std::move(*target));
    }
    startReading(std::move(targets), true);
}

// Called by the timer. Returns true when it started a read. It never overlaps a read in progress,
// and it stops by itself once a read finds the newest run no longer running or brings no history;
// refresh() is then needed to go on.
bool RankWindow::followRun() {
    // The targets are those of the last read: the box may hold a half-typed one.
    if (!shown() || m_reading || m_modal || !m_history || m_history->runs.empty() ||
        m_history->runs.back().state != store::RunState::Running)
        return false;
    startReading(m_targets, false);
    return true;
}

// `loud` is for reads the user asked for. The timer's reads leave the message alone, so the status
// text does not flicker at each one.
void RankWindow::startReading(std::vector<ranks::Target> targets, bool loud) {
    m_targets = targets;
    m_reading = true;
    if (loud) say("正在读取采集记录……", false);
    // The number goes up with each request, which makes any answer still on its way outdated.
    m_reader->ask({++m_asked, std::move(targets)});
}

void RankWindow::show(const Outcome& outcome) {
    // If read 3 is under way when 4 is asked for, the answer to 3 is dropped here, and m_reading
    // stays true until 4 arrives.
    if (outcome.number != m_asked) return;  // a newer read is on its way
    m_reading = false;
    ++m_readsShown;
    m_history = outcome.history;
    if (!m_history) {
        m_list->clearRows();
        drawChart();
        say(outcome.message, outcome.fault);
        return;
    }
    const ranks::RankHistory& h = *m_history;
    std::vector<std::string> extra;
    // Starts at 1: the first target has the fixed columns, and only the others need one each.
    for (std::size_t t = 1; t < h.targets.size(); ++t) extra.push_back(h.targets[t].text());
    // Has to come before fillList, which writes to one column per extra target.
    if (extra != m_listTargets) makeList(extra);
    fillList();
    drawChart();
    const ranks::RunColumn& newest = h.runs.back();
    std::string text = "第" + std::to_string(newest.id) + "次采集（" + stateText(newest.state) + "），" +
                       std::to_string(h.keywords.size()) + "个关键词，共" + std::to_string(h.runs.size()) + "次采集。";
    if (!h.targets.empty()) {
        // The summary counts cover the first target only, like the fixed columns.
        const ranks::TargetSummary s = ranks::summarize(h, 0);
        text += h.targets[0].text() + "：前3名 " + std::to_string(s.top3) + "，前10名 " + std::to_string(s.top10) +
                "，上榜 " + std::to_string(s.ranked) + "，新进 " + std::to_string(s.newEntries) + "，掉出 " +
                std::to_string(s.lostEntries) + "。";
    }
    say(text, false);
}

void RankWindow::fillList() {
    // The selected keyword stays selected when it is still there.
    const std::string selected = m_list->getCellUtf8(m_list->selectedRow(), 1);
    const bool hadSelection = m_list->selectedRow() > 0;
    m_list->clearRows();
    m_chartKeyword = -1;
    const ranks::RankHistory& h = *m_history;
    if (h.runs.empty()) return;
    // The list shows the newest run alone; the earlier ones appear in the chart.
    const std::size_t r = h.runs.size() - 1;
    for (std::size_t k = 0; k < h.keywords.size(); ++k) {
        const int row = m_list->addRow();
        m_list->setCellUtf8(row, 1, h.keywords[k]);
        if (h.targets.empty()) continue;
        const ranks::RankEntry& e = h.at(r, k, 0);
        m_list->setCellUtf8(row, 2, ranks::positionText(e));
        m_list->setCellUtf8(row, 3, ranks::movementText(e));
        m_list->setCellColour(row, 3, changeColour(e.movement));
        m_list->setCellUtf8(row, 4, e.bestPosition > 0 ? std::to_string(e.bestPosition) : "–");
        m_list->setCellUtf8(row, 5, e.status == ranks::RankStatus::Ranked ? e.url : std::string());
        for (std::size_t t = 1; t < h.targets.size(); ++t)
            m_list->setCellUtf8(row, static_cast<int>(5 + t), ranks::positionText(h.at(r, k, t)));
        // The m_chartKeyword test makes the first match win. It holds an index from 0 while rows
        // count from 1, so keyword 4 sits in row 5.
        if (hadSelection && m_chartKeyword < 0 && h.keywords[k] == selected) {
            m_list->setSelectedRow(row);
            m_chartKeyword = static_cast<int>(k);
        }
    }
    if (m_chartKeyword >= 0) m_list->ensureVisible(m_chartKeyword + 1);
}

void RankWindow::keywordClicked() {
    // With no row selected this is 0 - 1 = -1, which stands for all keywords.
    const int keyword = m_list->selectedRow() - 1;
    if (keyword == m_chartKeyword) return;
    m_chartKeyword = keyword;
    drawChart();
}

void RankWindow::showAllKeywords() {
    // Row 0 clears the selection. This comes before the early return, so a selection never
    // outlasts the chart of all keywords.
    m_list->setSelectedRow(0);
    if (m_chartKeyword < 0) return;
    m_chartKeyword = -1;
    drawChart();
}

void RankWindow::drawChart() {
    // The index is checked against the current history, because a failed read leaves
    // m_chartKeyword as it was while the history is gone.
    const bool one =
        m_history && m_chartKeyword >= 0 && static_cast<std::size_t>(m_chartKeyword) < m_history->keywords.size();
    m_chartCaption.setTextUtf8(std::string("排名走势：") +
                               (one ? m_history->keywords[static_cast<std::size_t>(m_chartKeyword)] : "全部关键词"));
    if (!m_history || m_history->runs.empty() || m_history->keywords.empty()) {
        m_chartImage = ui::Bitmap();
        m_chart.setBitmap(m_chartImage);
        return;
    }
    const int w = static_cast<int>(kChartWidth), h = static_cast<int>(kChartHeight);
    ui::Bitmap image(w, h);
    {
        // The inner block ends the painter before the image is marked as changed and handed to the
        // control.
        ui::Painter painter(image);
        painter.fillRect({0, 0, kChartWidth, kChartHeight}, ui::argb(0xFFFFFF, 235));
        ranks::ChartStyle style;
        style.fontFamily = ui::defaultFontFamily();
        style.keyword = one ? m_chartKeyword : -1;
        ranks::drawRankChart(painter.context(), *m_history, w, h, style);
    }
    image.markDirty();
    m_chartImage = image;
    m_chart.setBitmap(image);
}

void RankWindow::say(const std::string& utf8, bool fault) {
    m_message.setTextColour(fault ? ui::argb(0x2B39C0) : ui::argb(0x000000, 210));
    m_message.setTextUtf8(utf8);
}

void RankWindow::rememberTargets(const std::vector<std::string>& lines) {
    if (lines == m_savedTargets) return;
    // After a failed save the old state stays remembered, so the next call tries to write again.
    if (saveRankTargets(m_settingsPath, lines)) m_savedTargets = lines;
}

void RankWindow::exportHistory() {
    // The history shown now is the one written, whatever a read brings meanwhile.
    const std::shared_ptr<const ranks::RankHistory> history = m_history;
    auto box = [this](const std::string& gbk, const std::string& title, int icon, int kind) {
        ui::MessageBoxOptions options;
        options.icon = icon;
        return ui::showMessageBox(&m_skin, gbk, title, kind, options);
    };
    if (!history || history->runs.empty()) {
        box("还没有可以导出的排名：请先填写跟踪目标并刷新。"_gbk, "", ui::MB_ICON_INFORMATION, ui::MB_OK_ONLY);
        return;
    }
    // Holds back the user's input, closing and the timer's reads while the dialog is open. A read
    // already under way can still arrive and change the window.
    m_modal = true;
    const std::optional<std::string> path = runSaveDialog(m_skin, defaultExportPath("排名跟踪"));
    m_modal = false;
    if (!path) return;
    std::error_code ec;
    // A relative name is a file in the program's folder, never an output
    // stream ("-").
    const std::string file = std::filesystem::absolute(support::gbkToUtf8(*path), ec).string();
    // Asks only when a plain file is already there; the tests run left to right, so a new name
    // brings no question. Any answer but yes leaves the file untouched.
    if (std::filesystem::exists(file, ec) && !std::filesystem::is_directory(file, ec) &&
        box("文件已存在，是否覆盖？"_gbk, "", ui::MB_ICON_QUESTION, ui::MB_YES_NO) != ui::MB_RESULT_YES)
        return;
    // An empty result means the file was written; otherwise it is the reason in UTF-8, converted
    // to GBK for the message box.
    const std::string failure = writeRankExport(file, *history, ExportFormat::Csv);
    if (!failure.empty()) {
        box(support::utf8ToGbk(failure), "导出失败"_gbk, ui::MB_ICON_ERROR, ui::MB_OK_ONLY);
        return;
    }
    say("已导出到 " + file, false);
}

}  // namespace app
