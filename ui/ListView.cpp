/*
 * Keeps a table of columns and rows that several threads may change, and paints it with its scroll
 * bars, hover, selection and check boxes. Public methods edit the data under m_mutex, mark what
 * must be redrawn and call notifyWindow after unlocking; that reaches requestPaint directly on the
 * window thread, or through one posted kListChanged from elsewhere. Methods ending in Locked
 * expect the caller to hold m_mutex. paint() composes cached frame, header and body bitmaps,
 * redrawing only what the dirty flags, m_dirtyRows and the scroll distance call for. Row and
 * column numbers are 1-based, with 0 for none; the vectors behind them are 0-based.
 */
#include "ui/ListView.h"

#include "ui/ScrollBar.h"
#include "ui/SkinWindow.h"
#include "ui/TextEffects.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {

// The request another thread posts to the list's own event routine: follow
// the data (scroll bars, repaint of what changed).
constexpr int kListChanged = 0x4C56;  // 'LV'

constexpr int kCheckBoxSize = 17;
// One pixel to the left of the box plus its 17 pixels. With the padding of 4, text in a first
// column with check boxes starts 22 pixels in.
constexpr float kCheckBoxReserve = 18;
constexpr float kCellPadding = 4;
constexpr Argb kGridColour = argb(0x000000, 51);

// The lower bound wins when the bounds cross, because max is applied last: clampInt(5, 0, -3)
// gives 0.
int clampInt(int v, int lo, int hi)
{
    return std::max(lo, std::min(v, hi));
}

// Values other than 1 and 2 fall back to Near.
Align alignOf(int alignment)
{
    return alignment == 1 ? Align::Center : alignment == 2 ? Align::Far : Align::Near;
}

}  // namespace

ListView::~ListView()
{
    // Children (the scroll bars) and the control itself leave the window
    // while the whole object still exists.
    destroy();
}

// Prepares options, font and layout before Control::create, so that the first event or paint
// already finds valid row heights and a body rectangle. Returns false without touching anything
// when the list is already live or has no owner.
bool ListView::createListView(SkinWindow* owner, float x, float y, float w, float h, const ListViewOptions& options)
{
    if (live() || !owner)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_options = options;
        // A non-zero viewStyle is a plain list: it overrides the caller's choices and drops the
        // header, the vertical grid lines and the check boxes.
        if (m_options.viewStyle != 0)
            m_options.hideHeader = true;
        // Negative means "choose by view style"; 0 is a real choice and leaves the grid off.
        if (m_options.gridLines < 0)
            m_options.gridLines = m_options.viewStyle == 0 ? (GRID_HORIZONTAL | GRID_VERTICAL) : 0;
        if (m_options.viewStyle != 0)
            m_options.gridLines &= ~GRID_VERTICAL;
        if (m_options.headerTextColour == 0)
            m_options.headerTextColour = argb(0x000000, 210);
        if (m_options.viewStyle != 0)
            m_options.checkBoxes = false;
        m_font = resolveFont(options.font);
        // Row and header heights follow the measured height of a sample text.
        m_textHeight = static_cast<int>(std::ceil(measureText("中Ag", m_font).h));
        // A measured height of 15.3 is rounded up to 16 and gives rows of 22 and a header of 25.
        // The added 6 also keeps the row height above zero, which the divisions by m_rowHeight
        // depend on.
        m_rowHeight = m_textHeight + 3 + 3;
        m_headerHeight = m_textHeight + 3 + 6;
        m_size = {w, h};
        relayoutLocked();
    }
    if (!Control::create(owner, RectF{x, y, w, h}, KIND_LIST_VIEW, options.visible, options.focusable))
        return false;

    // The bars are created on the window thread and start hidden. updateScrollBars shows, sizes
    // and positions them once the layout says they are needed, and returns early as long as they
    // do not exist.
    sendToWindowThread([this, owner] {
        const float t = ScrollBar::kThickness;
        m_vbar = std::make_unique<ScrollBar>();
        m_hbar = std::make_unique<ScrollBar>();
        m_vbar->createScrollBar(owner, this, this->x(), this->y(), t, t * 3, true);
        m_hbar->createScrollBar(owner, this, this->x(), this->y(), t * 3, t, false);
        m_vbar->setVisible(false);
        m_hbar->setVisible(false);
        // User scrolling comes back through onScrollBar, which takes m_mutex itself.
        m_vbar->setOnChange([this](int position) { onScrollBar(true, position); });
        m_hbar->setOnChange([this](int position) { onScrollBar(false, position); });
        requestPaint();
    });
    return true;
}

// ---------------------------------------------------------------------------
// Columns

