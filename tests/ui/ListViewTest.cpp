// The list view on the headless backend: columns and rows, layout, what is
// drawn where, scrolling, the mouse, and rows filled from a worker thread
// the way the collection job fills the result list.

#include "ui/ListView.h"
#include "ui/ScrollBar.h"

#include "UiTestSupport.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::literals::operator""_gbk;
using ui_testing::TestWindow;

// Dark, fairly opaque pixels: text (and nothing else the list draws).
bool ink(ui::Argb p)
{
    return ui::alphaOf(p) > 120 && ui::luminance(p) < 110;
}

// Leftmost x with ink inside `area` of `picture`, or -1.
int firstInkX(const ui::Bitmap& picture, const ui::RectI& area)
{
    for (int x = area.x; x < area.x + area.w; ++x)
        for (int y = area.y; y < area.y + area.h; ++y)
            if (ink(picture.pixel(x, y)))
                return x;
    return -1;
}

bool anyInk(const ui::Bitmap& picture, const ui::RectI& area)
{
    return firstInkX(picture, area) >= 0;
}

// Runs the loop until the list's paced repaint has happened (bounded only
// so that a broken case cannot hang).
void settle(const ui::ListView& list)
{
    ui::processPending();
    ui::runLoopUntil([&] { return !list.updatePending(); }, 20000);
}

class ListViewTest : public ::testing::Test {
protected:
    // The result list of the main window: 430 x 321, four columns.
    void makeResultList(ui::ListViewOptions options = {})
    {
        ASSERT_TRUE(list.createListView(w.skin.get(), 12, 40, 430, 321, options));
        list.insertColumn(0, "ID", 45, 1);
        list.insertColumn(0, "标题"_gbk, 150, 0);
        list.insertColumn(0, "网址"_gbk, 150, 0);
        list.insertColumn(0, "关键词"_gbk, 71, 1);
    }
    void fill(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            const int row = list.addRow();
            list.setCell(row, 1, std::to_string(row));
            list.setCell(row, 2, "结果标题 "_gbk + std::to_string(row));
            list.setCell(row, 3, "https://example.com/" + std::to_string(row));
            list.setCell(row, 4, "手机"_gbk);
        }
    }
    // Local (control) rectangle of a row's band; the row must be in view.
    ui::RectI band(int row)
    {
        const ui::RectF body = list.bodyRect();
        const int top = static_cast<int>(body.y - list.y()) + (row - 1) * list.rowHeight() - list.scrollY();
        return ui::RectI{static_cast<int>(body.x - list.x()), top, static_cast<int>(body.w), list.rowHeight()};
    }
    ui::Bitmap picture()
    {
        list.repaint();
        return list.backBuffer().copy();
    }

    TestWindow w{480, 420};
    ui::ListView list;
};

TEST_F(ListViewTest, FirstColumnIsAlwaysLeftAligned)
{
    ASSERT_TRUE(list.createListView(w.skin.get(), 12, 40, 430, 200));
    EXPECT_EQ(list.insertColumn(0, "ID", 150, 1), 1);
    EXPECT_EQ(list.insertColumn(0, "ID", 150, 1), 2);
    EXPECT_EQ(list.columnAlignment(1), 0);
    EXPECT_EQ(list.columnAlignment(2), 1);

    // The first header text starts at the left of its column, the second
    // one (centred) well inside its column.
    const ui::Bitmap p = picture();
    const int header = list.headerHeight();
    const int first = firstInkX(p, {2, 2, 150, header});
    const int second = firstInkX(p, {152, 2, 150, header});
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_LT(first, 2 + 12);
    EXPECT_GT(second, 152 + 50);
}

TEST_F(ListViewTest, HeaderStripShowsOnlyItsHeader)
{
    // The keyword caption: 130 x 25, an empty 0-wide column and a 126-wide one.
    ASSERT_TRUE(list.createListView(w.skin.get(), 20, 40, 130, 25));
    list.insertColumn(1, "", 0, 1);
    list.insertColumn(2, "设置关键词(一行一个)"_gbk, 126, 0);
    settle(list);
    EXPECT_FALSE(list.verticalBar()->visible());
    EXPECT_FALSE(list.horizontalBar()->visible());
    EXPECT_LE(list.bodyRect().h, 0);
    EXPECT_FLOAT_EQ(list.totalWidth(), 126);
    const ui::Bitmap p = picture();
    EXPECT_TRUE(anyInk(p, {2, 2, 126, 21}));
    EXPECT_EQ(list.columnWidth(1), 0);
}

