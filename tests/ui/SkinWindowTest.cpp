// The skinned window on the headless backend: frame and caption buttons,
// input routing, focus, keyboard, threads, redraws and window states.

#include "UiTestSupport.h"

#include "ui/CaptionButton.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ui;
using namespace ui_testing;

namespace {

// Three button flags, 4 + 16 + 256, which the caption tests expect back as three buttons. The
// tests take the close button as captionButtons()[0], so they need FRAME_CLOSE to stay in this
// set.
AttachOptions mainWindowFlags()
{
    AttachOptions o;
    o.frameFlags = FRAME_CLOSE | FRAME_MINIMISE | FRAME_SETTINGS;  // 276
    o.backgroundColour = 0x804020;
    return o;
}

}  // namespace

TEST(Colours, OpaqueBecomesAlpha254)
{
    struct Case {
        std::uint32_t colour;
        int alpha;
        Argb expected;
    };
    // argb swaps the first and third colour bytes and puts the alpha on top without scaling the
    // channels: 0xFF8800 at alpha 50 (0x32) gives 0x320088FF. Both kNoAlpha and 255 come out as
    // 0xFE, while 0 stays 0.
    const Case cases[] = {
        {0xFF8800, 50, 0x320088FFu},
        {0xFFFFFF, kNoAlpha, 0xFEFFFFFFu},
        {0x123456, 255, 0xFE563412u},
        {0x000000, 0, 0x00000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argb(c.colour, c.alpha), c.expected) << std::hex << c.colour << " alpha " << std::dec << c.alpha;
}

TEST(SkinWindowFrame, CaptionButtonsSitAtTheirPlaces)
{
    const int W = 589;
    TestWindow w(W, 418, mainWindowFlags());
    const auto& buttons = w.skin->captionButtons();
    ASSERT_EQ(buttons.size(), 3u);
    struct Expect {
        int type;
        float x;
        float width;
    };
    // The list runs from right to left, starting with close. At W = 589 the buttons start at 544,
    // 516 and 488, so each one ends exactly where the button before it begins, and 6 pixels stay
    // free to the right of close (544 + 39 = 583).
    const Expect expected[] = {{4, W - 45.f, 39}, {16, W - 73.f, 28}, {256, W - 101.f, 28}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->buttonType(), expected[i].type);
        EXPECT_FLOAT_EQ(buttons[i]->x(), expected[i].x);
        EXPECT_FLOAT_EQ(buttons[i]->y(), 7);
        EXPECT_FLOAT_EQ(buttons[i]->width(), expected[i].width);
        EXPECT_FLOAT_EQ(buttons[i]->height(), 19);
    }
    // Minimum width with three buttons including close.
    EXPECT_EQ(w.skin->minimumSize().w, 131);
    EXPECT_EQ(w.skin->minimumSize().h, 38);
}

TEST(SkinWindowFrame, CaptionButtonsShowTheirStripSlices)
{
    TestWindow w(589, 418, mainWindowFlags());
    const Bitmap& strip = toolkit().captionStrip;
    ASSERT_EQ(strip.width(), 729);
    ASSERT_EQ(strip.height(), 20);
    CaptionButton* close = w.skin->captionButtons()[0];
    const int bx = static_cast<int>(close->x());
    // Every pixel of the normal close slice composited over the background.
    auto sameAsSlice = [&](int offset) {
        // Compares the button's own back buffer, not the composed window, so the pixels must match
        // exactly and the window background plays no part. Slices start 40 columns apart, at 0, 40
        // and 80, and 39 columns of each are compared.
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 39; ++x)
                if (close->backBuffer().pixel(x, y) != strip.pixel(offset + x, 2 + y))
                    return false;
        return true;
    };
    EXPECT_TRUE(sameAsSlice(0));
    // Hovering draws the hover slice once its 3-step transition has run.
    w.move(bx + 19, 16);
    EXPECT_EQ(w.skin->hover(), close);
    // The transition only advances while the loop runs, so the hover slice can't be compared right
    // after the move.
    runLoopUntil([&] { return close->transitionSteps() == 0; }, 2000);
    EXPECT_TRUE(sameAsSlice(40));
    // A pixel near the slice's corner. The alpha check comes first because only a nearly opaque
    // pixel lets the composed window be compared with the strip directly.
    const Argb red = strip.pixel(40 + 2, 2 + 2);
    EXPECT_GT(alphaOf(red), 200);
    EXPECT_TRUE(sameColour(w.composed(bx + 2, 7 + 2), red));
    // Pressing draws the pressed slice at once.
    w.press(bx + 19, 16);
    EXPECT_TRUE(sameAsSlice(80));
    // Released away from the button, so that the press doesn't end as a click on close.
    w.release(300, 300);
}