int ListView::insertColumn(int position, const std::string& text, float width, int alignment, int imageIndex)
{
    int number;
    {
        std::lock_guard lock(m_mutex);
        const int count = static_cast<int>(m_columns.size());
        // Positions are 1-based and mean "insert before"; anything outside 1..count appends. With
        // 3 columns, position 2 gives index 1 and returns 2, while 0 or 4 gives index 3 and
        // returns 4.
        const int index = (position <= 0 || position > count) ? count : position - 1;
        Column column;
        // Both encodings are kept: columnText hands back the GBK text, the header is drawn from
        // the UTF-8 one.
        column.gbk = text;
        column.utf8 = support::gbkToUtf8(text);
        column.width = std::max(0.0f, width);
        column.alignment = clampInt(alignment, 0, 2);
        column.imageIndex = imageIndex;
        m_columns.insert(m_columns.begin() + index, std::move(column));
        // Every row keeps one cell per column: an empty one at the new place.
        const std::size_t cells = m_columns.size();
        // The arrays have a fixed length, so each row gets new ones. Images and colours are
        // allocated only for rows that already had them; their new slot holds -1 or kUnsetArgb.
        for (Row& row : m_rows) {
            auto moved = std::make_unique<std::string[]>(cells);
            std::unique_ptr<int[]> images;
            if (row.images) {
                images = std::make_unique<int[]>(cells);
                std::fill(images.get(), images.get() + cells, -1);
            }
            std::unique_ptr<Argb[]> colours;
            if (row.colours) {
                colours = std::make_unique<Argb[]>(cells);
                std::fill(colours.get(), colours.get() + cells, kUnsetArgb);
            }
            // i walks the new cells and j the old ones; skipping the new place in i alone shifts
            // the rest. Cells a, b, c with index 1 become a, empty, b, c.
            for (std::size_t i = 0, j = 0; i < cells; ++i) {
                if (static_cast<int>(i) == index)
                    continue;
                // A row added before there were any columns has cellCount 0, so nothing is moved
                // and its new cells stay empty.
                if (j < row.cellCount) {
                    moved[i] = std::move(row.cells[j]);
                    if (images)
                        images[i] = row.images[j];
                    if (colours)
                        colours[i] = row.colours[j];
                }
                ++j;
            }
            row.cells = std::move(moved);
            row.images = std::move(images);
            row.colours = std::move(colours);
            row.cellCount = static_cast<std::uint16_t>(cells);
        }
        number = index + 1;
        m_headerDirty = true;
        m_bodyDirty = true;
        relayoutLocked();
    }
    // Called after the lock is released, because the paint path it may lead to takes m_mutex
    // again.
    notifyWindow();
    return number;
}

int ListView::columnCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_columns.size());
}

std::string ListView::columnText(int column) const
{
    std::lock_guard lock(m_mutex);
    if (column < 1 || column > static_cast<int>(m_columns.size()))
        return {};
    return m_columns[column - 1].gbk;
}

float ListView::columnWidth(int column) const
{
    std::lock_guard lock(m_mutex);
    if (column < 1 || column > static_cast<int>(m_columns.size()))
        return 0;
    return m_columns[column - 1].width;
}

int ListView::columnAlignment(int column) const
{
    std::lock_guard lock(m_mutex);
    if (column < 1 || column > static_cast<int>(m_columns.size()))
        return 0;
    // The first column reports 0 whatever was stored, in line with the painting code, which draws
    // it with Align::Near.
    return column == 1 ? 0 : m_columns[column - 1].alignment;
}

// ---------------------------------------------------------------------------
// Rows

int ListView::addRow(std::optional<int> position, const std::string& firstCell, int imageIndex,
                     std::array<std::intptr_t, 3> values)
{
    int number;
    {
        std::lock_guard lock(m_mutex);
        const int count = static_cast<int>(m_rows.size());
        // Same rule as for columns: no position, or one outside 1..count, appends. With 5 rows,
        // position 3 gives index 2 and returns 3.
        const int index = (!position || *position <= 0 || *position > count) ? count : *position - 1;
        Row row;
        const std::size_t cells = m_columns.size();
        row.cellCount = static_cast<std::uint16_t>(cells);
        // With no columns the row holds no cells, so firstCell and imageIndex are not kept; the
        // values are.
        if (cells > 0) {
            row.cells = std::make_unique<std::string[]>(cells);
            row.cells[0] = support::gbkToUtf8(firstCell);
            if (imageIndex >= 0) {
                row.images = std::make_unique<int[]>(cells);
                std::fill(row.images.get(), row.images.get() + cells, -1);
                row.images[0] = imageIndex;
            }
        }
        row.values = values;
        if (index == count) {
            m_rows.push_back(std::move(row));
        } else {
            // Hover and selection bits live in the Row and move with it, so only the stored row
            // numbers need correcting. For index 2, a selected row 3 becomes 4 and a selected row
            // 2 stays.
            m_rows.insert(m_rows.begin() + index, std::move(row));
            // Row numbers after the new row move down by one.
            if (m_selected > index)
                ++m_selected;
            if (m_hover > index)
                ++m_hover;
            if (m_focusRow > index)
                ++m_focusRow;
        }
        number = index + 1;
        // Runs before the view test because the new row may bring in a scroll bar and shrink
        // m_body. If it asks for a full redraw, marking the single row below does nothing.
        relayoutLocked();
        if (index != count)
            m_bodyDirty = true;  // the rows after it move down
        else if (rowInViewLocked(number))
            markRowDirtyLocked(number);
    }
    notifyWindow();
    return number;
}

bool ListView::setCell(int row, int column, const std::string& text)
{
    return storeCell(row, column, support::gbkToUtf8(text));
}

// Cells are stored as UTF-8, so this route needs no GBK conversion; the text only passes through
// validUtf8.
bool ListView::setCellUtf8(int row, int column, const std::string& text)
{
    return storeCell(row, column, support::validUtf8(text));
}

// A row gets its colour array with the first real colour; until then a null array stands for "all
// unset". Setting kUnsetArgb returns a cell to the row's text colour.
bool ListView::setCellColour(int row, int column, Argb colour)
{
    return changeCell(row, column, [colour](Row& r, int c) {
        if (!r.colours) {
            if (colour == kUnsetArgb)
                return;
            r.colours = std::make_unique<Argb[]>(r.cellCount);
            std::fill(r.colours.get(), r.colours.get() + r.cellCount, kUnsetArgb);
        }
        r.colours[c] = colour;
    });
}

// A cell that does not exist and a cell without a colour of its own both give kUnsetArgb.
Argb ListView::cellColour(int row, int column) const
{
    std::lock_guard lock(m_mutex);
    if (row < 1 || row > static_cast<int>(m_rows.size()) || column < 1)
        return kUnsetArgb;
    const Row& r = m_rows[row - 1];
    return r.colours && column <= r.cellCount ? r.colours[column - 1] : kUnsetArgb;
}

