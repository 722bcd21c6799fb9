// The scroll bar on the headless backend: value clamping, arrows with their
// held-press repeat, track presses, thumb dragging, the wheel and its look.

#include "ui/ScrollBar.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ui_testing::TestWindow;

struct RangeCase {
    int minimum, maximum, page, requested;
    int position, maxPosition;
    bool scrollable;
};

TEST(ScrollBar, PositionStaysInsideTheRange)
{
    TestWindow w;
    const std::vector<RangeCase> cases = {
        {0, 100, 20, 50, 50, 80, true}, {0, 100, 20, 95, 80, 80, true}, {0, 100, 20, -5, 0, 80, true},
        {10, 30, 5, 0, 10, 25, true},   {0, 50, 50, 10, 0, 0, false},  // everything visible
        {0, 40, 60, 10, 0, 0, false},
    };
    for (const RangeCase& c : cases) {
        ui::ScrollBar bar;
        ASSERT_TRUE(bar.createScrollBar(w.skin.get(), nullptr, 20, 40, 10, 100, true));
        bar.setRange(c.minimum, c.maximum);
        bar.setPage(c.page);
        bar.setPosition(c.requested);
        EXPECT_EQ(bar.position(), c.position) << c.minimum << ".." << c.maximum << " page " << c.page;
        EXPECT_EQ(bar.maxPosition(), c.maxPosition);
        EXPECT_EQ(bar.scrollable(), c.scrollable);
        EXPECT_EQ(bar.thumbRect().empty(), !c.scrollable);
    }
}

TEST(ScrollBar, ShrinkingTheRangePullsThePositionBack)
{
    TestWindow w;
    ui::ScrollBar bar;
    ASSERT_TRUE(bar.createScrollBar(w.skin.get(), nullptr, 20, 40, 10, 100, true));
    bar.setRange(0, 200);
    bar.setPage(50);
    bar.setPosition(150);
    bar.setRange(0, 120);
    EXPECT_EQ(bar.position(), 70);
}

class ScrollBarInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bar.createScrollBar(w.skin.get(), nullptr, 20, 40, 10, 110, true));
        bar.setRange(0, 1000);
        bar.setPage(100);
        bar.setStep(10);
        bar.setOnChange([this](int position) { changes.push_back(position); });
    }

    TestWindow w;
    ui::ScrollBar bar;
    std::vector<int> changes;
};

TEST_F(ScrollBarInput, ArrowPressStepsAndRepeatsUntilReleased)
{
    // Second arrow (bottom): one step at once.
    w.move(25, 145);
    w.press(25, 145);
    EXPECT_EQ(bar.pressedPart(), ui::ScrollBar::PART_SECOND_ARROW);
    EXPECT_EQ(bar.position(), 10);
    ASSERT_EQ(changes.size(), 1u);
    // Held: the timer keeps stepping.
    EXPECT_TRUE(ui::runLoopUntil([&] { return bar.position() >= 40; }, 3000));
    w.release(25, 145);
    const int released = bar.position();
    ui::runLoopUntil([] { return false; }, 200);
    EXPECT_EQ(bar.position(), released);
    EXPECT_EQ(bar.pressedPart(), ui::ScrollBar::PART_NONE);
    // The first arrow goes back; at the limit the repeat ends by itself.
    bar.setPosition(20);
    w.press(25, 42);
    EXPECT_EQ(bar.position(), 10);
    EXPECT_TRUE(ui::runLoopUntil([&] { return bar.position() == 0; }, 3000));
    w.release(25, 42);
    EXPECT_EQ(bar.position(), 0);
}

TEST_F(ScrollBarInput, TrackPressStepsTowardThePoint)
{
    // Track runs from y 10 to 100 of the bar; the thumb (9 px at position 0)
    // sits at its top. A press low on the track moves the thumb down to it.
    bar.setStep(100);
    w.press(25, 40 + 90);
    EXPECT_EQ(bar.position(), 100);
    EXPECT_TRUE(ui::runLoopUntil(
        [&] {
            const ui::RectF t = bar.thumbRect();
            return t.y + t.h > 90;
        },
        5000));
    ui::runLoopUntil([] { return false; }, 150);
    const ui::RectF thumb = bar.thumbRect();
    EXPECT_LE(thumb.y, 90.0f);
    EXPECT_LT(bar.position(), bar.maxPosition());
    w.release(25, 130);
}