TEST(SkinWindowFrame, ControlsAreClippedToTheRoundedInnerArea)
{
    TestWindow w(200, 150);
    // The probe covers the whole window, so wherever its colour is missing below, the window has
    // clipped it.
    ProbeControl probe(0xFEFF0000);
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{0, 0, 200, 150}, 50));
    EXPECT_TRUE(sameColour(w.composed(100, 75), 0xFEFF0000u));
    EXPECT_EQ(alphaOf(w.composed(2, 2)), 0);                   // outside the window's outline
    EXPECT_FALSE(sameColour(w.composed(6, 60), 0xFEFF0000u));  // the outline stays
    // No loop runs between the change and the checks: a new colour has to reach both the composed
    // picture and the screen before setColour returns, and hiding the probe must take it out of
    // the composition just as directly.
    probe.setColour(0xFE00FF00);
    EXPECT_TRUE(sameColour(w.composed(100, 75), 0xFE00FF00u));
    EXPECT_TRUE(sameColour(w.screen(100, 75), 0xFE00FF00u));  // presented as well
    probe.setVisible(false);
    EXPECT_FALSE(sameColour(w.composed(100, 75), 0xFE00FF00u));
}

TEST(SkinWindowRouting, DoubleClickIsASecondPressMarked10086)
{
    TestWindow w;
    ProbeControl probe;
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{50, 50, 100, 40}, 50));
    int doubleClicks = 0, clicks = 0;
    // The handler is registered under EV_DOUBLE_CLICK but is called with the code EV_LEFT_DOWN;
    // only the mark in wparam tells it from a plain press.
    probe.setEventHandler(EV_DOUBLE_CLICK, [&](Control*, Control*, int code, std::intptr_t wparam, std::intptr_t) {
        EXPECT_EQ(code, EV_LEFT_DOWN);
        EXPECT_EQ(wparam, kDoubleClickMark);
        ++doubleClicks;
        return 0;
    });
    probe.setEventHandler(EV_CLICK, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) { return ++clicks, 0; });
    w.click(60, 60);
    EXPECT_EQ(doubleClicks, 0);
    EXPECT_EQ(clicks, 1);
    // The third argument makes this the second press of a double click. Its release still counts
    // as a click, hence two clicks but one double click at the end.
    w.press(60, 60, true);
    w.release(60, 60);
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(clicks, 2);
}

TEST(SkinWindowRouting, ReleasingOutsideThePressedControlIsNoClick)
{
    TestWindow w;
    ProbeControl probe;
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{50, 50, 100, 40}, 50));
    int hookClicks = 0;
    w.skin->setControlClickedHook([&](SkinWindow*, Control*, std::intptr_t, std::intptr_t, int) { ++hookClicks; });
    w.move(60, 60);
    w.press(60, 60);
    EXPECT_EQ(w.skin->pressed(), &probe);
    EXPECT_TRUE(w.window().capturing());
    // Drops the events of creation, entering and pressing, so the counts below cover only what
    // follows the press.
    probe.events.clear();
    // This point lies outside the probe, which spans 50 to 150 by 50 to 90. The probe gets its one
    // leave event although the press on it is still held.
    w.move(250, 200);
    w.release(250, 200);
    EXPECT_EQ(probe.count(EV_CLICK), 0);
    EXPECT_EQ(probe.count(EV_MOUSE_LEAVE), 1);
    EXPECT_EQ(hookClicks, 0);
    EXPECT_EQ(w.skin->pressed(), nullptr);
    EXPECT_FALSE(w.window().capturing());
    // A full click afterwards shows that the abandoned press left nothing behind: pressed control
    // and capture start afresh, and both the event and the hook fire once.
    w.click(60, 60);
    EXPECT_EQ(probe.count(EV_CLICK), 1);
    EXPECT_EQ(hookClicks, 1);
}