bool ListView::storeCell(int row, int column, std::string utf8)
{
    return changeCell(row, column, [&utf8](Row& r, int c) { r.cells[c] = std::move(utf8); });
}

// Runs `change` on an existing cell (its 0-based column) under the lock and
// redraws its row when it is in view; false for a cell that does not exist.
bool ListView::changeCell(int row, int column, const std::function<void(Row&, int)>& change)
{
    bool inView;
    {
        std::lock_guard lock(m_mutex);
        if (row < 1 || row > static_cast<int>(m_rows.size()) || column < 1 ||
            column > static_cast<int>(m_columns.size()))
            return false;
        Row& r = m_rows[row - 1];
        // The row's arrays hold cellCount entries, so this check is what keeps the index passed to
        // `change` inside them.
        if (column > r.cellCount)
            return false;
        change(r, column - 1);
        inView = rowInViewLocked(row);
        if (inView)
            markRowDirtyLocked(row);
    }
    if (inView)
        notifyWindow();
    return true;
}

// Goes through getCellUtf8, so a missing cell gives the same result as an empty one.
std::string ListView::getCell(int row, int column) const
{
    return support::utf8ToGbk(getCellUtf8(row, column));
}

std::string ListView::getCellUtf8(int row, int column) const
{
    std::lock_guard lock(m_mutex);
    if (row < 1 || row > static_cast<int>(m_rows.size()) || column < 1)
        return {};
    const Row& r = m_rows[row - 1];
    if (column > r.cellCount)
        return {};
    return r.cells[column - 1];
}

int ListView::rowCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

// Selection, hover and focus are row numbers and would point at rows that are gone, so they are
// reset with the data. Columns and their widths stay.
void ListView::clearRows()
{
    {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
        m_rows.shrink_to_fit();
        m_selected = 0;
        m_hover = 0;
        m_focusRow = 0;
        m_scrollX = 0;
        m_scrollY = 0;
        m_bodyDirty = true;
        m_headerDirty = true;
        relayoutLocked();
    }
    notifyWindow();
}

int ListView::selectedRow() const
{
    std::lock_guard lock(m_mutex);
    return m_selected;
}

// A row outside 1..count clears the selection.
void ListView::setSelectedRow(int row)
{
    {
        std::lock_guard lock(m_mutex);
        selectLocked(row);
    }
    notifyWindow();
}

int ListView::hoverRow() const
{
    std::lock_guard lock(m_mutex);
    return m_hover;
}

int ListView::rowState(int row) const
{
    std::lock_guard lock(m_mutex);
    if (row < 1 || row > static_cast<int>(m_rows.size()))
        return 0;
    return m_rows[row - 1].state;
}

// A row that does not exist has state 0 and so counts as not checked.
bool ListView::checked(int row) const
{
    return (rowState(row) & ROW_CHECKED) != 0;
}

void ListView::setChecked(int row, bool on)
{
    bool inView;
    {
        std::lock_guard lock(m_mutex);
        if (row < 1 || row > static_cast<int>(m_rows.size()))
            return;
        Row& r = m_rows[row - 1];
        const std::uint8_t state = on ? (r.state | ROW_CHECKED) : (r.state & ~ROW_CHECKED);
        // Nothing changed, so no row is marked and no repaint is requested.
        if (state == r.state)
            return;
        r.state = state;
        inView = rowInViewLocked(row);
        if (inView)
            markRowDirtyLocked(row);
    }
    if (inView)
        notifyWindow();
}

// Gives 0 for a missing row or for `which` outside 0..2, which a caller cannot tell from a stored
// 0.
std::intptr_t ListView::rowValue(int row, int which) const
{
    std::lock_guard lock(m_mutex);
    if (row < 1 || row > static_cast<int>(m_rows.size()) || which < 0 || which > 2)
        return 0;
    return m_rows[row - 1].values[which];
}

// Returns whether the row exists, not whether the list had to scroll.
bool ListView::ensureVisible(int row)
{
    {
        std::lock_guard lock(m_mutex);
        if (row < 1 || row > static_cast<int>(m_rows.size()))
            return false;
        if (rowFullyInViewLocked(row))
            return true;
        // Puts the row's lower edge at the bottom of the body. With rows of 22 and a body of 100,
        // row 20 gives 440 - 100 = 340. Row 1 gives -78, which the clamp turns into 0.
        setScrollYLocked(row * m_rowHeight - static_cast<int>(m_body.h));
    }
    notifyWindow();
    return true;
}

// ---------------------------------------------------------------------------
// Layout

int ListView::rowHeight() const
{
    std::lock_guard lock(m_mutex);
    return m_rowHeight;
}

int ListView::headerHeight() const
{
    std::lock_guard lock(m_mutex);
    return m_options.hideHeader ? 0 : m_headerHeight;
}

RectF ListView::bodyRect() const
{
    std::lock_guard lock(m_mutex);
    // m_body is relative to the control; adding x() and y() brings it into the coordinates that
    // rowAt expects.
    return m_body.translated(x(), y());
}

RectF ListView::headerRect() const
{
    std::lock_guard lock(m_mutex);
    if (m_options.hideHeader)
        return {};
    return RectF{m_content.x, m_content.y, m_content.w,
                 std::min<float>(static_cast<float>(m_headerHeight), m_content.h)}
        .translated(x(), y());
}

float ListView::totalWidth() const
{
    std::lock_guard lock(m_mutex);
    return m_totalWidth;
}

int ListView::scrollX() const
{
    std::lock_guard lock(m_mutex);
    return m_scrollX;
}

int ListView::scrollY() const
{
    std::lock_guard lock(m_mutex);
    return m_scrollY;
}

