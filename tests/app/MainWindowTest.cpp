// The main window on the headless toolkit backend: its controls and start
// values, the double-click actions, the settings menu, the view operations
// from a worker thread, and the export with its save dialog.

#include "app/launch/LocalBrowser.h"
#include "app/window/MainWindow.h"
#include "app/window/SaveDialog.h"

#include "support/Encoding.h"
#include "ui/CaptionButton.h"
#include "ui/HeadlessBackend.h"
#include "ui/Toolkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace support::literals;

namespace {

// Runs the main window on a backend without a screen and checks what its controls, the backend and
// the disk show afterwards. The fixture starts the toolkit on that backend before it creates the
// window, which is what makes the downcasts to the headless types valid. Input arrives either as
// raw window messages at a point or as events sent straight to a control. The settings menu, the
// save dialog and the message boxes hold up their caller in a loop of their own, so a test first
// posts a task that will act inside that loop and only then triggers the opening.
ui::HeadlessBackend& headless() { return static_cast<ui::HeadlessBackend&>(ui::backend()); }

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The toolkit must be running before the window is built. A failed ASSERT here ends the
        // set-up, and the test body is then skipped.
        ASSERT_TRUE(ui::startToolkit(ui::makeHeadlessBackend()));
        window = std::make_unique<app::MainWindow>();
        ASSERT_TRUE(window->create(0));
    }
    void TearDown() override {
        // The window goes first and the queue is emptied after it, so that work still waiting at
        // that point is dealt with here.
        window.reset();
        ui::processPending();
    }

    ui::HeadlessWindow& native() { return static_cast<ui::HeadlessWindow&>(*window->native()); }
    // The point is relative to the window's own corner, not to the screen, and travels packed into
    // one message argument.
    void send(int msg, std::intptr_t w, int x, int y) { native().inject(msg, w, ui::packPoint(x, y)); }
    // The order in which Windows reports a double click: a full first click, then the double-click
    // message in place of the second press, then the release.
    void doubleClick(int x, int y) {
        send(ui::WM_MOUSEMOVE_, 0, x, y);
        send(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, x, y);
        send(ui::WM_LBUTTONUP_, 0, x, y);
        send(ui::WM_LBUTTONDBLCLK_, ui::MK_LBUTTON_, x, y);
        send(ui::WM_LBUTTONUP_, 0, x, y);
    }

    // Owned by a pointer so that a test can destroy it and create a second one, as a restart of
    // the program would.
    std::unique_ptr<app::MainWindow> window;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(MainWindowTest, StartsWithItsControlsAndValues) {
    EXPECT_EQ(window->native()->frame().x, app::kMainX);
    EXPECT_EQ(window->native()->frame().w, app::kMainWidth);
    EXPECT_EQ(window->native()->frame().h, app::kMainHeight);
    EXPECT_EQ(window->native()->title(), "采星软件");
    // A path never given is the Chromium the command line would use.
    EXPECT_EQ(window->pathBox().textUtf8(), app::findBrowser());
    EXPECT_EQ(window->keywordText(), "");
    EXPECT_EQ(window->pageCountText(), "10");
    EXPECT_EQ(window->pageWaitText(), "5");
    EXPECT_EQ(window->statusLabel().text(), "运行状态："_gbk);
    EXPECT_EQ(window->pageCountBox().inputMode(), ui::EDIT_INTEGER);

    struct Place {
        ui::Control* control;
        float x, y, w, h;
    };
    // Position and size of each control within the window, in the order x, y, width, height.
    const Place places[] = {
        {&window->pathBox(), 168, 35, 326, 20},       {&window->openButton(), 498, 32, 78, 26},
        {&window->resultList(), 12, 60, 430, 321},    {&window->keywordBox(), 447, 84, 130, 108},
        {&window->startButton(), 447, 251, 130, 41},  {&window->stopButton(), 447, 296, 130, 41},
        {&window->exportButton(), 447, 340, 130, 41}, {&window->statusLabel(), 16, 386, 560, 20},
    };
    for (const Place& p : places)
        EXPECT_TRUE(p.control->rect() == (ui::RectF{p.x, p.y, p.w, p.h})) << p.x << "," << p.y;

    ui::ListView& list = window->resultList();
    ASSERT_EQ(list.columnCount(), 4);
    const char* titles[] = {"ID", "标题", "网址", "关键词"};
    const float widths[] = {45, 150, 150, 71};
    // The list counts its columns from 1, the arrays here from 0.
    for (int c = 1; c <= 4; ++c) {
        // The list hands out GBK text while this source is UTF-8, so one side has to be converted
        // before comparing.
        EXPECT_EQ(support::gbkToUtf8(list.columnText(c)), titles[c - 1]);
        EXPECT_FLOAT_EQ(list.columnWidth(c), widths[c - 1]);
    }
    EXPECT_EQ(list.columnAlignment(1), 0);  // "ID" was inserted centred but shows left-aligned
    EXPECT_EQ(list.columnAlignment(4), 1);

    // Flags 276: close, minimise and settings at their places.
    const auto& buttons = window->skin().captionButtons();
    // An ASSERT, because the lines below index the third button.
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_FLOAT_EQ(buttons[2]->x(), app::kMainWidth - 101.f);
    EXPECT_EQ(buttons[2]->buttonType(), 256);
}

