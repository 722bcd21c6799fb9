// The message box on the headless backend: button sets and their results,
// Esc and the close button, the modal loop that keeps input from the owner,
// its layout, and a box asked for from a worker thread.

#include "ui/CaptionButton.h"
#include "ui/Label.h"
#include "ui/MessageBox.h"

#include "UiTestSupport.h"

#include "support/Encoding.h"
#include "support/ThreadTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::literals::operator""_gbk;
using ui_testing::ProbeControl;
using ui_testing::TestWindow;

// The cast is unchecked. It holds because the window under test comes from the headless backend,
// and the window must still have its native handle.
ui::HeadlessWindow& headlessOf(ui::SkinWindow* w)
{
    return static_cast<ui::HeadlessWindow&>(*w->hwnd());
}

// The box's buttons in position order (rightmost first).
std::vector<ui::Button*> boxButtons(ui::SkinWindow* box)
{
    // Each button is paired with its position because pairs sort by their first member, so the
    // sort below orders the buttons by position and compares pointers only when two positions are
    // equal.
    std::vector<std::pair<int, ui::Button*>> found;
    for (ui::Control* c : box->controls()) {
        // A box button is known by its tag, which holds exactly two '|' characters. This keeps
        // other controls of the button kind out of the list.
        const std::string tag = c->tag();
        if (c->kind() != ui::KIND_BUTTON || std::count(tag.begin(), tag.end(), '|') != 2)
            continue;
        // The position is the number after the last '|', so a tag ending in "|2" gives 2.
        // std::stoi throws if no number stands there.
        const int position = std::stoi(tag.substr(tag.rfind('|') + 1));
        found.emplace_back(position, static_cast<ui::Button*>(c));
    }
    std::sort(found.begin(), found.end());
    std::vector<ui::Button*> out;
    for (auto& f : found)
        out.push_back(f.second);
    return out;
}

// Returns the first label that is not the title, or null when there is none, so callers assert on
// the result before they use it.
ui::Label* boxText(ui::SkinWindow* box)
{
    for (ui::Control* c : box->controls())
        if (c->kind() == ui::KIND_LABEL && c != box->titleControl())
            return static_cast<ui::Label*>(c);
    return nullptr;
}

void clickAt(ui::SkinWindow* w, int x, int y)
{
    // The move is injected before the press so that the window has already seen the pointer at
    // this point, as it would with a real mouse. The left-button flag goes only with the press,
    // since by the release the button is up.
    ui::HeadlessWindow& h = headlessOf(w);
    h.inject(ui::WM_MOUSEMOVE_, 0, ui::packPoint(x, y));
    h.inject(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, ui::packPoint(x, y));
    h.inject(ui::WM_LBUTTONUP_, 0, ui::packPoint(x, y));
}

void clickControl(ui::SkinWindow* w, const ui::Control* c)
{
    // Clicks the middle of the control, cut down to whole pixels: a button at x 237 with width 70
    // is clicked at x 272.
    clickAt(w, static_cast<int>(c->x() + c->width() / 2), static_cast<int>(c->y() + c->height() / 2));
}

