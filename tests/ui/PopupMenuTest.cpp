// The popup menu on the headless backend. popup() runs its own loop, so the
// test's actions come from a helper thread that hands each step to the
// window thread and waits for it, while popup() pumps.

#include "ui/HeadlessBackend.h"
#include "ui/PopupMenu.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace ui;
using support::literals::operator""_gbk;

namespace {

// The cast is unchecked and relies on the toolkit running on the headless backend, which
// SetUpTestSuite starts unless a toolkit is already up.
HeadlessBackend& headless()
{
    return static_cast<HeadlessBackend&>(backend());
}

// A focusable control of the owner window that records the commands it gets.
class CommandSink : public Control {
public:
    // One (wparam, lparam) pair for each WM_COMMAND_, in the order they arrive.
    std::vector<std::pair<std::intptr_t, std::intptr_t>> commands;
    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override
    {
        // Commands are answered here and do not reach the base class. Other events go on to
        // Control, so the sink still takes hover and focus like an ordinary control.
        if (code == WM_COMMAND_) {
            commands.emplace_back(wparam, lparam);
            return 0;
        }
        return Control::onEvent(code, wparam, lparam);
    }
};

// Steps run on the window thread at given delays while popup() pumps.
class Script {
public:
    // `ms` counts from the start of run(), not from the step before. Steps run in the order they
    // were added, so they belong in rising order: one whose time has already passed runs as soon
    // as the one before it returns.
    void at(int ms, std::function<void()> step) { m_steps.emplace_back(ms, std::move(step)); }

    // Runs `body` (which pumps, e.g. popup) while the steps run; then pumps
    // until every step has run.
    void run(const std::function<void()>& body)
    {
        std::atomic<bool> done{false};
        std::thread driver([&] {
            // All delays are measured from this one moment, so the time a step takes does not push
            // back the later ones. With steps at 30 and 300, the second still comes 300 ms after
            // the start.
            const auto start = std::chrono::steady_clock::now();
            for (auto& [ms, step] : m_steps) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
                // Waits until the window thread has run the step, so steps never overlap and the
                // next one sees the finished effect of this one.
                sendToWindowThread(step);
            }
            done = true;
        });
        body();
        // `body` may return before the last step has been handed over, for instance when an early
        // step closes the menu. Without more pumping the driver would wait for a window thread
        // that no longer answers, and the join below would hang.
        runLoopUntil([&] { return done.load(); }, 10000);
        driver.join();
    }

private:
    // The steps are kept after a run, so a second run() on the same object would repeat them. The
    // tests make a new Script for each popup.
    std::vector<std::pair<int, std::function<void()>>> m_steps;
};

class PopupMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The toolkit is shared by the whole process, so it is started only if nothing has done so
        // before.
        if (!toolkitStarted())
            startToolkit(makeHeadlessBackend());
    }

    void SetUp() override
    {
        // The work area is set for each test, because the expected positions at the screen edges
        // are worked out from 1920 x 1040.
        headless().setWorkArea({0, 0, 1920, 1040});
        WindowParams params;
        params.x = 100;
        params.y = 100;
        params.width = 400;
        params.height = 300;
        m_native = backend().createWindow(params);
        AttachOptions options;
        // The low byte is red and the high one blue, so a hovered item is expected to show red
        // 0x20 and blue 0x80.
        options.backgroundColour = 0x804020;  // dark: hovered items get white text
        options.frameFlags = FRAME_SHADOW;
        m_owner.attach(m_native.get(), options);
        m_native->show(true);
        m_native->activate();
        // The sink covers x 20 to 120 and y 20 to 50. Tests that move the mouse to (30, 30) rely
        // on that to have it hovered.
        ASSERT_TRUE(m_sink.create(&m_owner, RectF{20, 20, 100, 30}, KIND_EDIT, true, true));
    }

    void TearDown() override
    {
        // The control is taken down before the window it sits on.
        m_sink.destroy();
        // One test destroys the owner window itself while a menu is open, so it must not be
        // destroyed a second time here.
        if (!m_native->destroyed())
            m_native->destroy();
    }

    // Mouse input to the open menu window of `menu` at a client point.
    static void mouse(PopupMenu& menu, int msg, int x, int y)
    {
        SkinWindow* w = menu.menuWindow();
        // ASSERT returns from this helper only. The calling step goes on, but the failure is
        // recorded.
        ASSERT_NE(w, nullptr);
        const RectI f = w->hwnd()->frame();
        // The backend's pointer is moved as well, in screen coordinates, so that code asking for
        // the mouse position agrees with the message. For a menu at (300, 300), client point (20,
        // 10) becomes (320, 310).
        headless().setMousePosition({static_cast<float>(f.x + x), static_cast<float>(f.y + y)});
        static_cast<HeadlessWindow*>(w->hwnd())->inject(msg, msg == WM_LBUTTONDOWN_ ? MK_LBUTTON_ : 0, packPoint(x, y));
    }
    static void clickItem(PopupMenu& menu, int index)
    {
        // `index` counts the controls that were built for the menu, not the items added to it.
        // Separators have a control and hidden items have none.
        const auto items = menu.itemControls();
        ASSERT_LT(static_cast<std::size_t>(index), items.size());
        const RectF r = items[static_cast<std::size_t>(index)]->rect();
        const int x = static_cast<int>(r.x + r.w / 2), y = static_cast<int>(r.y + r.h / 2);
        // The item is hovered before it is pressed, as with a real mouse.
        mouse(menu, WM_MOUSEMOVE_, x, y);
        mouse(menu, WM_LBUTTONDOWN_, x, y);
        mouse(menu, WM_LBUTTONUP_, x, y);
    }
    static void hoverItem(PopupMenu& menu, int index)
    {
        const auto items = menu.itemControls();
        ASSERT_LT(static_cast<std::size_t>(index), items.size());
        const RectF r = items[static_cast<std::size_t>(index)]->rect();
        mouse(menu, WM_MOUSEMOVE_, static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
    }
    static void key(PopupMenu& menu, int vk)
    {
        SkinWindow* w = menu.menuWindow();
        ASSERT_NE(w, nullptr);
        // The key goes straight to the window of the given menu, so with a submenu open the test
        // decides which level of the chain receives it.
        static_cast<HeadlessWindow*>(w->hwnd())->inject(WM_KEYDOWN_, vk, 0);
    }

    // Members are destroyed in reverse order: the sink first, then the skin window, and the native
    // window they were attached to last.
    std::unique_ptr<NativeWindow> m_native;
    SkinWindow m_owner;
    CommandSink m_sink;
};

// Three routines, a separator and a hidden item.
struct CountingMenu {
    PopupMenu menu;
    int runs[3] = {0, 0, 0};
    // Starts as true, so a test that expects false also fails when no routine has run.
    bool openWhileRunning = true;
    CountingMenu()
    {
        // The items end up as routine 0, separator, routine 1, routine 2 and the hidden one. The
        // menu therefore shows four controls, and control 2 belongs to runs[1].
        for (int i = 0; i < 3; ++i) {
            menu.addItem(("项目"_gbk) + std::to_string(i), {}, MENU_NORMAL, MENU_COMMAND, false,
                         std::function<void()>([this, i] {
                             // The routine holds `this`, so a CountingMenu must stay where it was
                             // built for as long as its menu can be used.
                             ++runs[i];
                             openWhileRunning = menu.isOpen();
                         }));
            if (i == 0)
                menu.addItem("", {}, MENU_NORMAL, MENU_SEPARATOR);
        }
        menu.addItem("hidden", {}, MENU_HIDDEN);
    }
    int total() const { return runs[0] + runs[1] + runs[2]; }
};

TEST_F(PopupMenuTest, SizeCountsItemsSeparatorsAndSubmenus)
{
    PopupMenu sub;
    PopupMenu menu;
    // A small minimum lets the texts decide the width in the first checks.
    menu.setMinWidth(10);
    menu.addItem("a");
    menu.addItem("", {}, MENU_NORMAL, MENU_SEPARATOR);
    menu.addItem("b");
    menu.addItem("hidden item with a very long text indeed", {}, MENU_HIDDEN);
    const RectI plain = menu.menuSize();
    // Two items of 22, a separator of 3 and 16 for the margins make 63. The hidden item adds
    // nothing.
    EXPECT_EQ(plain.h, 22 + 3 + 22 + 16);
    EXPECT_GE(plain.w, 50);
    EXPECT_LT(plain.w, 80) << "the hidden item does not widen the menu";
    menu.setMinWidth(300);
    EXPECT_EQ(menu.menuSize().w, 300);
    menu.addItem("more", {}, MENU_NORMAL, MENU_SUBMENU, true, &sub);
    // A submenu item makes the menu 15 wider, and this comes on top of the minimum width of 300.
    EXPECT_EQ(menu.menuSize().w, 315);
    // Three items, one separator and the margins: 66 + 3 + 16 = 85.
    EXPECT_EQ(menu.menuSize().h, 22 * 3 + 3 + 16);
}