TEST(SkinWindowRouting, PressesThatNoControlTakesDragTheWindow)
{
    struct Case {
        const char* name;
        bool disabled;
        bool takesPresses;
        bool drags;
    };
    const Case cases[] = {
        {"disabled control", true, true, true},
        {"control taking no presses", false, false, true},
        {"control taking presses", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so every drag starts from a frame at 100, 100.
        TestWindow w;
        ProbeControl probe(0xFE3366CC, c.takesPresses);
        ASSERT_TRUE(probe.create(w.skin.get(), RectF{50, 50, 100, 40}, 50));
        probe.setDisabled(c.disabled);
        // The backend's pointer is in screen coordinates and the events are in window coordinates,
        // so the two must be kept in step: 60, 60 in a window at 100, 100 is 160, 160 on the
        // screen. Moving to 190, 180 shifts a dragged frame by 30 and 20, to 130, 120.
        headless().setMousePosition({160, 160});
        w.press(60, 60);
        EXPECT_EQ(w.skin->dragging(), c.drags);
        headless().setMousePosition({190, 180});
        w.move(90, 80);
        const RectI frame = w.native->frame();
        EXPECT_EQ(frame.x, c.drags ? 130 : 100);
        EXPECT_EQ(frame.y, c.drags ? 120 : 100);
        w.release(90, 80);
        EXPECT_FALSE(w.skin->dragging());
    }
}

TEST(SkinWindowRouting, BordersResizeAResizableWindow)
{
    AttachOptions o;
    o.resizable = true;
    TestWindow w(300, 200, o);
    w.move(298, 100);
    EXPECT_EQ(w.window().cursor(), CursorKind::SizeWE);
    // The right border of a 300 wide window at screen x 100. Pulling the pointer from 398 to 448
    // adds 50, so the frame becomes 350 wide, and the skin and its compose buffer have to follow.
    headless().setMousePosition({398, 200});
    w.press(298, 100);
    headless().setMousePosition({448, 200});
    w.move(348, 100);
    w.release(348, 100);
    EXPECT_EQ(w.native->frame().w, 350);
    EXPECT_EQ(w.skin->width(), 350);
    EXPECT_EQ(w.skin->composeBuffer().width(), 350);
}

TEST(SkinWindowKeyboard, TabWrapsAndSkipsWhatCannotTakeTheFocus)
{
    TestWindow w(400, 300, mainWindowFlags());
    ProbeControl a, b, c, d;
    ASSERT_TRUE(a.create(w.skin.get(), RectF{20, 40, 50, 20}, 50, true, true));
    ASSERT_TRUE(b.create(w.skin.get(), RectF{20, 70, 50, 20}, 50, true, true));
    ASSERT_TRUE(c.create(w.skin.get(), RectF{20, 100, 50, 20}, 50, false, true));  // hidden
    ASSERT_TRUE(d.create(w.skin.get(), RectF{20, 130, 50, 20}, 50, true, true));
    b.setDisabled(true);
    w.skin->setFocus(&a);
    EXPECT_EQ(w.skin->focus(), &a);
    // From a, Tab passes over b, which is disabled, and c, which is hidden, and lands on d.
    w.key(VK_TAB_);
    EXPECT_EQ(w.skin->focus(), &d);
    w.key(VK_TAB_);  // past the caption buttons back to the first
    EXPECT_EQ(w.skin->focus(), &a);
    EXPECT_EQ(a.count(EV_LOST_FOCUS), 1);
    EXPECT_EQ(d.count(EV_GOT_FOCUS), 1);
}

TEST(SkinWindowKeyboard, EnterSpaceAndMnemonicsClick)
{
    TestWindow w;
    ProbeControl a;
    ASSERT_TRUE(a.create(w.skin.get(), RectF{20, 40, 50, 20}, 50, true, true));
    int hook = 0;
    w.skin->setControlClickedHook([&](SkinWindow*, Control* c, std::intptr_t, std::intptr_t, int) { hook += c == &a; });
    w.skin->setFocus(&a);
    w.key(VK_RETURN_);
    w.key(VK_SPACE_);
    EXPECT_EQ(a.count(EV_CLICK), 2);
    // Registers the letter for the control, whose pointer travels in the first parameter. The key
    // arrives as a lower-case 's' and must still match the 'S'.
    w.skin->sendMessage(TM_MNEMONIC, reinterpret_cast<std::intptr_t>(&a), 'S');
    w.send(WM_SYSCHAR_, 's', 0);
    EXPECT_EQ(a.count(EV_CLICK), 3);
    EXPECT_EQ(hook, 3);
    // Disabling leaves the mnemonic registered, yet the same key may no longer click, so the count
    // stays at 3.
    a.setDisabled(true);
    w.send(WM_SYSCHAR_, 's', 0);
    EXPECT_EQ(a.count(EV_CLICK), 3);
}

TEST(SkinWindowThreads, SentEventsRunOnTheWindowThread)
{
    TestWindow w;
    ProbeControl probe;
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{20, 40, 50, 20}, 50));
    std::thread::id ranOn;
    probe.setEventHandler(12345, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) {
        ranOn = std::this_thread::get_id();
        return 0;
    });
    // On the window thread the event runs inline.
    probe.sendEvent(12345);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Cleared to the id of no thread, so that the value left by the inline call can't satisfy the
    // check on the worker's event.
    ranOn = {};
    std::atomic<bool> done{false};
    std::thread::id seenByWorker;
    std::thread worker([&] {
        probe.sendEvent(12345);
        seenByWorker = ranOn;  // the routine has run when sendEvent returns
        done = true;
    });
    // The worker's sendEvent waits until the handler has run on this thread, so the loop has to
    // run before the join; joining first would leave both threads waiting for each other.
    EXPECT_TRUE(runLoopUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(seenByWorker, std::this_thread::get_id());
}