// Closes a box that a failing test left open, so the test ends.
class Watchdog {
public:
    // The thread starts in the constructor and keeps a reference to `box`, so the caller's atomic
    // has to be declared before the watchdog and thereby outlive it.
    explicit Watchdog(std::atomic<ui::SkinWindow*>& box)
        : m_thread([this, &box] {
              std::unique_lock lock(m_mutex);
              // The predicate makes the order of events harmless: if m_finished is already set
              // when the wait begins, it returns true at once and no notification can be missed.
              // It returns false only when ten seconds pass without the flag.
              if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished; }))
                  return;
              // The window belongs to the window thread, so the check and the close message are
              // handed over to it instead of being done here.
              ui::postToWindowThread([&box] {
                  ui::SkinWindow* w = box.load();
                  // The pointer is null while no box has been announced, and it may still name a
                  // box that has closed, so alive() is asked before the pointer is dereferenced.
                  if (w && ui::SkinWindow::alive(w))
                      w->postMessage(ui::WM_CLOSE_);
              });
          })
    {
    }
    // Wakes the thread and joins it, so a test that ends normally does not sit out the ten
    // seconds.
    ~Watchdog()
    {
        {
            // The flag is written under the mutex the waiting thread uses, so the change cannot
            // fall between its test of the predicate and its going to sleep.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last because members are built in order: the mutex, the condition variable and the
    // flag must exist before the thread begins to use them.
    std::thread m_thread;
};

// Shows a box on this (the window) thread; `act` runs inside the box's loop
// once the box is shown.
int runBox(ui::SkinWindow* owner, const std::string& text, int kind, ui::MessageBoxOptions options,
           std::function<void(ui::SkinWindow*)> act)
{
    // Stands before the watchdog so that it is destroyed after the watchdog's thread has been
    // joined.
    std::atomic<ui::SkinWindow*> shown{nullptr};
    Watchdog watchdog(shown);
    // Replaces any beforeShow the caller put into `options`. The options are a by-value parameter,
    // so the caller's own object is left as it was.
    options.beforeShow = [&shown, act](ui::SkinWindow* box, int, int) {
        shown = box;
        // `act` is posted, not called, because the box is not yet on screen here and its loop is
        // not running. The posted task is picked up once that loop pumps. Both captures are
        // copies, as the hook's parameter is gone by then.
        ui::postToWindowThread([box, act] { act(box); });
    };
    // Blocks until the box is closed, so `act` has to close it. If it does not, the watchdog does.
    return ui::showMessageBox(owner, text, {}, kind, options);
}

struct KindCase {
    int kind;
    // `texts` and `results` run in parallel: results[i] is the answer expected from clicking the
    // button called texts[i].
    std::vector<std::string> texts;  // rightmost first, UTF-8
    std::vector<int> results;
};

TEST(MessageBox, EachKindHasItsButtonsAndResults)
{
    TestWindow owner;
    // The answer follows the button's meaning and not its place: "取消" gives 1 in kinds 1, 3 and 5,
    // and "重试" gives 3 in both kind 2 and kind 5.
    const std::vector<KindCase> cases = {
        {0, {"确认"}, {0}},
        {1, {"取消", "确认"}, {1, 0}},
        {2, {"忽略", "重试", "放弃"}, {4, 3, 2}},
        {3, {"取消", "否(&N)", "是(&Y)"}, {1, 6, 5}},
        {4, {"否(&N)", "是(&Y)"}, {6, 5}},
        {5, {"取消", "重试"}, {1, 3}},
    };
    for (const KindCase& c : cases) {
        // A click ends the box, so a new one is opened for each button. Kind 2 opens three boxes,
        // which answer 4, 3 and 2.
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            std::vector<std::string> texts;
            const int result = runBox(owner.skin.get(), "选择一个"_gbk, c.kind, {}, [&](ui::SkinWindow* box) {
                const auto buttons = boxButtons(box);
                for (ui::Button* b : buttons)
                    texts.push_back(support::gbkToUtf8(b->text()));
                // With fewer buttons than expected there is nothing to click, so the box is closed
                // by message and the comparison of the texts below reports the difference.
                if (i < buttons.size())
                    clickControl(box, buttons[i]);
                else
                    box->postMessage(ui::WM_CLOSE_);
            });
            EXPECT_EQ(texts, c.texts) << "kind " << c.kind;
            EXPECT_EQ(result, c.results[i]) << "kind " << c.kind << " button " << i + 1;
        }
    }
}

TEST(MessageBox, EscapeAndTheCloseButtonAnswerOne)
{
    TestWindow owner;
    // Kind 4 has no cancel button: 1 can only come from closing.
    EXPECT_EQ(runBox(owner.skin.get(), "Esc", ui::MB_YES_NO, {},
                     [](ui::SkinWindow* box) { headlessOf(box).inject(ui::WM_KEYDOWN_, ui::VK_ESCAPE_, 0); }),
              1);
    EXPECT_EQ(runBox(owner.skin.get(), "close", ui::MB_YES_NO, {},
                     [](ui::SkinWindow* box) {
                         // A failed ASSERT leaves only this lambda, not the test. The box would
                         // then stay open until the watchdog closes it.
                         ASSERT_FALSE(box->captionButtons().empty());
                         clickControl(box, box->captionButtons().front());
                     }),
              1);
}