TEST_F(MainWindowTest, DoubleClicksEmptyTheKeywordsAndOpenWebAddressesOnly) {
    // setText takes GBK bytes, which the _gbk suffix makes from the UTF-8 literal; setTextUtf8 is
    // the counterpart for UTF-8.
    window->keywordBox().setText("一\r\n二"_gbk);
    // The point lies in the keyword box, which spans 447 to 577 across and 84 to 192 down.
    doubleClick(500, 120);
    EXPECT_EQ(window->keywordText(), "");

    ui::ListView& list = window->resultList();
    struct Row {
        const char* url;
        bool opens;
    };
    // Only the web address may reach the system's opener; a local file and a script must be
    // ignored.
    const Row rows[] = {{"https://example.com/a", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false}};
    for (const Row& r : rows) {
        const int row = list.addRow();
        list.setCell(row, 3, r.url);
    }
    doubleClick(200, 300);  // no row there: nothing opens
    EXPECT_TRUE(headless().openedUrls().empty());
    for (int row = 1; row <= 3; ++row) {
        // The event sent next names no row, so the selection has to tell which address is meant.
        list.setSelectedRow(row);
        window->resultList().sendEvent(ui::EV_LEFT_DOWN, ui::kDoubleClickMark, 0);
    }
    std::vector<std::string> opened;
    for (const Row& r : rows)
        if (r.opens) opened.push_back(r.url);
    // Comparing the whole list shows both that the web address was opened once and that the other
    // two were not passed on.
    EXPECT_EQ(headless().openedUrls(), opened);
}

TEST_F(MainWindowTest, SettingsMenuTogglesAlwaysOnTop) {
    ui::CaptionButton* settings = window->skin().captionButtons()[2];
    const int x = static_cast<int>(settings->x()) + 10, y = 15;
    // The pointer is set in screen coordinates and the messages below use window coordinates; the
    // window's origin is added so that both mean the same spot.
    headless().setMousePosition({static_cast<float>(app::kMainX + x), static_cast<float>(app::kMainY + y)});
    int opened = 0;
    // The menu runs its own loop: choose the first item from inside it.
    ui::postToWindowThread([&] {
        // Waits at most 2000 ms for the menu, which opens only after the clicks sent further down.
        ui::runLoopUntil([&] { return window->settingsMenu().isOpen(); }, 2000);
        ++opened;
        auto items = window->settingsMenu().itemControls();
        // Inside a lambda a failed ASSERT leaves just the lambda; the test itself goes on.
        ASSERT_FALSE(items.empty());
        items[0]->sendEvent(ui::EV_CLICK);
    });
    send(ui::WM_MOUSEMOVE_, 0, x, y);
    send(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, x, y);
    send(ui::WM_LBUTTONUP_, 0, x, y);
    // Waits for the menu to close as well, so the checks below see the state after the choice has
    // taken effect.
    ui::runLoopUntil([&] { return opened > 0 && !window->settingsMenu().isOpen(); }, 3000);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(window->topmost());
    EXPECT_TRUE(window->native()->topmost());
    // The item names what a click would do next, not the present state: it offers to undo while
    // the window is on top.
    EXPECT_EQ(window->settingsMenu().itemText(0), "取消置顶"_gbk);
    EXPECT_EQ(window->settingsMenu().itemCount(), 11);
    EXPECT_EQ(window->settingsMenu().itemText(2), "继续上次采集"_gbk);
    EXPECT_EQ(window->settingsMenu().itemText(4), "排名跟踪"_gbk);
    // Changing the state from code, without the menu, must bring the item's text along too.
    window->setTopmost(false);
    EXPECT_FALSE(window->native()->topmost());
    EXPECT_EQ(window->settingsMenu().itemText(0), "窗口置顶"_gbk);
    EXPECT_NE(app::MainWindow::helpAddress("qq").find("help.html#qq"), std::string::npos);
}