TEST_F(ScrollBarInput, DraggingTheThumbFollowsThePointer)
{
    const ui::RectF thumb = bar.thumbRect();
    const int grabY = static_cast<int>(40 + thumb.y + thumb.h / 2);
    w.move(25, grabY);
    w.press(25, grabY);
    EXPECT_EQ(bar.pressedPart(), ui::ScrollBar::PART_THUMB);
    EXPECT_EQ(bar.position(), 0);
    // Half of the free track length: half of the range.
    const float free = bar.trackRect().h - thumb.h;
    w.move(25, grabY + static_cast<int>(free / 2));
    EXPECT_NEAR(bar.position(), 450, 15);
    w.move(25, grabY + 500);  // far past the end
    EXPECT_EQ(bar.position(), 900);
    w.release(25, grabY + 500);
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), 900);
}

TEST_F(ScrollBarInput, WheelAndScrollByReportChanges)
{
    bar.scrollBy(25);
    EXPECT_EQ(bar.position(), 25);
    bar.onEvent(ui::WM_MOUSEWHEEL_, static_cast<std::intptr_t>(static_cast<std::uint32_t>(-120) << 16), 0);
    EXPECT_EQ(bar.position(), 55);  // one notch down: three steps
    bar.onEvent(ui::WM_MOUSEWHEEL_, static_cast<std::intptr_t>(240 << 16), 0);
    EXPECT_EQ(bar.position(), 0);
    EXPECT_EQ(changes, (std::vector<int>{25, 55, 0}));
    // Setting the position from the owner does not report.
    bar.setPosition(300);
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(ScrollBarInput, NothingToScrollIgnoresPresses)
{
    bar.setRange(0, 50);
    w.press(25, 145);
    EXPECT_EQ(bar.position(), 0);
    EXPECT_TRUE(changes.empty());
    w.release(25, 145);
}

TEST(ScrollBar, PaintsTrackThumbAndArrows)
{
    TestWindow w;
    ui::ScrollBar bar;
    ASSERT_TRUE(bar.createScrollBar(w.skin.get(), nullptr, 20, 40, 10, 110, true));
    bar.setRange(0, 200);
    bar.setPage(100);
    const ui::Bitmap& picture = bar.backBuffer();
    const ui::RectF thumb = bar.thumbRect();
    const ui::RectF track = bar.trackRect();
    // Thumb middle: black at alpha 110 over the track's black at alpha 40;
    // the track below the thumb alone.
    const ui::Argb inThumb = picture.pixel(5, static_cast<int>(thumb.y + thumb.h / 2));
    EXPECT_NEAR(ui::alphaOf(inThumb), 255 - 215 * 145 / 255, 3);
    EXPECT_EQ(inThumb & 0xFFFFFF, 0u);
    const ui::Argb inTrack = picture.pixel(5, static_cast<int>(track.y + track.h - 10));
    EXPECT_NEAR(ui::alphaOf(inTrack), 40, 3);
    // The arrows' triangles are black at alpha 100 while not hovered.
    int arrowAlpha = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            arrowAlpha = std::max(arrowAlpha, ui::alphaOf(picture.pixel(x, y)));
    EXPECT_NEAR(arrowAlpha, 100, 3);
    // Horizontal bars lay out along x.
    ui::ScrollBar across;
    ASSERT_TRUE(across.createScrollBar(w.skin.get(), nullptr, 40, 200, 120, 10, false));
    EXPECT_FLOAT_EQ(across.firstArrowRect().w, 10);
    EXPECT_FLOAT_EQ(across.trackRect().x, 10);
    EXPECT_FLOAT_EQ(across.trackRect().w, 100);
}

}  // namespace