TEST(MessageBox, OwnerGetsNoInputWhileTheBoxIsOpen)
{
    TestWindow owner;
    ProbeControl probe;
    ASSERT_TRUE(probe.create(owner.skin.get(), ui::RectF{40, 60, 80, 40}, 99));
    // Starts at -1 so that the check for 0 also fails if the lambda never ran.
    int pressesWhileOpen = -1;
    runBox(owner.skin.get(), "模态"_gbk, 0, {}, [&](ui::SkinWindow* box) {
        // The point (60, 80) lies inside the probe, which spans x 40 to 120 and y 60 to 100, so a
        // click that got through would be counted.
        owner.click(60, 80);
        owner.key(ui::VK_RETURN_);
        pressesWhileOpen = probe.count(ui::EV_LEFT_DOWN) + probe.count(ui::EV_CLICK) + probe.count(ui::WM_MOUSEMOVE_);
        // The owner still paints.
        probe.setColour(0xFE00FF00);
        headlessOf(box).inject(ui::WM_KEYDOWN_, ui::VK_ESCAPE_, 0);
    });
    EXPECT_EQ(pressesWhileOpen, 0);
    // Setting the colour while the box is open must lead to a further paint, so at least two are
    // expected in all.
    EXPECT_GE(probe.paints, 2);
    // Closed: the owner takes input again.
    owner.click(60, 80);
    // The same click at the same point now counts once, which also shows that the zero above came
    // from the open box and not from a click that missed.
    EXPECT_EQ(probe.count(ui::EV_CLICK), 1);
}

TEST(MessageBox, LayoutPropertiesAndIcon)
{
    TestWindow owner(400, 300, {}, 100, 100);
    // The box is gone once runBox returns, so everything the checks need is copied into this
    // struct while it is open.
    struct Seen {
        ui::RectF text;
        ui::RectI frame;
        // The icon starts at -1 because 0 is what a box without an icon is expected to report.
        std::intptr_t flags = 0, icon = -1;
        std::vector<ui::RectF> buttons;
        bool focusOnFirst = false;
        ui::Argb iconPixel = 0;
    };
    auto look = [&](int icon) {
        Seen seen;
        ui::MessageBoxOptions options;
        options.icon = icon;
        runBox(owner.skin.get(), "一段文字"_gbk, ui::MB_CANCEL_OK, options, [&](ui::SkinWindow* box) {
            ui::Label* label = boxText(box);
            ASSERT_NE(label, nullptr);
            seen.text = label->rect();
            seen.frame = box->hwnd()->frame();
            seen.flags = box->hwnd()->properties()["Ex_Wnd_Flags"];
            seen.icon = box->hwnd()->properties()["Da_DaziraZE_MsgBox"];
            for (ui::Button* b : boxButtons(box))
                seen.buttons.push_back(b->rect());
            seen.focusOnFirst = !boxButtons(box).empty() && box->focus() == boxButtons(box)[0];
            // This point is left of the text, where the icon is drawn when there is one.
            seen.iconPixel = box->composeBuffer().pixel(50, 45);
            box->postMessage(ui::WM_CLOSE_);
        });
        return seen;
    };
    const Seen withIcon = look(ui::MB_ICON_ERROR);
    // An icon moves the text from x 30 to x 85 and narrows it from 260 to 200. Its top and height
    // stay the same.
    EXPECT_EQ(withIcon.text, (ui::RectF{85, 43, 200, 50}));
    // The box is centred on its owner: x is 100 + 40 = 140 and y is 100 + 75 = 175.
    EXPECT_EQ(withIcon.frame.x, 100 + (400 - 320) / 2);
    EXPECT_EQ(withIcon.frame.y, 100 + (300 - 150) / 2);
    EXPECT_EQ(withIcon.frame.w, 320);
    EXPECT_EQ(withIcon.frame.h, 150);
    EXPECT_EQ(withIcon.flags, 3);
    EXPECT_EQ(withIcon.icon, ui::MB_ICON_ERROR);
    ASSERT_EQ(withIcon.buttons.size(), 2u);
    // Buttons are 70 wide and placed 75 apart, counted from the right: the first starts at 237 and
    // the second at 162, which leaves a gap of 5.
    EXPECT_EQ(withIcon.buttons[0], (ui::RectF{320 - 75 - 8, 115, 70, 26}));
    EXPECT_EQ(withIcon.buttons[1], (ui::RectF{320 - 150 - 8, 115, 70, 26}));
    EXPECT_TRUE(withIcon.focusOnFirst);
    EXPECT_GT(ui::redOf(withIcon.iconPixel), 180);  // the red disc of the error icon
    EXPECT_LT(ui::greenOf(withIcon.iconPixel), 120);

    const Seen without = look(ui::MB_ICON_NONE);
    EXPECT_EQ(without.text, (ui::RectF{30, 43, 260, 50}));
    EXPECT_EQ(without.icon, 0);
    // Only the combination of strong red and weak green is ruled out, so the test does not depend
    // on the exact background colour.
    EXPECT_FALSE(ui::redOf(without.iconPixel) > 180 && ui::greenOf(without.iconPixel) < 120);
}