TEST_F(ListViewTest, InvalidRowsAndColumnsChangeNothing)
{
    makeResultList();
    fill(3);
    struct Case {
        int row, column;
    };
    for (const Case c : {Case{0, 1}, Case{-1, 1}, Case{4, 1}, Case{1, 0}, Case{1, 5}, Case{0, 0}}) {
        EXPECT_EQ(list.getCell(c.row, c.column), "") << c.row << "," << c.column;
        EXPECT_FALSE(list.setCell(c.row, c.column, "x")) << c.row << "," << c.column;
    }
    EXPECT_FALSE(list.ensureVisible(0));
    EXPECT_FALSE(list.ensureVisible(4));
    list.setSelectedRow(2);
    list.setSelectedRow(9);
    EXPECT_EQ(list.selectedRow(), 0);
    EXPECT_EQ(list.rowState(2) & ui::ROW_SELECTED, 0);
    EXPECT_EQ(list.getCell(2, 2), "结果标题 2"_gbk);
}

TEST_F(ListViewTest, CellsHoldTheirTextAndNewColumnsStartEmpty)
{
    makeResultList();
    const int row = list.addRow(std::nullopt, "第一"_gbk);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(list.getCell(1, 1), "第一"_gbk);
    EXPECT_EQ(list.getCell(1, 2), "");
    list.setCell(1, 4, "关键词"_gbk);
    EXPECT_EQ(list.insertColumn(2, "新列"_gbk, 60), 2);
    EXPECT_EQ(list.getCell(1, 1), "第一"_gbk);
    EXPECT_EQ(list.getCell(1, 2), "");
    EXPECT_EQ(list.getCell(1, 5), "关键词"_gbk);
    // A row put before row 1 moves the selection down with its row.
    list.setSelectedRow(1);
    EXPECT_EQ(list.addRow(1, "前"_gbk), 1);
    EXPECT_EQ(list.getCell(2, 1), "第一"_gbk);
    EXPECT_EQ(list.selectedRow(), 2);
}

TEST_F(ListViewTest, ClearRowsResetsCountSelectionAndScroll)
{
    makeResultList();
    fill(100);
    list.setSelectedRow(50);
    ASSERT_TRUE(list.ensureVisible(100));
    ASSERT_GT(list.scrollY(), 0);
    list.clearRows();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.selectedRow(), 0);
    EXPECT_EQ(list.scrollY(), 0);
    EXPECT_EQ(list.firstVisible(), 0);
    settle(list);
    EXPECT_FALSE(list.verticalBar()->visible());
    EXPECT_EQ(list.addRow(), 1);
}

TEST_F(ListViewTest, EnsureVisibleScrollsOnlyForRowsOutOfView)
{
    makeResultList();
    fill(100);
    const int rh = list.rowHeight();
    const int bodyH = static_cast<int>(list.bodyRect().h);
    const int rowsInView = bodyH / rh;
    ASSERT_GT(rowsInView, 3);

    EXPECT_TRUE(list.ensureVisible(2));  // in view: no scrolling
    EXPECT_EQ(list.scrollY(), 0);
    EXPECT_TRUE(list.ensureVisible(60));  // below: it becomes the bottom row
    EXPECT_EQ(list.scrollY(), 60 * rh - bodyH);
    EXPECT_EQ(list.lastVisible(), 60);
    const int before = list.scrollY();
    EXPECT_TRUE(list.ensureVisible(58));  // in view
    EXPECT_EQ(list.scrollY(), before);
    EXPECT_TRUE(list.ensureVisible(3));  // above: as far up as the range allows
    EXPECT_EQ(list.scrollY(), 0);
    EXPECT_TRUE(list.ensureVisible(100));
    EXPECT_EQ(list.scrollY(), 100 * rh - bodyH);
    settle(list);
    EXPECT_EQ(list.verticalBar()->position(), list.scrollY());
}