int ListView::firstVisible() const
{
    std::lock_guard lock(m_mutex);
    return firstVisibleLocked();
}

int ListView::lastVisible() const
{
    std::lock_guard lock(m_mutex);
    return lastVisibleLocked();
}

// Returns 0 when there are no rows or the body has no height. A row that is only partly visible
// counts.
int ListView::firstVisibleLocked() const
{
    if (m_rows.empty() || m_body.h <= 0)
        return 0;
    // With rows of 22 and m_scrollY 50, 50 / 22 is 2, so row 3 is first, its upper 6 pixels cut
    // off.
    const int first = m_scrollY / m_rowHeight + 1;
    return first <= static_cast<int>(m_rows.size()) ? first : 0;
}

int ListView::lastVisibleLocked() const
{
    const int first = firstVisibleLocked();
    if (first == 0)
        return 0;
    // The - 1 makes this the last pixel shown, not the one after it. Scrolled to 50 with a body of
    // 100, pixel 149 lies in row 7; without it, a row starting exactly at the lower edge would
    // count as visible.
    const int last = (m_scrollY + static_cast<int>(m_body.h) - 1) / m_rowHeight + 1;
    return std::min(last, static_cast<int>(m_rows.size()));
}

int ListView::rowAt(float px, float py) const
{
    std::lock_guard lock(m_mutex);
    return rowAtLocked(px - x(), py - y());
}

int ListView::rowAtLocked(float lx, float ly) const
{
    // This test also keeps the offset below from going negative, where integer division would
    // round towards zero and report row 1.
    if (!m_body.contains(lx, ly))
        return 0;
    const int offset = static_cast<int>(std::floor(ly - m_body.y)) + m_scrollY;
    const int row = offset / m_rowHeight + 1;
    return row <= static_cast<int>(m_rows.size()) ? row : 0;
}

// Derives body, scroll bar visibility and scroll limits from m_size, the columns and the row
// count. It must run after any of these change, since painting and hit testing read only the
// results. The 2-pixel margin leaves room for the frame.
void ListView::relayoutLocked()
{
    const float t = ScrollBar::kThickness;
    m_content = RectF{2, 2, std::max(0.0f, m_size.w - 4), std::max(0.0f, m_size.h - 4)};
    const float header = m_options.hideHeader ? 0.0f : std::min<float>(static_cast<float>(m_headerHeight), m_content.h);
    const float available = m_content.h - header;
    float columns = 0;
    for (const Column& c : m_columns)
        columns += c.width;
    // Computed as a double so that many rows cannot overflow an int.
    const double contentHeight = static_cast<double>(m_rows.size()) * m_rowHeight;

    // A bar needs room for its two arrows; whether one is needed can depend
    // on the other taking room, so decide twice.
    bool vbar = false, hbar = false;
    // For example, with a bar thickness of 16, content 200 wide, 100 high, columns totalling 195
    // and rows totalling 110: the first pass turns on only the vertical bar. The second sees 195 >
    // 184 and adds the horizontal one, leaving a body of 184 by 84.
    for (int pass = 0; pass < 2; ++pass) {
        const float bodyW = m_content.w - (vbar ? t : 0);
        const float bodyH = available - (hbar ? t : 0);
        vbar = contentHeight > bodyH && bodyH >= 2 * t && m_content.w > 2 * t;
        hbar = columns > bodyW && bodyW >= 2 * t && available > 2 * t;
    }
    const float bodyW = std::max(0.0f, m_content.w - (vbar ? t : 0));
    const float bodyH = std::max(0.0f, available - (hbar ? t : 0));
    const RectF body{m_content.x, m_content.y + header, bodyW, bodyH};
    // Columns wider than the body get 12 pixels of free space after the last one. Columns of 195
    // in a body of 184 make 207, so the list can scroll 23 pixels sideways. Narrower columns still
    // fill the whole body width.
    const float total = columns > bodyW ? columns + 12 : bodyW;

    // Adding a row that changes neither value leaves the cached body usable, so an appended row
    // can be drawn alone.
    if (!(body == m_body) || std::fabs(total - m_totalWidth) > 1e-3f) {
        m_bodyDirty = true;
        m_headerDirty = true;
    }
    m_body = body;
    m_totalWidth = total;
    m_vbarShown = vbar;
    m_hbarShown = hbar;
    // Done last, because both limits read the m_body and m_totalWidth just stored. A body that
    // grew, or a list that got shorter, pulls the offset back here.
    m_scrollY = clampInt(m_scrollY, 0, maxScrollYLocked());
    m_scrollX = clampInt(m_scrollX, 0, maxScrollXLocked());
}

int ListView::maxScrollYLocked() const
{
    // Multiplied in 64 bits and capped at 1 << 30 so that the result fits an int; updateScrollBars
    // caps its range at the same value.
    const long long extent = static_cast<long long>(m_rows.size()) * m_rowHeight - static_cast<long long>(m_body.h);
    return static_cast<int>(std::clamp<long long>(extent, 0, 1LL << 30));
}

int ListView::maxScrollXLocked() const
{
    return std::max(0, static_cast<int>(std::ceil(m_totalWidth - m_body.w)));
}

void ListView::setScrollYLocked(int y)
{
    m_scrollY = clampInt(y, 0, maxScrollYLocked());
}

bool ListView::rowInViewLocked(int row) const
{
    if (m_body.h <= 0)
        return false;
    const long long top = static_cast<long long>(row - 1) * m_rowHeight;
    // Partly visible rows count. Scrolled to 50 with a body of 100, row 3 covers 44 to 66 and is
    // in view, while row 2 ends at 44 and is not.
    return top < m_scrollY + static_cast<long long>(m_body.h) && top + m_rowHeight > m_scrollY;
}