TEST_F(PopupMenuTest, ItemsAccessorsAndFailures)
{
    PopupMenu menu;
    // addItem returns the index of the new item, counted from 0.
    EXPECT_EQ(menu.addItem("x"), 0);
    EXPECT_EQ(menu.addItem("y"), 1);
    EXPECT_FALSE(menu.removeItem(2));
    EXPECT_FALSE(menu.removeItem(-1));
    menu.setItemState(1, MENU_DISABLED);
    EXPECT_EQ(menu.itemState(1), MENU_DISABLED);
    // An index outside the list is no error: its state reads as hidden and its text as empty.
    EXPECT_EQ(menu.itemState(7), MENU_HIDDEN);
    menu.setItemText(0, "z");
    EXPECT_EQ(menu.itemText(0), "z");
    EXPECT_EQ(menu.itemText(9), "");
    EXPECT_TRUE(menu.removeItem(0));
    // Removing an item moves the later ones down, so "y" is now at index 0.
    EXPECT_EQ(menu.itemText(0), "y");
    menu.clearItems();
    EXPECT_EQ(menu.itemCount(), 0);
    // Not attached or off the window thread: popup does nothing.
    SkinWindow unattached;
    // No script is running that could close a menu, so both calls have to return by themselves.
    menu.popup(&unattached);
    menu.popup(nullptr);
    EXPECT_FALSE(menu.isOpen());
}

TEST_F(PopupMenuTest, OpensAtTheMouseAndFlipsAtTheWorkAreaEdges)
{
    CountingMenu m;
    // The size is read once and used for each case, since the items do not change. Its height is
    // 85: three items, one separator and the margins.
    const RectI size = m.menu.menuSize();
    struct Case {
        int x, y, expectedX, expectedY;
    };
    // At the bottom edge the menu would reach 1030 + 85 = 1115, past 1040, so it opens upwards at
    // 1030 - 85 + 5 = 950. In the last case the right edge comes to 1925, which is just within the
    // 5 pixels allowed.
    const Case cases[] = {
        {500, 400, 500, 400},                              // room enough
        {1900, 400, 1900 - size.w, 400},                   // right edge: to the left of the mouse
        {500, 1030, 500, 1030 - size.h + 5},               // bottom edge: upwards
        {1920 - size.w + 5, 400, 1920 - size.w + 5, 400},  // exactly fits (5 px of shadow may pass)
    };
    for (const Case& c : cases) {
        headless().setMousePosition({static_cast<float>(c.x), static_cast<float>(c.y)});
        RectI frame{};
        Script s;
        s.at(50, [&] {
            // Copied while the menu is open, as its window is gone after Escape.
            frame = m.menu.menuWindow()->hwnd()->frame();
            key(m.menu, VK_ESCAPE_);
        });
        // popup() gets no position here, so the menu opens at the mouse position set above.
        s.run([&] { m.menu.popup(&m_owner); });
        EXPECT_EQ(frame.x, c.expectedX) << c.x << "," << c.y;
        EXPECT_EQ(frame.y, c.expectedY) << c.x << "," << c.y;
        EXPECT_EQ(frame.w, size.w);
        EXPECT_EQ(frame.h, size.h);
    }
    EXPECT_EQ(m.total(), 0);
}