TEST(MessageBox, CombinedKindCarriesTheIcon)
{
    // The system's form: buttons in the low bits, the icon above them.
    TestWindow owner;
    std::intptr_t icon = -1;
    std::size_t buttons = 0;
    // Both values are turned into int before they are combined, since the kind is passed as a
    // plain int. The checks below show that each part is read on its own: the icon arrives and
    // there is still just one button.
    const int result = runBox(owner.skin.get(), "错误"_gbk, int{ui::MB_OK_ONLY} | int{ui::MB_ICON_ERROR}, {},
                              [&](ui::SkinWindow* box) {
                                  icon = box->hwnd()->properties()["Da_DaziraZE_MsgBox"];
                                  buttons = boxButtons(box).size();
                                  headlessOf(box).inject(ui::WM_KEYDOWN_, ui::VK_RETURN_, 0);
                              });
    EXPECT_EQ(icon, ui::MB_ICON_ERROR);
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(result, 0);  // Enter clicks the focused "确认"
}

TEST(MessageBox, OwnTextsDefaultButtonAndNoOwner)
{
    ui::MessageBoxOptions options;
    // Own texts take the place of the button set: kind 0 has one button by itself, but three
    // appear here.
    options.buttonTexts = {"甲"_gbk, "乙"_gbk, "丙"_gbk};
    // Counted from 1, so 2 gives the focus to "乙".
    options.defaultButton = 2;
    ui::RectI frame;
    std::vector<std::string> texts;
    const int result = runBox(nullptr, "没有主窗口"_gbk, 0, options, [&](ui::SkinWindow* box) {
        frame = box->hwnd()->frame();
        for (ui::Button* b : boxButtons(box))
            texts.push_back(b->text());
        headlessOf(box).inject(ui::WM_KEYDOWN_, ui::VK_SPACE_, 0);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"甲"_gbk, "乙"_gbk, "丙"_gbk}));
    EXPECT_EQ(result, 2);  // the focused second button answers its position
    const ui::RectI area = ui::backend().workArea();
    // Without an owner the box is centred in the work area instead.
    EXPECT_EQ(frame.x, area.x + (area.w - 320) / 2);
    EXPECT_EQ(frame.y, area.y + (area.h - 150) / 2);
}

TEST(MessageBox, HighlightRunsAroundTheFocusedButton)
{
    TestWindow owner;
    std::vector<ui::PointF> points;
    runBox(owner.skin.get(), "高亮"_gbk, 0, {}, [&](ui::SkinWindow* box) {
        // at() throws if the box has no button, where indexing an empty vector would be undefined.
        auto* button = dynamic_cast<ui::MessageBoxButton*>(boxButtons(box).at(0));
        ASSERT_NE(button, nullptr);
        for (int i = 0; i < 3; ++i) {
            const ui::PointF before = button->highlight();
            // Pumps a nested loop until the highlight moves or a second has passed, because the
            // animation can only go on while messages are handled.
            ui::runLoopUntil([&] { return button->highlight().x != before.x || button->highlight().y != before.y; },
                             1000);
            points.push_back(button->highlight());
        }
        box->postMessage(ui::WM_CLOSE_);
    });
    ASSERT_EQ(points.size(), 3u);
    // The highlight moves 6 pixels at a time along the top edge, so three changes are seen at x 6,
    // 12 and 18 with y still 0.
    EXPECT_FLOAT_EQ(points[0].x, 6);
    EXPECT_FLOAT_EQ(points[1].x, 12);
    EXPECT_FLOAT_EQ(points[2].x, 18);
    EXPECT_FLOAT_EQ(points[2].y, 0);
}