bool ListView::rowFullyInViewLocked(int row) const
{
    const long long top = static_cast<long long>(row - 1) * m_rowHeight;
    return top >= m_scrollY && top + m_rowHeight <= m_scrollY + static_cast<long long>(m_body.h);
}

void ListView::markRowDirtyLocked(int row)
{
    // Row 0 means "none", so callers may pass m_selected or m_focusRow unchecked. With a full
    // redraw already due, single rows need no record.
    if (row < 1 || m_bodyDirty)
        return;
    // Keeps each row once, so repeated changes before a paint cost one redraw.
    if (std::find(m_dirtyRows.begin(), m_dirtyRows.end(), row) == m_dirtyRows.end())
        m_dirtyRows.push_back(row);
}

// Keeps m_hover and the ROW_HOVER bit in step: the old row loses the bit before the new one gets
// it, and both are marked for redraw. A row outside the list means no hover.
void ListView::setHoverLocked(int row)
{
    if (row == m_hover)
        return;
    const int count = static_cast<int>(m_rows.size());
    if (m_hover >= 1 && m_hover <= count) {
        m_rows[m_hover - 1].state &= ~ROW_HOVER;
        markRowDirtyLocked(m_hover);
    }
    m_hover = (row >= 1 && row <= count) ? row : 0;
    if (m_hover) {
        m_rows[m_hover - 1].state |= ROW_HOVER;
        markRowDirtyLocked(m_hover);
    }
}

// Keeps m_selected and the ROW_SELECTED bit in step, so at most one row is selected through here.
// The focus row follows a new selection but stays where it was when the selection is cleared.
void ListView::selectLocked(int row)
{
    const int count = static_cast<int>(m_rows.size());
    if (m_selected >= 1 && m_selected <= count) {
        m_rows[m_selected - 1].state &= ~ROW_SELECTED;
        markRowDirtyLocked(m_selected);
    }
    m_selected = (row >= 1 && row <= count) ? row : 0;
    if (m_selected) {
        m_rows[m_selected - 1].state |= ROW_SELECTED;
        // The former focus row may have carried the dashed border and must be redrawn without it.
        if (m_focusRow != m_selected)
            markRowDirtyLocked(m_focusRow);
        m_focusRow = m_selected;
        markRowDirtyLocked(m_selected);
    }
}

Argb ListView::hoverFillLocked() const
{
    if (m_options.hoverColour != 0)
        return m_options.hoverColour;
    // Without a colour of its own, hover is a thin tint of the window background, or of white
    // while there is no window. The selection uses twice this alpha, so it stands out from hover.
    return withAlpha(window() ? window()->backgroundArgb() : argb(0xFFFFFF), 51);
}

Argb ListView::selectionFillLocked() const
{
    if (m_options.selectionColour != 0)
        return m_options.selectionColour;
    return withAlpha(window() ? window()->backgroundArgb() : argb(0xFFFFFF), 102);
}

// ---------------------------------------------------------------------------
// Window thread

void ListView::notifyWindow()
{
    if (!live())
        return;
    // On the window thread no message is needed; requestPaint does the pacing.
    if (isWindowThread()) {
        requestPaint();
        return;
    }
    // A repaint already due picks the change up; otherwise one posted
    // request serves every change made until the window thread runs it.
    if (m_paintPending.load())
        return;
    // exchange hands the old value to exactly one caller, so of several threads arriving together
    // only one posts. onEvent clears the flag when the request is handled.
    if (!m_syncPosted.exchange(true))
        postEvent(kListChanged);
}

void ListView::updateScrollBars()
{
    if (!m_vbar || !m_hbar || !m_vbar->live())
        return;
    RectF vRect, hRect;
    bool vShown, hShown;
    int rowsExtent, page, posY, totalW, bodyW, posX, step;
    {
        // Takes a consistent copy of the layout and drives the bars after unlocking, because their
        // change callback, onScrollBar, locks m_mutex too.
        std::lock_guard lock(m_mutex);
        const float t = ScrollBar::kThickness;
        vShown = m_vbarShown;
        hShown = m_hbarShown;
        vRect = RectF{m_body.x + m_body.w, m_body.y, t, m_body.h}.translated(x(), y());
        hRect = RectF{m_body.x, m_body.y + m_body.h, m_body.w, t}.translated(x(), y());
        rowsExtent =
            static_cast<int>(std::min<long long>(static_cast<long long>(m_rows.size()) * m_rowHeight, 1LL << 30));
        page = static_cast<int>(m_body.h);
        posY = m_scrollY;
        totalW = static_cast<int>(std::ceil(m_totalWidth));
        bodyW = static_cast<int>(m_body.w);
        posX = m_scrollX;
        step = m_rowHeight;
    }
    // Moves or shows a bar only when something differs. A hidden bar keeps its old rectangle until
    // it is needed again.
    auto place = [](ScrollBar& bar, const RectF& r, bool shown) {
        if (shown && !(bar.rect() == r))
            bar.move(r.x, r.y, r.w, r.h);
        if (bar.visible() != shown)
            bar.setVisible(shown);
    };
    m_vbar->setRange(0, rowsExtent);
    m_vbar->setPage(page);
    m_vbar->setStep(step);
    m_vbar->setPosition(posY);
    place(*m_vbar, vRect, vShown);
    m_hbar->setRange(0, totalW);
    m_hbar->setPage(bodyW);
    m_hbar->setStep(20);
    m_hbar->setPosition(posX);
    place(*m_hbar, hRect, hShown);
}