TEST_F(PopupMenuTest, MenuWindowIsALayeredTopmostToolWindowWithProperties)
{
    CountingMenu m;
    // The control under the mouse in the owner gets the focus and is remembered.
    static_cast<HeadlessWindow*>(m_native.get())->inject(WM_MOUSEMOVE_, 0, packPoint(30, 30));
    ASSERT_EQ(m_owner.hover(), &m_sink);
    // Set at the end of the step, so the test fails if the step never got that far, for example
    // because the menu did not open.
    bool checked = false;
    Script s;
    s.at(50, [&] {
        SkinWindow* w = m.menu.menuWindow();
        NativeWindow* h = w->hwnd();
        EXPECT_EQ(h->title(), "Da_DaziraZE_Menu");
        EXPECT_TRUE(h->topmost());
        EXPECT_TRUE(h->visible());
        EXPECT_EQ(h->owner(), m_native.get());
        EXPECT_EQ(w->layeredAlpha(), 240);
        EXPECT_EQ(w->cornerStyle(), 1);
        EXPECT_EQ(h->properties()["Ex_Wnd_Flags"], 1);
        // A root menu names itself as host. In a submenu the same property holds the root's
        // window.
        EXPECT_EQ(h->properties()["Da_DaziraZE_Host"], reinterpret_cast<std::intptr_t>(h));
        EXPECT_EQ(h->properties()["Da_DaziraZE_Event"], reinterpret_cast<std::intptr_t>(&m_sink));
        EXPECT_EQ(h->properties()["Da_DaziraZE_pWnd"], 0x804020);
        EXPECT_EQ(m_owner.focus(), &m_sink);
        EXPECT_EQ(backend().activeWindow(), h);
        // Items: one per visible item, separators 3 high at x 33.
        const auto items = m.menu.itemControls();
        EXPECT_EQ(items.size(), 4u);
        // Items start 8 from the left and top and leave 8 on the right, hence the frame width less
        // 16.
        EXPECT_EQ(items[0]->rect(), (RectF{8, 8, static_cast<float>(h->frame().w - 16), 22}));
        // The separator follows the first item at y 8 + 22 = 30, and being 3 high it puts the next
        // item at 33.
        EXPECT_EQ(items[1]->rect(), (RectF{33, 30, static_cast<float>(h->frame().w - 40), 3}));
        EXPECT_EQ(items[2]->rect().y, 33);
        // The white rounded area and the icon column are painted.
        const Bitmap& compose = w->composeBuffer();
        EXPECT_GT(alphaOf(compose.pixel(h->frame().w / 2, h->frame().h - 8)), 200);
        // The outermost corner lies outside the rounded area and stays fully transparent.
        EXPECT_EQ(alphaOf(compose.pixel(1, 1)), 0);
        checked = true;
        key(m.menu, VK_ESCAPE_);
    });
    s.run([&] { m.menu.popup(&m_owner, 300, 300); });
    EXPECT_TRUE(checked);
    EXPECT_FALSE(m.menu.isOpen());
}