TEST_F(ListViewTest, CellChangeRedrawsOnlyItsRowBand)
{
    makeResultList();
    fill(30);
    const ui::Bitmap before = picture();
    const std::uint64_t painted = list.rowsPainted();

    ASSERT_TRUE(list.setCell(5, 2, "改过的标题"_gbk));
    const ui::Bitmap after = picture();
    EXPECT_EQ(list.rowsPainted(), painted + 1);

    const ui::RectI b = band(5);
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            ++changed;
            ASSERT_TRUE(y >= b.y && y < b.y + b.h) << "pixel " << x << "," << y << " outside the band of row 5";
        }
    }
    EXPECT_GT(changed, 20);
    // A row out of view costs nothing to change.
    ASSERT_TRUE(list.setCell(30, 2, "看不见"_gbk));
    picture();
    EXPECT_EQ(list.rowsPainted(), painted + 1);
}

TEST_F(ListViewTest, ScrollingShiftsThePictureItAlreadyHas)
{
    makeResultList();
    fill(200);
    const ui::Bitmap before = picture();
    const std::uint64_t painted = list.rowsPainted();
    // One notch of the wheel down (the list has the focus, which gets the wheel).
    w.skin->setFocus(&list);
    w.send(ui::WM_MOUSEWHEEL_, static_cast<std::intptr_t>(static_cast<std::uint32_t>(-ui::kWheelDelta) << 16), 0);
    const int dy = ui::ListView::kWheelRows * list.rowHeight();
    EXPECT_EQ(list.scrollY(), dy);
    const ui::Bitmap shifted = picture();
    // Only the uncovered rows were drawn.
    EXPECT_LE(list.rowsPainted() - painted, static_cast<std::uint64_t>(ui::ListView::kWheelRows + 1));

    const ui::RectF body = list.bodyRect();
    const int bx = static_cast<int>(body.x - list.x()), by = static_cast<int>(body.y - list.y());
    const int bw = static_cast<int>(body.w), bh = static_cast<int>(body.h);
    // What stayed in view moved up by the scrolled distance.
    for (int y = by; y < by + bh - dy; ++y)
        for (int x = bx; x < bx + bw; ++x)
            ASSERT_EQ(shifted.pixel(x, y), before.pixel(x, y + dy)) << x << "," << y;

    // And the whole body equals the same rows drawn from scratch (a resize
    // throws the cached pictures away).
    const std::uint64_t beforeFull = list.rowsPainted();
    list.move(std::nullopt, std::nullopt, std::nullopt, 322.0f);
    list.move(std::nullopt, std::nullopt, std::nullopt, 321.0f);
    const ui::Bitmap full = picture();
    ASSERT_EQ(list.scrollY(), dy);
    EXPECT_GE(list.rowsPainted() - beforeFull, static_cast<std::uint64_t>(bh / list.rowHeight()));
    for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x)
            ASSERT_EQ(shifted.pixel(x, y), full.pixel(x, y)) << x << "," << y;
}

TEST_F(ListViewTest, ACellDrawsInItsOwnColourUntilItIsReset)
{
    makeResultList();
    fill(3);
    auto reddish = [](ui::Argb p) {
        return ui::alphaOf(p) > 120 && ui::redOf(p) > 150 && ui::greenOf(p) < 90 && ui::blueOf(p) < 90;
    };
    auto count = [&](const ui::Bitmap& p, const ui::RectI& area, auto&& test) {
        int n = 0;
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x)
                n += test(p.pixel(x, y)) ? 1 : 0;
        return n;
    };
    const ui::RectI b2 = band(2);
    const ui::RectI titleCell{b2.x + 45, b2.y, 150, b2.h}, urlCell{b2.x + 195, b2.y, 150, b2.h};
    EXPECT_TRUE(list.setCellColour(2, 2, ui::argb(0x0000E0, 255)));
    EXPECT_FALSE(list.setCellColour(9, 2, ui::argb(0x0000E0, 255)));
    EXPECT_FALSE(list.setCellColour(2, 5, ui::argb(0x0000E0, 255)));
    ui::Bitmap p = picture();
    EXPECT_GT(count(p, titleCell, reddish), 10);
    EXPECT_EQ(count(p, urlCell, reddish), 0);
    EXPECT_EQ(count(p, ui::RectI{titleCell.x, band(3).y, 150, b2.h}, reddish), 0);
    // A column inserted before it moves the colour with its cell.
    ASSERT_EQ(list.insertColumn(1, "X", 20, 0), 1);
    p = picture();
    EXPECT_GT(count(p, ui::RectI{titleCell.x + 20, b2.y, 150, b2.h}, reddish), 10);
    EXPECT_TRUE(list.setCellColour(2, 3, ui::kUnsetArgb));
    p = picture();
    EXPECT_EQ(count(p, ui::RectI{b2.x, b2.y, b2.w, b2.h}, reddish), 0);
    EXPECT_TRUE(anyInk(p, ui::RectI{titleCell.x + 20, b2.y, 150, b2.h}));
}