// Limits how often the list repaints. If the last paint is long enough ago it repaints now;
// otherwise a timer covers the rest of the interval, and further requests are absorbed by
// m_paintPending. With an interval of 16 ms and 10 ms gone, the timer runs for 6.
void ListView::requestPaint()
{
    if (!live() || m_paintPending.load())
        return;
    const std::int64_t since = nowMs() - m_lastPaintMs;
    if (since >= kPaintIntervalMs) {
        repaint();
        return;
    }
    m_paintPending = true;
    startTimer(static_cast<int>(kPaintIntervalMs - since));
}

void ListView::scrollBy(int dy)
{
    {
        std::lock_guard lock(m_mutex);
        setScrollYLocked(m_scrollY + dy);
    }
    // Moves the thumb at once, even when the repaint itself has to wait for the timer.
    updateScrollBars();
    requestPaint();
}

// A sideways scroll needs no redraw of rows: the body cache spans the full width of the columns
// and is only copied at another offset.
void ListView::onScrollBar(bool vertical, int position)
{
    {
        std::lock_guard lock(m_mutex);
        if (vertical)
            setScrollYLocked(position);
        else
            m_scrollX = clampInt(position, 0, maxScrollXLocked());
    }
    requestPaint();
}

// Cases that return are finished here; those that break go on to Control::onEvent, by which time
// any lock taken in the case has been released with its scope.
int ListView::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case kListChanged:
        // Cleared before the request is served, so a change arriving from here on can post a new
        // one.
        m_syncPosted = false;
        requestPaint();
        return 0;
    case EV_TIMER:
        if (m_paintPending.load())
            repaint();  // EV_PAINT below stops the timer
        return 0;
    case EV_TAKES_PRESSES:
        return 1;
    case EV_RESIZED: {
        std::lock_guard lock(m_mutex);
        // The frame, header and body are all marked, since each cached bitmap depends on the size
        // of the control.
        m_size = {width(), height()};
        m_frameDirty = true;
        m_headerDirty = true;
        m_bodyDirty = true;
        relayoutLocked();
        break;
    }
    case EV_MOVED:
        // The scroll bars follow the parent; their ranges stay.
        break;
    case WM_MOUSEMOVE_: {
        bool changed;
        {
            std::lock_guard lock(m_mutex);
            const int before = m_hover;
            setHoverLocked(
                rowAtLocked(static_cast<float>(pointX(lparam)) - x(), static_cast<float>(pointY(lparam)) - y()));
            // Moving within one row changes nothing, so only crossing into another row asks for a
            // repaint.
            changed = before != m_hover;
        }
        if (changed)
            requestPaint();
        return 0;
    }
    case EV_MOUSE_LEAVE: {
        bool changed;
        {
            std::lock_guard lock(m_mutex);
            changed = m_hover != 0;
            setHoverLocked(0);
        }
        if (changed)
            requestPaint();
        break;
    }
    case WM_LBUTTONDOWN_:
    case WM_RBUTTONDOWN_: {
        {
            std::lock_guard lock(m_mutex);
            const float lx = static_cast<float>(pointX(lparam)) - x();
            const float ly = static_cast<float>(pointY(lparam)) - y();
            const int row = rowAtLocked(lx, ly);
            if (row > 0) {
                const RectF box = checkBoxRectLocked(row);
                // A left press on the box toggles the check and leaves the selection alone. A
                // press elsewhere in the row, or a right press on the box, selects the row. A
                // press below the last row does neither.
                if (m_options.checkBoxes && code == WM_LBUTTONDOWN_ && box.contains(lx, ly)) {
                    m_rows[row - 1].state ^= ROW_CHECKED;
                    markRowDirtyLocked(row);
                } else {
                    selectLocked(row);
                }
            }
        }
        // The selection is in place before a handler of this press (the
        // double-click routine) runs; the picture follows with the next paint.
        requestPaint();
        return 0;
    }
    case WM_MOUSEWHEEL_: {
        // The wheel distance is the signed high word of wparam; without the 16-bit cast, turning
        // towards the user would read as a large positive number.
        const int delta = static_cast<std::int16_t>((wparam >> 16) & 0xFFFF);
        int rowH;
        {
            std::lock_guard lock(m_mutex);
            rowH = m_rowHeight;
        }
        const int notches = delta / kWheelDelta;
        const int rest = delta % kWheelDelta;
        // A positive delta scrolls up, hence the minus sign. Division truncates towards zero, so
        // one and a half notches count as one and the remainder is dropped.
        int dy = -notches * kWheelRows * rowH;
        if (notches == 0 && rest != 0)  // fine-grained wheels: at least one row per event
            dy = rest > 0 ? -rowH : rowH;
        scrollBy(dy);
        return 0;
    }
    case EV_GOT_FOCUS:
    case EV_LOST_FOCUS: {
        {
            std::lock_guard lock(m_mutex);
            // The dashed border is drawn only while the list has the focus, so this row looks
            // different after either event.
            markRowDirtyLocked(m_focusRow);
        }
        requestPaint();
        break;
    }
    case EV_PAINT:
        // Every repaint paints what is pending, the scroll bars included; a
        // paced repaint still waiting is not needed any more.
        // Cleared before painting: a change made from here on asks again.
        if (m_paintPending.exchange(false))
            stopTimer();
        // Runs before the base class handles the paint, and without m_mutex held, since it takes
        // the lock itself.
        updateScrollBars();
        break;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

// Must match the box drawn in paintRowBand (1 pixel in, centred in the row height), or presses
// would miss what the user sees. Both scroll offsets are applied here because presses arrive in
// on-screen positions.
RectF ListView::checkBoxRectLocked(int row) const
{
    // Control-relative rectangle of a row's check box, at the left of the
    // first column.
    const float top = m_body.y + static_cast<float>(static_cast<long long>(row - 1) * m_rowHeight - m_scrollY);
    return RectF{m_body.x - static_cast<float>(m_scrollX) + 1,
                 top + static_cast<float>(m_rowHeight - kCheckBoxSize) / 2, static_cast<float>(kCheckBoxSize),
                 static_cast<float>(kCheckBoxSize)};
}