TEST(MessageBox, WorkerThreadWaitsWhileTheBoxRunsOnTheWindowThread)
{
    TestWindow owner;
    std::atomic<ui::SkinWindow*> shown{nullptr};
    std::atomic<int> result{-1};
    std::atomic<bool> workerTaskRan{false};
    std::atomic<bool> onWindowThread{false};
    // Starts at 0, unlike the expected -1, so the check fails if the posted task never got as far
    // as reading the result.
    std::atomic<int> resultWhileOpen{0};
    std::size_t buttons = 0;
    std::shared_ptr<support::TaskQueue> workerQueue;
    std::thread worker([&] {
        // Taken on the worker itself, because the queue belongs to the calling thread. It is set
        // before the box is asked for, so the window thread finds it ready.
        workerQueue = support::currentTaskQueue();
        ui::MessageBoxOptions options;
        // Runs inside the box's loop on the window thread.
        options.beforeShow = [&](ui::SkinWindow* box, int, int) {
            shown = box;
            onWindowThread = ui::isWindowThread();
            // `box` is captured by value since it is a parameter of the hook, which has returned
            // by the time this task runs.
            ui::postToWindowThread([&, box] {
                // The waiting worker still runs its own tasks.
                workerQueue->post([&] { workerTaskRan = true; });
                ui::runLoopUntil([&] { return workerTaskRan.load(); }, 5000);
                // Read while the box is still open: -1 shows that the worker's call has not
                // returned yet.
                resultWhileOpen = result.load();
                const auto found = boxButtons(box);
                buttons = found.size();
                if (found.size() == 3)
                    clickControl(box, found[1]);  // "否(&N)"
                else
                    box->postMessage(ui::WM_CLOSE_);
            });
        };
        result = ui::showMessageBox(owner.skin.get(), "来自工作线程"_gbk, {}, ui::MB_YES_NO_CANCEL, options);
    });
    Watchdog watchdog(shown);
    // The box runs on this thread, so it has to pump here. Joining the worker straight away would
    // leave both threads waiting for each other. The limit is longer than the watchdog's ten
    // seconds, so a box left open is closed before this gives up.
    ASSERT_TRUE(ui::runLoopUntil([&] { return result.load() != -1; }, 15000));
    worker.join();
    EXPECT_TRUE(onWindowThread.load());
    EXPECT_TRUE(workerTaskRan.load());
    EXPECT_EQ(resultWhileOpen.load(), -1);
    EXPECT_EQ(buttons, 3u);
    // The middle button of the three answers 6, as in the table for kind 3.
    EXPECT_EQ(result.load(), 6);
}

}  // namespace

// A message longer than the box's text area makes the box wider, then
// taller: every line of it is shown, none cut off. A short one keeps the
// box's size.
TEST(MessageBox, LongMessagesMakeTheBoxLargeEnough)
{
    TestWindow owner(589, 418);
    const std::string shortText = "请点击打开浏览器按钮，再重试！"_gbk;
    std::string longText;
    for (int i = 0; i < 12; ++i)
        longText +=
            "引擎配置文件 /home/user/.config/search-collector/engine.json 有误：字段“result_pattern”不是有效的正则表达式。"_gbk;
    for (const auto& [text, grows] : {std::pair(shortText, false), std::pair(longText, true)}) {
        SCOPED_TRACE(grows ? "long" : "short");
        int width = 0, height = 0;
        float labelHeight = 0, textHeight = 0;
        ui::MessageBoxOptions options;
        options.icon = ui::MB_ICON_ERROR;
        runBox(owner.skin.get(), text, ui::MB_OK_ONLY, options, [&](ui::SkinWindow* box) {
            width = box->width();
            height = box->height();
            ui::Label* label = boxText(box);
            ASSERT_NE(label, nullptr);
            labelHeight = label->height();
            textHeight = label->textHeight();
            clickControl(box, boxButtons(box).front());
        });
        // The short text must leave both sizes at their standard values or below. The long one
        // passes if either the width or the height has grown.
        EXPECT_EQ(width > ui::kMessageBoxWidth || height > ui::kMessageBoxHeight, grows);
        // The width may at most double, so text that needs more room than that has to be given
        // height.
        EXPECT_LE(width, 2 * ui::kMessageBoxWidth);
        EXPECT_LE(textHeight, labelHeight);
    }
}