TEST_F(ListViewTest, HoverAndSelectionFillTheirRows)
{
    ui::ListViewOptions options;
    options.selectionColour = ui::argb(0xFF8800, 50);
    options.hoverColour = ui::argb(0x0000FF, 120);
    makeResultList(options);
    fill(10);
    const ui::RectI b2 = band(2), b4 = band(4);
    const int px = static_cast<int>(list.x()) + b2.x + 300 + 40;  // the keyword column, right of its text
    w.move(px, static_cast<int>(list.y()) + b2.y + b2.h / 2);
    EXPECT_EQ(list.hoverRow(), 2);
    w.click(px, static_cast<int>(list.y()) + b4.y + b4.h / 2);
    EXPECT_EQ(list.selectedRow(), 4);
    EXPECT_EQ(list.hoverRow(), 4);
    w.move(px, static_cast<int>(list.y()) + b2.y + b2.h / 2);
    const ui::Bitmap p = picture();
    const int sx = b2.x + 185;  // in the title column, right of its text
    EXPECT_TRUE(ui_testing::sameColour(p.pixel(sx, b2.y + b2.h / 2), ui::argb(0x0000FF, 120), 4));
    EXPECT_TRUE(ui_testing::sameColour(p.pixel(sx, b4.y + b4.h / 2), ui::argb(0xFF8800, 50), 8));
    EXPECT_EQ(p.pixel(sx, band(6).y + band(6).h / 2), 0u);  // plain rows stay clear
    // Leaving the list clears the hover.
    w.move(5, 5);
    EXPECT_EQ(list.hoverRow(), 0);
}

TEST_F(ListViewTest, FocusedListFramesItsSelectedRow)
{
    makeResultList();
    fill(10);
    list.setSelectedRow(3);
    auto framed = [&] {
        const ui::Bitmap p = picture();
        const ui::RectI b = band(3);
        int dark = 0;
        for (int x = b.x; x < b.x + b.w; ++x)  // the band's top line, where no text is
            dark += ui::alphaOf(p.pixel(x, b.y)) > 60 && ui::luminance(p.pixel(x, b.y)) < 100;
        return dark;
    };
    EXPECT_EQ(framed(), 0);
    w.skin->setFocus(&list);
    EXPECT_GT(framed(), 40);
    list.setSelectedRow(0);
    EXPECT_EQ(framed(), 0);
}

TEST_F(ListViewTest, DoubleClickSelectsTheRowBeforeItsRoutineRuns)
{
    makeResultList();
    fill(10);
    std::vector<int> seen;
    list.setEventHandler(ui::EV_DOUBLE_CLICK, [&](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        seen.push_back(list.selectedRow());
        return 0;
    });
    const ui::RectI b3 = band(3), b6 = band(6);
    const int x = static_cast<int>(list.x()) + 200;
    const int y3 = static_cast<int>(list.y()) + b3.y + 5, y6 = static_cast<int>(list.y()) + b6.y + 5;
    w.click(x, y3);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(list.selectedRow(), 3);
    // A double-click on another row: the first press selects it already,
    // the second (marked) press runs the routine.
    w.move(x, y6);
    w.press(x, y6);
    w.release(x, y6);
    w.press(x, y6, true);
    w.release(x, y6);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 6);
    EXPECT_EQ(list.getCell(list.selectedRow(), 3), "https://example.com/6");
}