// ---------------------------------------------------------------------------
// Painting

void ListView::paintFrameCache()
{
    // The frame bitmap covers the whole control; a new one is allocated only when the size of the
    // back buffer changed.
    const int w = backBuffer().width(), h = backBuffer().height();
    if (m_frameCache.width() != w || m_frameCache.height() != h)
        m_frameCache = Bitmap(w, h);
    m_frameCache.clear();
    Painter p(m_frameCache);
    p.frameRect(RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, m_options.frameColour);
    m_frameDirty = false;
}

void ListView::paintHeaderCache()
{
    // Covers all columns, so sideways scrolling only shifts the picture. It is at least as wide as
    // the content area because the header also runs above the vertical scroll bar.
    const int w = std::max(1, static_cast<int>(std::ceil(std::max(m_totalWidth, m_content.w))));
    const int h = std::max(1, m_headerHeight);
    if (m_headerCache.width() != w || m_headerCache.height() != h)
        m_headerCache = Bitmap(w, h);
    m_headerCache.clear();
    Painter p(m_headerCache);
    const RectF all{0, 0, static_cast<float>(w), static_cast<float>(h)};
    p.fillGradient(Path::rect(all), all, argb(0xFFFFFF, 204), argb(0xFFFFFF, 153), 1);
    const Argb line = argb(0x000000, 51);
    float x = 0;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Column& c = m_columns[i];
        // A column of width 0 is hidden: it draws nothing and takes no space.
        if (c.width <= 0)
            continue;
        if (!c.utf8.empty()) {
            TextFormat format;
            format.align = i == 0 ? Align::Near : alignOf(c.alignment);
            format.lineAlign = Align::Center;
            p.save();
            // Keeps a long title from running into the next column.
            p.clipRect(RectF{x, 0, c.width, static_cast<float>(h)});
            p.drawText(c.utf8, m_font, RectF{x + kCellPadding, 0, c.width - 2 * kCellPadding, static_cast<float>(h)},
                       m_options.headerTextColour, format);
            p.restore();
        }
        p.fillRect(RectF{x + c.width - 1, 0, 1, static_cast<float>(h)}, line);
        x += c.width;
    }
    p.fillRect(RectF{0, static_cast<float>(h - 1), static_cast<float>(w), 1}, line);
    m_headerDirty = false;
}

// Draws one row into the body cache at bandY, which is negative for a row cut off at the top. The
// caller holds m_mutex, passes an existing row and has already clipped and cleared the band.
void ListView::paintRowBand(Painter& p, int row, int bandY, bool focused)
{
    const Row& r = m_rows[row - 1];
    const float rh = static_cast<float>(m_rowHeight);
    const float y = static_cast<float>(bandY);
    const float width = static_cast<float>(m_bodyCache.width());
    const bool selected = (r.state & ROW_SELECTED) != 0;
    const bool hovered = (r.state & ROW_HOVER) != 0;
    if (selected)
        p.fillRect(RectF{0, y, width, rh}, selectionFillLocked());
    else if (hovered)
        p.fillRect(RectF{0, y, width, rh}, hoverFillLocked());

    // The fill of a selected row wins over hover, but the text colour is decided separately: a
    // selected row under the pointer takes hoverTextColour when no selectionTextColour is set.
    Argb text = m_options.textColour;
    if (selected && m_options.selectionTextColour != kUnsetArgb)
        text = m_options.selectionTextColour;
    else if (hovered && m_options.hoverTextColour != kUnsetArgb)
        text = m_options.hoverTextColour;

    float x = 0;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const Column& c = m_columns[i];
        if (c.width <= 0)
            continue;
        float left = x + kCellPadding;
        if (i == 0 && m_options.checkBoxes) {
            const RectF box{x + 1, y + (rh - kCheckBoxSize) / 2, kCheckBoxSize, kCheckBoxSize};
            p.fillRect(box.inset(1, 1), argb(0xFFFFFF, 200));
            p.frameRect(box, argb(0x000000, 120));
            if (r.state & ROW_CHECKED) {
                p.drawLine(box.x + 4, box.y + 8.5f, box.x + 7, box.y + 12, argb(0x000000, 200), 2);
                p.drawLine(box.x + 7, box.y + 12, box.x + 13, box.y + 5, argb(0x000000, 200), 2);
            }
            // In a first column 100 wide the text then runs from 22 to 96, which is 74 pixels;
            // without check boxes it starts at 4 and gets 92.
            left = x + kCheckBoxReserve + kCellPadding;
        }
        if (i < r.cellCount && !r.cells[i].empty()) {
            TextFormat format;
            format.align = i == 0 ? Align::Near : alignOf(c.alignment);
            format.lineAlign = Align::Center;
            p.save();
            p.clipRect(RectF{x, y, c.width, rh});
            // A cell's own colour, but where the selection has a text colour
            // of its own.
            const bool own =
                r.colours && r.colours[i] != kUnsetArgb && !(selected && m_options.selectionTextColour != kUnsetArgb);
            p.drawText(r.cells[i], m_font, RectF{left, y, x + c.width - kCellPadding - left, rh},
                       own ? r.colours[i] : text, format);
            p.restore();
        }
        if (m_options.gridLines & GRID_VERTICAL)
            p.fillRect(RectF{x + c.width - 1, y, 1, rh}, kGridColour);
        x += c.width;
    }
    if (m_options.gridLines & GRID_HORIZONTAL)
        p.fillRect(RectF{0, y + rh - 1, width, 1}, kGridColour);
    // After the loop x is the right edge of the last column. The border ends there, or at the body
    // width if that is larger, and so leaves out the free space behind the columns.
    if (focused && selected && row == m_focusRow)
        drawBorder(p, RectF{0, y, std::min(width, std::max(x, m_body.w)), rh}, BORDER_DASHED);
    m_rowsPainted.fetch_add(1, std::memory_order_relaxed);
}