TEST(SkinWindowStates, MaximisedWindowReachesPastTheWorkArea)
{
    AttachOptions o = mainWindowFlags();
    o.frameFlags |= FRAME_MAXIMISE;
    TestWindow w(400, 300, o);
    // Column 5 tells the two insets apart: it lies outside a region inset by 6, but inside one
    // inset by 5.
    EXPECT_EQ(alphaOf(w.window().shape().pixel(5, 150)), 0);  // region inset 6
    w.send(WM_SYSCOMMAND_, SC_MAXIMIZE_, 0);
    const RectI work = headless().workArea();
    const RectI f = w.native->frame();
    // The frame overhangs the work area by 7 pixels on each side, which makes it 14 larger both
    // ways: a work area 1000 wide would give a frame 1014 wide.
    EXPECT_EQ(f.x, work.x - 7);
    EXPECT_EQ(f.y, work.y - 7);
    EXPECT_EQ(f.w, work.w + 14);
    EXPECT_EQ(f.h, work.h + 14);
    EXPECT_EQ(w.skin->width(), work.w + 14);
    EXPECT_NE(alphaOf(w.window().shape().pixel(5, 150)), 0);  // inset 5 while maximised
    // The buttons follow the new width.
    EXPECT_FLOAT_EQ(w.skin->captionButtons()[0]->x(), work.w + 14 - 45.f);
    w.send(WM_SYSCOMMAND_, SC_RESTORE_, 0);
    EXPECT_EQ(w.native->frame().w, 400);
}