TEST_F(PopupMenuTest, EscapeAndActivatingAnotherWindowCloseWithoutChoosing)
{
    CountingMenu m;
    std::vector<std::function<void()>> dismissals = {
        [&] { key(m.menu, VK_ESCAPE_); }, [&] { headless().activateWindow(m_native.get()); },
        [&] { headless().activateWindow(nullptr); },  // a window that is not ours
    };
    for (auto& dismiss : dismissals) {
        Script s;
        // An item is hovered before each dismissal, so the test also shows that closing the menu
        // does not choose the highlighted item.
        s.at(30, [&] { hoverItem(m.menu, 0); });
        s.at(60, dismiss);
        const auto start = std::chrono::steady_clock::now();
        s.run([&] { m.menu.popup(&m_owner, 300, 300); });
        EXPECT_FALSE(m.menu.isOpen());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(m.total(), 0);
}

TEST_F(PopupMenuTest, ClickingAnItemRunsItsRoutineOnceAfterTheMenuClosed)
{
    CountingMenu m;
    Script s;
    s.at(50, [&] { clickItem(m.menu, 2); });  // the second routine, after the separator
    s.run([&] { m.menu.popup(&m_owner, 300, 300); });
    EXPECT_EQ(m.runs[1], 1);
    EXPECT_EQ(m.total(), 1);
    // The routine saw the menu already closed, so it is called after the menu has gone and not
    // from within the click.
    EXPECT_FALSE(m.openWhileRunning);
    EXPECT_EQ(backend().activeWindow(), m_native.get()) << "the owner is active again";
}

TEST_F(PopupMenuTest, SeparatorIsThreePixelsAndNeverHighlights)
{
    CountingMenu m;
    Script s;
    s.at(50, [&] {
        Control* separator = m.menu.itemControls()[1];
        EXPECT_EQ(separator->height(), 3);
        // backBuffer() gives a reference, which a repaint would change along with the image, so
        // the earlier state needs its own copy.
        const Bitmap before = separator->backBuffer().copy();
        clickItem(m.menu, 1);
        const Bitmap& after = separator->backBuffer();
        // Samples each seventh column over the full height of 3. Any highlight fill would show up
        // in these pixels.
        for (int x = 0; x < after.width(); x += 7)
            for (int y = 0; y < 3; ++y)
                EXPECT_EQ(after.pixel(x, y), before.pixel(x, y));
        // Only the line at y = 1.
        EXPECT_EQ(alphaOf(after.pixel(5, 0)), 0);
        EXPECT_GT(alphaOf(after.pixel(5, 1)), 200);
        EXPECT_TRUE(m.menu.isOpen()) << "a click on a separator chooses nothing";
    });
    s.at(100, [&] { key(m.menu, VK_ESCAPE_); });
    s.run([&] { m.menu.popup(&m_owner, 300, 300); });
    EXPECT_EQ(m.total(), 0);
}

TEST_F(PopupMenuTest, HoveredItemIsFilledWithTheOwnerColourAndDisabledItemsDoNothing)
{
    CountingMenu m;
    // Index 2 is the second routine, both in the item list and among the controls, because the
    // hidden item comes last.
    m.menu.setItemState(2, MENU_DISABLED);
    Script s;
    s.at(50, [&] {
        Control* item = m.menu.itemControls()[0];
        const Bitmap plain = item->backBuffer().copy();
        EXPECT_EQ(alphaOf(plain.pixel(item->width() - 3, 3)), 0);
        hoverItem(m.menu, 0);
        // Three pixels in from the right edge is past the frame and clear of the text, so this
        // pixel shows the plain fill.
        const Argb fill = item->backBuffer().pixel(static_cast<int>(item->width()) - 3, 3);
        EXPECT_NEAR(alphaOf(fill), 225, 2);
        EXPECT_NEAR(redOf(fill), 0x20, 2);
        EXPECT_NEAR(blueOf(fill), 0x80, 2);
        // On the dark fill the text turns white.
        auto brightest = [](const Bitmap& b) {
            // Takes the weakest channel of each pixel and keeps the highest value found. Only a
            // nearly white pixel scores high: the blue fill counts no more than its red, about
            // 0x20.
            int best = 0;
            for (int y = 4; y < 18; ++y)
                for (int x = 30; x < 60; ++x)
                    best =
                        std::max(best, std::min({redOf(b.pixel(x, y)), greenOf(b.pixel(x, y)), blueOf(b.pixel(x, y))}));
            return best;
        };
        EXPECT_LT(brightest(plain), 100);
        EXPECT_GT(brightest(item->backBuffer()), 230);
        // Frame in the fill colour darkened to 0.82, drawn over the fill.
        const Argb frame = item->backBuffer().pixel(static_cast<int>(item->width()) - 1, 10);
        // The frame is drawn at the same alpha over the fill, so the expected colour mixes the two
        // and divides by the combined alpha. With a = 0.882, `out` is 0.986, and blue comes to
        // (92.6 + 13.3) / 0.986, about 107.
        const double a = 225 / 255.0, out = a + a * (1 - a);
        EXPECT_NEAR(blueOf(frame), (0x80 * 0.82 * a + 0x80 * a * (1 - a)) / out, 2);
        EXPECT_NEAR(redOf(frame), (0x20 * 0.82 * a + 0x20 * a * (1 - a)) / out, 2);
        // The disabled item is created disabled and is not hit.
        Control* disabled = m.menu.itemControls()[2];
        EXPECT_TRUE(disabled->disabled());
        // The click lands on the disabled item, yet the menu stays open and the total below
        // remains 0.
        clickItem(m.menu, 2);
        EXPECT_TRUE(m.menu.isOpen());
    });
    s.at(100, [&] { key(m.menu, VK_ESCAPE_); });
    s.run([&] { m.menu.popup(&m_owner, 300, 300); });
    EXPECT_EQ(m.total(), 0);
}

TEST_F(PopupMenuTest, EditMenuMnemonicSendsCommandToTheFocusControl)
{
    auto menu = makeEditContextMenu();
    ASSERT_EQ(menu->itemCount(), 5);
    EXPECT_EQ(menu->itemText(0), "剪切(&T)"_gbk);
    EXPECT_EQ(menu->item(3)->itemType, MENU_SEPARATOR);
    // The command of an item holds either a routine or a number, and std::get throws if it is not
    // the int expected here.
    EXPECT_EQ(std::get<int>(menu->item(4)->command), 65);
    // Puts the mouse over the sink, so popup() gives it the focus and it becomes the receiver of
    // the commands.
    static_cast<HeadlessWindow*>(m_native.get())->inject(WM_MOUSEMOVE_, 0, packPoint(30, 30));
    Script s;
    s.at(50, [&] { key(*menu, 'C'); });
    s.run([&] { menu->popup(&m_owner, 300, 300); });
    ASSERT_EQ(m_sink.commands.size(), 1u);
    // 67 is the code of 'C'. The command number travels in wparam and the focused control in
    // lparam.
    EXPECT_EQ(m_sink.commands[0].first, 67);
    EXPECT_EQ(m_sink.commands[0].second, reinterpret_cast<std::intptr_t>(&m_sink));
    // Keyboard: down to the first item and Enter.
    Script s2;
    // Nothing is highlighted when the menu opens, so the first Down picks item 0, "剪切", whose
    // command is 88.
    s2.at(50, [&] { key(*menu, VK_DOWN_); });
    s2.at(60, [&] { key(*menu, VK_RETURN_); });
    s2.run([&] { menu->popup(&m_owner, 300, 300); });
    ASSERT_EQ(m_sink.commands.size(), 2u);
    EXPECT_EQ(m_sink.commands[1].first, 88);
}

TEST_F(PopupMenuTest, SubmenuOpensAfterHoverAndClosesWithTheRoot)
{
    PopupMenu sub;
    int subRuns = 0;
    sub.addItem("子项目"_gbk, {}, MENU_NORMAL, MENU_COMMAND, false, std::function<void()>([&] { ++subRuns; }));
    PopupMenu root;
    int rootRuns = 0;
    root.addItem("plain", {}, MENU_NORMAL, MENU_COMMAND, false, std::function<void()>([&] { ++rootRuns; }));
    root.addItem("more", {}, MENU_NORMAL, MENU_SUBMENU, true, &sub);

    // Hover opens it after 500 ms beside its item; hovering a plain item closes it.
    Script s;
    RectI rootFrame{}, subFrame{};
    // Starts as true, so a step that never ran cannot pass for a submenu that stayed closed.
    bool openedEarly = true;
    s.at(30, [&] { hoverItem(root, 1); });
    // Only 270 ms after the hover, so the submenu must still be closed. The next step comes 1170
    // ms after it, well past the delay.
    s.at(300, [&] { openedEarly = sub.isOpen(); });
    s.at(1200, [&] {
        ASSERT_TRUE(sub.isOpen());
        rootFrame = root.menuWindow()->hwnd()->frame();
        subFrame = sub.menuWindow()->hwnd()->frame();
        NativeWindow* rootWindow = root.menuWindow()->hwnd();
        EXPECT_EQ(rootWindow->properties()["Da_DaziraZE_Sub"],
                  reinterpret_cast<std::intptr_t>(sub.menuWindow()->hwnd()));
        EXPECT_EQ(rootWindow->properties()["Da_DaziraZE_Act"], reinterpret_cast<std::intptr_t>(root.itemControls()[1]));
        EXPECT_EQ(sub.menuWindow()->hwnd()->properties()["Da_DaziraZE_Host"],
                  reinterpret_cast<std::intptr_t>(rootWindow));
        hoverItem(root, 0);
    });
    s.at(2000, [&] {
        EXPECT_FALSE(sub.isOpen());
        EXPECT_TRUE(root.isOpen());
        // The property is removed when the submenu closes, not just set to zero, so its presence
        // tells whether one is open.
        EXPECT_EQ(root.menuWindow()->hwnd()->properties().count("Da_DaziraZE_Sub"), 0u);
        clickItem(root, 1);  // a click opens it at once
        EXPECT_TRUE(sub.isOpen());
    });
    // Escape goes to the root while the submenu is open, and both must close.
    s.at(2050, [&] { key(root, VK_ESCAPE_); });
    s.run([&] { root.popup(&m_owner, 300, 300); });
    EXPECT_FALSE(openedEarly);
    // The submenu overlaps its parent by 10 pixels.
    EXPECT_EQ(subFrame.x, rootFrame.x + rootFrame.w - 10);
    // The second item starts at 8 + 22 = 30, and the submenu opens 7 above it.
    EXPECT_EQ(subFrame.y, rootFrame.y + 30 - 7);
    EXPECT_FALSE(sub.isOpen());
    EXPECT_FALSE(root.isOpen());
    EXPECT_EQ(subRuns + rootRuns, 0);
}

TEST_F(PopupMenuTest, SwitchingSubmenusClosesTheOldOneAndOpensTheNewOneLater)
{
    using Clock = std::chrono::steady_clock;
    PopupMenu first, second;
    first.addItem("one");
    second.addItem("two");
    PopupMenu root;
    root.addItem("first", {}, MENU_NORMAL, MENU_SUBMENU, true, &first);
    root.addItem("second", {}, MENU_NORMAL, MENU_SUBMENU, true, &second);
    Clock::time_point hoveredSecond{}, openedSecond{};
    bool firstOpenWhenSecondOpened = true;
    // The hook runs just before the submenu appears, which makes it the place to take the time and
    // to see whether the other one is still open. `isRoot` is false for a menu opened from another
    // menu.
    second.setBeforeShow([&](SkinWindow*, bool isRoot) {
        EXPECT_FALSE(isRoot);
        openedSecond = Clock::now();
        firstOpenWhenSecondOpened = first.isOpen();
    });
    Script s;
    // A click opens the first submenu without the hover delay, so it is open by the next step.
    s.at(30, [&] { clickItem(root, 0); });
    s.at(100, [&] {
        ASSERT_TRUE(first.isOpen());
        hoverItem(root, 1);  // the mouse is on the root, not over the open submenu
        hoveredSecond = Clock::now();
    });
    s.at(2500, [&] {
        EXPECT_TRUE(second.isOpen());
        EXPECT_FALSE(first.isOpen());
        key(root, VK_ESCAPE_);
    });
    s.run([&] { root.popup(&m_owner, 300, 300); });
    // A default time point means that the hook never ran, and the difference below would then say
    // nothing.
    ASSERT_NE(openedSecond, Clock::time_point{});
    // The hover delay, then the switch delay.
    EXPECT_GE(openedSecond - hoveredSecond, std::chrono::milliseconds(kMenuHoverDelayMs + kMenuSwitchDelayMs - 20));
    EXPECT_FALSE(firstOpenWhenSecondOpened);
}

TEST_F(PopupMenuTest, ItemsWithHiddenStateAndCheckMarksAndIcons)
{
    PopupMenu menu;
    // A plain green square, so one pixel in its middle is enough to recognise the icon.
    Bitmap icon(8, 8);
    icon.clear(argb(0x00FF00));
    menu.addItem("checked", {}, MENU_CHECKED);
    menu.addItem("hidden", {}, MENU_HIDDEN);
    menu.addItem("icon", icon.encodePng());
    menu.addItem("plain");
    Script s;
    s.at(50, [&] {
        const auto items = menu.itemControls();
        // The hidden item has no control, so index 1 is the item with the icon and index 2 the
        // plain one.
        ASSERT_EQ(items.size(), 3u);
        // Check mark and icon sit in the 20 x 20 square at (2, 1); a plain item leaves it empty.
        auto inked = [](const Bitmap& b) {
            // Counts the pixels in the square that are not fully transparent, whatever their
            // colour.
            int n = 0;
            for (int y = 1; y < 21; ++y)
                for (int x = 2; x < 22; ++x)
                    n += alphaOf(b.pixel(x, y)) > 0;
            return n;
        };
        EXPECT_GT(inked(items[0]->backBuffer()), 5);
        // (12, 11) is the middle of the 20 x 20 square that begins at (2, 1), so a small icon
        // centred in it covers this point.
        EXPECT_EQ(items[1]->backBuffer().pixel(12, 11), argb(0x00FF00));
        EXPECT_EQ(inked(items[2]->backBuffer()), 0);
        key(menu, VK_ESCAPE_);
    });
    s.run([&] { menu.popup(&m_owner, 300, 300); });
}

TEST_F(PopupMenuTest, MenuClosesWhenItsOwnerWindowGoes)
{
    CountingMenu m;
    Script s;
    // The owner goes while popup() is still in its loop, so the loop has to notice this and return
    // by itself.
    s.at(50, [&] { m_native->destroy(); });
    const auto start = std::chrono::steady_clock::now();
    s.run([&] { m.menu.popup(&m_owner, 300, 300); });
    EXPECT_FALSE(m.menu.isOpen());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(m.total(), 0);
}

TEST_F(PopupMenuTest, SubmenuItemChoiceClosesTheChainAndActivationInsideTheChainKeepsIt)
{
    PopupMenu sub;
    int subRuns = 0;
    sub.addItem("inner", {}, MENU_NORMAL, MENU_COMMAND, false, std::function<void()>([&] { ++subRuns; }));
    PopupMenu root;
    root.addItem("more", {}, MENU_NORMAL, MENU_SUBMENU, true, &sub);
    Script s;
    s.at(30, [&] { clickItem(root, 0); });
    s.at(300, [&] {  // after the 100 ms slide
        ASSERT_TRUE(sub.isOpen());
        // The submenu took the activation from the root: the chain stays open.
        EXPECT_EQ(backend().activeWindow(), sub.menuWindow()->hwnd());
        EXPECT_TRUE(root.isOpen());
        // The click goes to the submenu's own window. run() can only come back once the root has
        // closed too, so a choice ends the whole chain.
        clickItem(sub, 0);
    });
    s.run([&] { root.popup(&m_owner, 1800, 300); });
    EXPECT_EQ(subRuns, 1);
    EXPECT_FALSE(sub.isOpen());
}

TEST_F(PopupMenuTest, SubmenuNearTheRightEdgeOpensToTheLeft)
{
    PopupMenu sub;
    sub.addItem("inner");
    PopupMenu root;
    root.addItem("more", {}, MENU_NORMAL, MENU_SUBMENU, true, &sub);
    RectI rootFrame{}, subFrame{};
    Script s;
    s.at(30, [&] { clickItem(root, 0); });
    s.at(250, [&] {
        ASSERT_TRUE(sub.isOpen());
        rootFrame = root.menuWindow()->hwnd()->frame();
        subFrame = sub.menuWindow()->hwnd()->frame();
        key(sub, VK_ESCAPE_);  // closes only the submenu
    });
    s.at(300, [&] {
        EXPECT_FALSE(sub.isOpen());
        EXPECT_TRUE(root.isOpen());
        // After the submenu is closed on its own, the activation returns to the root.
        EXPECT_EQ(backend().activeWindow(), root.menuWindow()->hwnd());
        key(root, VK_ESCAPE_);
    });
    s.run([&] { root.popup(&m_owner, 1800, 300); });
    EXPECT_LT(subFrame.x, rootFrame.x);
    // The overlap of 10 is mirrored: a submenu 100 wide beside a root at x 1800 would start at
    // 1710.
    EXPECT_EQ(subFrame.x + subFrame.w - 10, rootFrame.x);
}

TEST_F(PopupMenuTest, MenuCannotBeItsOwnSubmenu)
{
    PopupMenu root;
    // The item points back at the menu that holds it. Clicking it must not reopen that menu or
    // shut it, as the next step still sends Escape to its window.
    root.addItem("self", {}, MENU_NORMAL, MENU_SUBMENU, true, &root);
    Script s;
    s.at(30, [&] { clickItem(root, 0); });
    s.at(80, [&] { key(root, VK_ESCAPE_); });
    s.run([&] { root.popup(&m_owner, 300, 300); });
    EXPECT_FALSE(root.isOpen());
}

}  // namespace