void ListView::paint()
{
    // Taken at the start, so the time spent painting counts towards the interval that requestPaint
    // measures.
    m_lastPaintMs = nowMs();
    const bool focused = window() && window()->focus() == this;
    std::lock_guard lock(m_mutex);
    Bitmap& out = backBuffer();
    if (out.empty())
        return;
    if (m_frameDirty || m_frameCache.width() != out.width() || m_frameCache.height() != out.height())
        paintFrameCache();
    if (!m_options.hideHeader && m_headerDirty)
        paintHeaderCache();

    // The body cache is as wide as all columns but only as high as the visible body. Sideways
    // scrolling therefore reuses it whole, while vertical scrolling has to shift it and fill the
    // gap.
    const int bw = static_cast<int>(std::ceil(std::max(m_totalWidth, m_body.w)));
    const int bh = static_cast<int>(m_body.h);
    const bool hasBody = bw > 0 && bh > 0;
    if (hasBody) {
        // Both bitmaps are replaced together, because the shift below swaps them and relies on
        // equal sizes. New bitmaps are blank, hence the full redraw.
        if (m_bodyCache.width() != bw || m_bodyCache.height() != bh) {
            m_bodyCache = Bitmap(bw, bh);
            m_bodyScratch = Bitmap(bw, bh);
            m_bodyDirty = true;
        }
        const int count = static_cast<int>(m_rows.size());
        // Draws the rows crossing [top, top + height) of the cache, which is
        // cleared first; rows are clipped to it.
        auto paintBand = [&](int top, int height) {
            if (height <= 0)
                return;
            Painter p(m_bodyCache);
            const RectF band{0, static_cast<float>(top), static_cast<float>(bw), static_cast<float>(height)};
            p.clipRect(band);
            // Selection and hover fills are translucent; drawn over an old picture they would grow
            // darker with each redraw.
            p.clear();
            // Scrolled to 50 with rows of 22, the band from 0 to 100 covers rows 3 to 7, and row 3
            // is drawn at 44 - 50 = -6.
            const long long first = (static_cast<long long>(m_scrollY) + top) / m_rowHeight + 1;
            const long long last = (static_cast<long long>(m_scrollY) + top + height - 1) / m_rowHeight + 1;
            for (long long row = first; row <= last && row <= count; ++row)
                paintRowBand(p, static_cast<int>(row), static_cast<int>((row - 1) * m_rowHeight - m_scrollY), focused);
        };
        if (m_bodyDirty) {
            paintBand(0, bh);
        } else {
            // The distance scrolled since the cache was last drawn. A move of a whole body height
            // or more leaves nothing to reuse.
            const int dy = m_scrollY - m_cacheScrollY;
            if (std::abs(dy) >= bh) {
                paintBand(0, bh);
            } else if (dy != 0) {
                // Shift what is already drawn and draw only the uncovered rows.
                m_bodyScratch.clear();
                {
                    Painter shift(m_bodyScratch);
                    shift.drawBitmap(m_bodyCache, 0, static_cast<float>(-dy));
                }
                // The scratch bitmap now holds the shifted picture and becomes the cache. In a
                // body of 100, scrolling down by 30 moves the picture up by 30 and draws the band
                // from 70 to 100; scrolling up by 30 draws 0 to 30.
                std::swap(m_bodyCache, m_bodyScratch);
                if (dy > 0)
                    paintBand(bh - dy, dy);
                else
                    paintBand(0, -dy);
            }
            // Comes after the shift, since the positions are worked out from the current m_scrollY
            // and would hit the wrong pixels in the unshifted cache.
            for (int row : m_dirtyRows) {
                if (row < 1 || row > count || !rowInViewLocked(row))
                    continue;
                const long long top = static_cast<long long>(row - 1) * m_rowHeight - m_scrollY;
                // Cuts the row to the body: a row of 22 starting at -6 redraws only the band from
                // 0 to 16.
                const int from = static_cast<int>(std::max<long long>(0, top));
                const int to = static_cast<int>(std::min<long long>(bh, top + m_rowHeight));
                paintBand(from, to - from);
            }
        }
        m_bodyDirty = false;
        m_dirtyRows.clear();
        // Records which offset the cache now shows; the next paint measures its shift from here.
        m_cacheScrollY = m_scrollY;
    } else {
        // With no body to draw, the marks are dropped. relayoutLocked sets m_bodyDirty again once
        // the body rectangle changes.
        m_bodyDirty = false;
        m_dirtyRows.clear();
    }

    Painter p(out);
    p.clear();
    p.drawBitmap(m_frameCache, 0, 0);
    if (!m_options.hideHeader && !m_headerCache.empty()) {
        const RectF header{m_content.x, m_content.y, m_content.w,
                           std::min<float>(static_cast<float>(m_headerHeight), m_content.h)};
        if (!header.empty()) {
            p.save();
            p.clipRect(header);
            // Shifted by the same m_scrollX as the body below, which keeps titles above their
            // columns. The clip stops the shifted picture from covering the frame.
            p.drawBitmap(m_headerCache, m_content.x - static_cast<float>(m_scrollX), m_content.y);
            p.restore();
        }
    }
    if (hasBody) {
        p.save();
        p.clipRect(m_body);
        // Only the sideways offset is applied here; the vertical one is already part of the cached
        // picture.
        p.drawBitmap(m_bodyCache, m_body.x - static_cast<float>(m_scrollX), m_body.y);
        p.restore();
    }
}

}  // namespace ui