TEST(SkinWindowStates, CloseButtonClosesAndDestroys)
{
    TestWindow w(400, 300, mainWindowFlags());
    ProbeControl probe;
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{20, 40, 50, 20}, 50));
    CaptionButton* close = w.skin->captionButtons()[0];
    w.click(static_cast<int>(close->x()) + 5, 12);
    // The window is destroyed while the loop runs. The probe and skin objects outlive it and must
    // report that they are no longer live or attached.
    EXPECT_TRUE(runLoopUntil([&] { return w.native->destroyed(); }, 2000));
    EXPECT_FALSE(probe.live());
    EXPECT_FALSE(w.skin->attached());
}

TEST(SkinWindowControls, CreateNeedsAnAttachedWindowAndHappensOnce)
{
    SkinWindow unattached;
    ProbeControl probe;
    EXPECT_FALSE(probe.create(&unattached, RectF{0, 0, 10, 10}, 50));
    TestWindow w;
    // The refused attempt above must leave the probe unused, so that this first real create
    // succeeds; repeating it on the live control is refused.
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{20, 40, 50, 20}, 50));
    EXPECT_FALSE(probe.create(w.skin.get(), RectF{20, 40, 50, 20}, 50));
    ASSERT_GE(probe.events.size(), 2u);
    EXPECT_EQ(probe.events[0], EV_CREATED);
    EXPECT_EQ(probe.events[1], EV_PAINT);
    EXPECT_EQ(dispatchEvent(nullptr, EV_CLICK), 0);
}

TEST(SkinWindowControls, MovingAParentMovesItsChildren)
{
    TestWindow w;
    ProbeControl parent(0xFE0000FF), child(0xFEFF0000);
    ASSERT_TRUE(parent.create(w.skin.get(), RectF{20, 40, 100, 60}, 50));
    ASSERT_TRUE(child.create(w.skin.get(), RectF{30, 50, 20, 20}, 50));
    // The child was created in window coordinates and stays in them after getting a parent. Moving
    // the parent by 100, 100 therefore takes the child from 30, 50 to 130, 150.
    child.setParent(&parent);
    parent.move(120.f, 140.f);
    EXPECT_FLOAT_EQ(child.x(), 130);
    EXPECT_FLOAT_EQ(child.y(), 150);
    EXPECT_TRUE(sameColour(w.composed(135, 155), 0xFEFF0000u));
    EXPECT_FALSE(sameColour(w.composed(35, 55), 0xFEFF0000u));  // the old place was redrawn
    // The point lies in both controls, and the child must win over its parent.
    EXPECT_EQ(w.skin->hitTest(135, 155), &child);
}

TEST(SkinWindowControls, TipTextShowsAfterHoveringAndGoesOnLeaving)
{
    TestWindow w;
    ProbeControl probe;
    ASSERT_TRUE(probe.create(w.skin.get(), RectF{50, 50, 100, 40}, 50));
    // The tip text is handed over in GBK, while the literal here is UTF-8.
    probe.setTipText(support::utf8ToGbk("提示"));
    w.move(60, 60);
    EXPECT_EQ(w.skin->tooltipWindow(), nullptr);  // not at once
    EXPECT_TRUE(runLoopUntil([&] { return w.skin->tooltipWindow() != nullptr; }, 2000));
    auto* tip = static_cast<HeadlessWindow*>(w.skin->tooltipWindow());
    EXPECT_TRUE(tip->visible());
    EXPECT_GT(tip->frame().w, 10);
    // Leaving the control takes the tip away within the move itself, without the loop running,
    // unlike its delayed appearance.
    w.move(300, 250);
    EXPECT_EQ(w.skin->tooltipWindow(), nullptr);
}