// The job's view of the window works from the job's thread, and in UTF-8:
// a keyword, a status and a cell keep characters GBK lacks.
TEST_F(MainWindowTest, ViewOperationsWorkFromAWorkerThread) {
    window->keywordBox().setTextUtf8("关键词\r\n한국 😀");
    // Set last by the worker and read by the loop below. Being atomic, it also makes the worker's
    // earlier writes to keywords and row visible to this thread.
    std::atomic<bool> done{false};
    std::string keywords;
    int row = 0;
    std::thread worker([&] {
        keywords = window->keywordText();
        window->setStatusText("运行状态：한국");
        row = window->addRow();
        window->setCell(row, 2, "标题 😀");
        window->ensureVisible(row);
        window->setStartEnabled(false);
        done = true;
    });
    // This thread keeps the window's loop going while the worker runs, so that calls handed over
    // to it can be served. Joining straight away would stop the loop for that time.
    ASSERT_TRUE(ui::runLoopUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(keywords, "关键词\r\n한국 😀");
    EXPECT_EQ(window->statusLabel().textUtf8(), "运行状态：한국");
    EXPECT_EQ(window->statusLabel().text(), "运行状态：??"_gbk);  // GBK has no Korean
    // Rows count from 1, so the first one added to an empty list is row 1.
    EXPECT_EQ(row, 1);
    EXPECT_EQ(window->getCell(1, 2), "标题 😀");
    EXPECT_TRUE(window->startButton().disabled());
}

TEST_F(MainWindowTest, ExportWritesTheChosenFileAndEscCancels) {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("collector-export-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string target = (folder / "结果.csv").string();
    const int row = window->addRow();
    window->setCell(row, 1, "1");
    // The full-width comma is no separator and needs no quotes, whereas the comma in the address
    // below does, and the keyword's leading = calls for the apostrophe.
    window->setCell(row, 2, "标题，一");
    window->setCell(row, 3, "https://example.com/?a=1,2");
    window->setCell(row, 4, "=关键词");

    // Saves (or cancels) through the dialog; `answer`, when given, then runs
    // in the loop of whatever opens next.
    auto drive = [&](bool save, std::function<void()> answer = nullptr) {
        // Posted before the export starts, because exportResults does not return until its dialogs
        // are done. The parameters are captured by value, the surrounding test's variables by
        // reference.
        ui::postToWindowThread([&, save, answer] {
            ui::runLoopUntil([] { return app::openSaveDialog() != nullptr; }, 2000);
            ui::SkinWindow* dialog = app::openSaveDialog();
            ASSERT_NE(dialog, nullptr);
            // The dialog must open with the focus in its path box, so that a user can type at
            // once.
            auto* focus = dynamic_cast<ui::EditBox*>(dialog->focus());
            ASSERT_NE(focus, nullptr);
            EXPECT_EQ(focus->selectedText(), focus->text());  // typing replaces the default path
            // The edit box takes GBK here, so the UTF-8 path is converted first.
            focus->replaceSelection(support::utf8ToGbk(target));
            dialog->hwnd()->send(ui::WM_KEYDOWN_, save ? ui::VK_RETURN_ : ui::VK_ESCAPE_, 0);
            // Posted after the key, not called directly: it then runs once the save dialog is on
            // its way out, in the loop of the question that follows.
            if (answer) ui::postToWindowThread(answer);
        });
        window->exportResults();
    };
    drive(false);
    // The path had been typed in before Esc, so this shows that cancelling discards it.
    EXPECT_FALSE(std::filesystem::exists(target));
    drive(true);
    ASSERT_TRUE(std::filesystem::exists(target));
    const std::string csv = readFile(target);
    EXPECT_EQ(csv, "\xEF\xBB\xBFID,标题,网址,关键词\r\n1,标题，一,\"https://example.com/?a=1,2\",'=关键词\r\n");

    // Saving over an existing file asks first; "否" keeps it, "是" replaces it.
    std::ofstream(target, std::ios::trunc) << "keep";
    // Clicks a button of the message box once it is open: the task posts
    // itself again until then, so it never runs a loop of its own inside the
    // dialog's.
    auto answer = [main = window->native()](bool yes) {
        // The function has to post itself again, so it needs a handle on itself. That handle is
        // weak, since a strong one would form a cycle that is never freed.
        auto click = std::make_shared<std::function<void()>>();
        *click = [yes, main, self = std::weak_ptr(click)] {
            auto* box = static_cast<ui::HeadlessWindow*>(ui::backend().activeWindow());
            // Tries again later while no window is active, the main window still is, the save
            // dialog is still open, or the box is not yet shown.
            if (!box || box == main || app::openSaveDialog() != nullptr || !box->visible()) {
                ui::postToWindowThread([again = self.lock()] { (*again)(); });
                return;
            }
            // Buttons from the right: "否" at position 1, "是" at position 2.
            const int position = yes ? 2 : 1;
            // Buttons are 75 apart, counted from the right edge with a margin of 8, and 35 more
            // leads into the button. "否" is therefore hit at the width less 48, "是" at the width
            // less 123. Vertically the point is 23 above the bottom.
            const int x = box->frame().w - 75 * position - 8 + 35, y = box->frame().h - 35 + 12;
            box->inject(ui::WM_MOUSEMOVE_, 0, ui::packPoint(x, y));
            box->inject(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, ui::packPoint(x, y));
            box->inject(ui::WM_LBUTTONUP_, 0, ui::packPoint(x, y));
        };
        // The returned closure holds the strong reference that keeps the function alive until it
        // is run; after that each repeated post holds its own.
        return [click] { (*click)(); };
    };
    drive(true, answer(false));
    EXPECT_EQ(readFile(target), "keep");
    drive(true, answer(true));
    // The replacement must equal the first export exactly, with nothing left of "keep".
    EXPECT_EQ(readFile(target), csv);
    std::filesystem::remove_all(folder);
}

// The browser path and the page count and wait are kept for the next start
// of the window; the export says where it wrote.
TEST_F(MainWindowTest, BoxesAreRememberedAndTheExportSaysWhereItWrote) {
    window->pathBox().setTextUtf8("/opt/浏览器/chrome");
    // 3 and 0 differ from the start values 10 and 5, so a window that merely fell back to those
    // would fail below.
    window->pageCountBox().setText("3");
    window->pageWaitBox().setText("0");
    window->keywordBox().setText("");
    window->startButton().sendEvent(ui::EV_CLICK);  // no keywords: only remembers and says so
    // The job's thread has to be finished before the window it reports to is destroyed.
    ASSERT_TRUE(ui::runLoopUntil([&] { return !window->job().threadsRunning(); }, 10000));
    // The old window is gone before the new one is made, so the values found below must have been
    // kept outside it.
    window.reset();
    ui::processPending();
    window = std::make_unique<app::MainWindow>();
    ASSERT_TRUE(window->create(0));
    EXPECT_EQ(window->pathBox().textUtf8(), "/opt/浏览器/chrome");
    EXPECT_EQ(window->pageCountText(), "3");
    EXPECT_EQ(window->pageWaitText(), "0");

    const auto target = std::filesystem::temp_directory_path() / "结果.csv";
    // One row, which is the count the status text must give at the end.
    const int row = window->addRow();
    window->setCell(row, 1, "1");
    ui::postToWindowThread([&] {
        ui::runLoopUntil([] { return app::openSaveDialog() != nullptr; }, 5000);
        ui::SkinWindow* dialog = app::openSaveDialog();
        ASSERT_NE(dialog, nullptr);
        auto* focus = dynamic_cast<ui::EditBox*>(dialog->focus());
        ASSERT_NE(focus, nullptr);
        focus->replaceSelection(support::utf8ToGbk(target.string()));
        dialog->hwnd()->send(ui::WM_KEYDOWN_, ui::VK_RETURN_, 0);
    });
    window->exportResults();
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(window->statusLabel().textUtf8(), "运行状态：已导出1行到 " + target.string());
}

// A faulty engine.json in the user's configuration folder starts nothing: a
// message box says so, and the status stays as it was.
TEST_F(MainWindowTest, FaultyUserEngineProfileStartsNoRun) {
    const auto folder = std::filesystem::temp_directory_path() / ("collector-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "search-collector");
    // Faulty on purpose: the address has no {keyword}, and the other required fields are absent.
    std::ofstream(folder / "search-collector" / "engine.json") << "{\"search_address\": \"{root}web\"}";
    // Points the program at the prepared folder. The window already exists by now, so the profile
    // has to be looked up when the start button is pressed.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string statusBefore = window->statusLabel().text();
    // With a keyword present, the missing keywords cannot be the reason why nothing starts.
    window->keywordBox().setText("alpha");

    bool boxShown = false;
    auto close = std::make_shared<std::function<void()>>();
    *close = [&, main = window->native(), self = std::weak_ptr(close)] {
        auto* box = static_cast<ui::HeadlessWindow*>(ui::backend().activeWindow());
        // The box is not up yet: post again and give the loop a chance to open it.
        if (!box || box == main || !box->visible()) {
            ui::postToWindowThread([again = self.lock()] { (*again)(); });
            return;
        }
        boxShown = true;
        box->inject(ui::WM_KEYDOWN_, ui::VK_RETURN_, 0);
    };
    // Must be queued before the click, since the message box holds up the click's handler until
    // someone closes it.
    ui::postToWindowThread([close] { (*close)(); });
    window->startButton().sendEvent(ui::EV_CLICK);

    // Checked right after the click without running a loop: the box has been shown and closed by
    // the time the event returns.
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(window->job().threadsRunning());
    EXPECT_EQ(window->statusLabel().text(), statusBefore);
    // The start button must stay usable, so that the user can correct the file and try again.
    EXPECT_FALSE(window->startButton().disabled());
    // The environment belongs to the whole process; left set, it would lead later tests to a
    // folder that is about to be deleted.
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}