TEST_F(ListViewTest, CheckBoxPressTogglesInsteadOfSelecting)
{
    ui::ListViewOptions options;
    options.checkBoxes = true;
    makeResultList(options);
    fill(5);
    const ui::RectI b = band(2);
    const int y = static_cast<int>(list.y()) + b.y + b.h / 2;
    const int boxX = static_cast<int>(list.x()) + b.x + 8;
    w.click(boxX, y);
    EXPECT_TRUE(list.checked(2));
    EXPECT_EQ(list.selectedRow(), 0);
    w.click(boxX, y);
    EXPECT_FALSE(list.checked(2));
    w.click(boxX + 100, y);
    EXPECT_EQ(list.selectedRow(), 2);
}

TEST_F(ListViewTest, ScrollBarsAppearOnlyWhenNeeded)
{
    makeResultList();
    fill(5);
    settle(list);
    EXPECT_FALSE(list.verticalBar()->visible());
    EXPECT_FALSE(list.horizontalBar()->visible());
    EXPECT_FLOAT_EQ(list.totalWidth(), list.bodyRect().w);
    fill(30);
    settle(list);
    EXPECT_TRUE(list.verticalBar()->visible());
    EXPECT_FALSE(list.horizontalBar()->visible());
    EXPECT_EQ(list.verticalBar()->maximum(), list.rowCount() * list.rowHeight());
    EXPECT_EQ(list.verticalBar()->page(), static_cast<int>(list.bodyRect().h));
    // Columns wider than the body: the horizontal bar, and 12 pixels more.
    list.insertColumn(0, "宽"_gbk, 200);
    settle(list);
    EXPECT_TRUE(list.horizontalBar()->visible());
    EXPECT_FLOAT_EQ(list.totalWidth(), 45 + 150 + 150 + 71 + 200 + 12);
    // The bar moves the rows.
    list.verticalBar()->scrollBy(list.rowHeight() * 2);
    EXPECT_EQ(list.scrollY(), list.rowHeight() * 2);
    EXPECT_EQ(list.firstVisible(), 3);
}

TEST_F(ListViewTest, OnlyRowsInViewAreDrawn)
{
    makeResultList();
    fill(2000);
    list.ensureVisible(1500);
    const std::uint64_t before = list.rowsPainted();
    list.clearRows();
    fill(2000);
    picture();
    const int inView = static_cast<int>(list.bodyRect().h) / list.rowHeight() + 2;
    EXPECT_LE(list.rowsPainted() - before, static_cast<std::uint64_t>(inView * 2));
}

TEST_F(ListViewTest, WorkerThreadFillsTheListLikeTheCollector)
{
    makeResultList();
    constexpr int kRows = 400;
    std::atomic<bool> done{false};
    std::atomic<int> wrongScroll{0};
    std::thread worker([&] {
        for (int i = 0; i < kRows; ++i) {
            const int row = list.addRow();
            list.setCell(row, 1, std::to_string(list.rowCount()));
            list.setCell(row, 2, "标题"_gbk + std::to_string(row));
            list.setCell(row, 3, "https://example.com/" + std::to_string(row));
            list.setCell(row, 4, "关键词"_gbk);
            list.ensureVisible(list.rowCount());
            // The scroll has happened on the window thread before the call returned.
            if (list.lastVisible() != row)
                ++wrongScroll;
        }
        done = true;
    });
    ASSERT_TRUE(ui::runLoopUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_EQ(wrongScroll.load(), 0);
    EXPECT_EQ(list.rowCount(), kRows);
    EXPECT_EQ(list.getCell(kRows, 1), std::to_string(kRows));
    EXPECT_EQ(list.getCell(kRows, 2), "标题"_gbk + std::to_string(kRows));
    EXPECT_EQ(list.scrollY(), kRows * list.rowHeight() - static_cast<int>(list.bodyRect().h));
    settle(list);
    // The picture shows the last rows: the bottom band has text.
    const ui::Bitmap& p = list.backBuffer();
    EXPECT_TRUE(anyInk(p, band(kRows)));
    EXPECT_EQ(list.verticalBar()->position(), list.scrollY());
}

}  // namespace
