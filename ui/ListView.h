#pragma once
// The table control: a header of columns over rows of text cells, with hover
// and selection fills, optional grid lines and check boxes, a vertical and a
// horizontal ScrollBar child, wheel scrolling, and click and double-click
// events. Rows and columns are numbered from 1.
//
// Threads: insertColumn, addRow, setCell, clearRows, setSelectedRow,
// setChecked and ensureVisible may be called from any thread (the collection
// job fills the result list from its worker). They change the data, the
// scroll offset included, on the calling thread under the list's lock, so
// every getter sees the change at once; the window thread then follows with
// one posted event for a whole burst of changes (none while a repaint is
// already due). The caller does not wait for the picture. Painting, the
// scroll bars and the mouse run on the window thread only.
//
// Painting: the frame, the header and the rows in view are three cached
// pictures. Only rows in view are drawn; a cell change redraws that row's
// band; scrolling shifts the rows picture and draws only the rows it
// uncovers. Repaints are paced to at most one per kPaintIntervalMs, so a
// stream of changes from a worker costs a few repaints a second, not one per
// change (repaint() paints the pending changes at once).

#include "ui/Control.h"
#include "ui/Painter.h"
#include "ui/ScrollBar.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ui {

enum ListGridLines : int {
    GRID_HORIZONTAL = 1,  // a line under every row
    GRID_VERTICAL = 2,    // a line at the right edge of every column wider than 0 (report style)
};

// Row state bits.
enum ListRowState : int {
    ROW_HOVER = 1,
    ROW_CHECKED = 2,
    ROW_SELECTED = 4,
};

struct ListViewOptions {
    int viewStyle = 0;  // 0 report (header and rows); 1 icon grid and 2 report variant hide the header
    bool hideHeader = false;
    int gridLines = -1;       // ListGridLines bits; -1: both for the report style, none otherwise
    int flag = 1;             // stored only
    bool checkBoxes = false;  // a 17 x 17 check box left of the first cell (report style)
    Argb textColour = argb(0x000000, 210);
    Argb hoverTextColour = kUnsetArgb;         // unset: textColour
    Argb selectionTextColour = kUnsetArgb;     // unset: textColour
    Argb hoverColour = 0;                      // 0: the window's background colour at alpha 51
    Argb selectionColour = 0;                  // 0: the window's background colour at alpha 102
    Argb altTextColour = argb(0xFFFFFF, 210);  // stored only
    Argb headerTextColour = 0;                 // 0: black at alpha 210
    Font font;                                 // empty family: the default font
    Argb frameColour = argb(0x000000, 80);
    bool focusable = true;  // a press gives the list the keyboard focus
    bool visible = true;
};

class ListView : public Control {
public:
    // Minimum time between two repaints while changes stream in.
    static constexpr int kPaintIntervalMs = 16;
    // Whether a change waits for its paced repaint (a test runs the window
    // thread's loop until it has been painted).
    bool updatePending() const { return m_paintPending.load() || m_syncPosted.load(); }
    // Rows moved by one notch of the wheel.
    static constexpr int kWheelRows = 3;

    ListView() = default;
    ~ListView() override;

    bool createListView(SkinWindow* owner, float x, float y, float w, float h, const ListViewOptions& options = {});

    // Inserts a column before column `position` (0, or past the end: append)
    // and returns its number. Existing rows get an empty cell there. The
    // first column is always left-aligned.
    int insertColumn(int position, const std::string& text, float width = 50, int alignment = 0, int imageIndex = -1);
    int columnCount() const;
    std::string columnText(int column) const;
    float columnWidth(int column) const;
    int columnAlignment(int column) const;  // as drawn: the first column answers 0

    // Adds a row before row `position` (absent, 0 or past the end: append)
    // with `firstCell` in column 1 and "" elsewhere; returns its number.
    // Image indexes are kept with the row (the list draws no image lists);
    // `values` are the caller's own, read back with rowValue.
    int addRow(std::optional<int> position = std::nullopt, const std::string& firstCell = {}, int imageIndex = -1,
               std::array<std::intptr_t, 3> values = {});
    // Stores the text (GBK) of a cell; false (and nothing changes) for a row
    // or column that does not exist. Redraws the row when it is in view.
    bool setCell(int row, int column, const std::string& text);
    // The text (GBK) of a cell; "" for a row or column that does not exist.
    std::string getCell(int row, int column = 1) const;
    // The same in UTF-8, every character kept (the list holds any text).
    bool setCellUtf8(int row, int column, const std::string& text);
    std::string getCellUtf8(int row, int column = 1) const;
    // The text colour of one cell (kUnsetArgb: the list's); false for a cell
    // that does not exist. Redraws the row when it is in view.
    bool setCellColour(int row, int column, Argb colour);
    // That colour; kUnsetArgb when the cell has none (or does not exist).
    Argb cellColour(int row, int column) const;
    int rowCount() const;
    // Removes every row; clears the selection, the hover and the scrolling.
    void clearRows();

    // Selected row, 0 = none. Setting selects that row alone (0 or a row that
    // does not exist: no selection) and redraws the old and new rows.
    int selectedRow() const;
    void setSelectedRow(int row);
    // Row under the mouse, 0 = none.
    int hoverRow() const;
    int rowState(int row) const;  // ListRowState bits; 0 for a row that does not exist
    bool checked(int row) const;
    void setChecked(int row, bool on);
    std::intptr_t rowValue(int row, int which) const;  // which: 0-2

    // Scrolls so that `row` is in view when it is not: it becomes the bottom
    // row (as far as the scroll range allows). False for a row that does not
    // exist.
    bool ensureVisible(int row);

    // Layout and scrolling (any thread may read them).
    int rowHeight() const;
    int headerHeight() const;  // 0 while the header is hidden
    RectF bodyRect() const;    // the rows' area in window client coordinates
    RectF headerRect() const;  // the header's area (empty when hidden)
    float totalWidth() const;
    int scrollX() const;
    int scrollY() const;
    int firstVisible() const;  // first and last row (partly) in view; 0 when none
    int lastVisible() const;
    ScrollBar* verticalBar() const { return m_vbar.get(); }
    ScrollBar* horizontalBar() const { return m_hbar.get(); }
    // Row at a client point (0 = none).
    int rowAt(float x, float y) const;

    // How many row bands have been drawn so far (painting statistics).
    std::uint64_t rowsPainted() const { return m_rowsPainted.load(); }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    bool storeCell(int row, int column, std::string utf8);
    struct Column {
        std::string utf8;
        std::string gbk;
        float width = 50;
        int alignment = 0;
        int imageIndex = -1;
    };
    struct Row {
        std::unique_ptr<std::string[]> cells;  // UTF-8, one per column
        std::unique_ptr<int[]> images;         // null: no cell has an image
        std::unique_ptr<Argb[]> colours;       // null: no cell has a colour of its own
        std::array<std::intptr_t, 3> values{};
        std::uint16_t cellCount = 0;
        std::uint8_t state = 0;
    };

    bool changeCell(int row, int column, const std::function<void(Row&, int)>& change);

    // Everything below m_mutex is guarded by it.
    void relayoutLocked();
    bool rowInViewLocked(int row) const;
    bool rowFullyInViewLocked(int row) const;
    int firstVisibleLocked() const;
    int lastVisibleLocked() const;
    int rowAtLocked(float localX, float localY) const;
    RectF checkBoxRectLocked(int row) const;
    int maxScrollYLocked() const;
    int maxScrollXLocked() const;
    void setScrollYLocked(int y);
    void markRowDirtyLocked(int row);
    void setHoverLocked(int row);
    void selectLocked(int row);
    Argb hoverFillLocked() const;
    Argb selectionFillLocked() const;

    // Window thread.
    void updateScrollBars();
    void requestPaint();
    void paintFrameCache();
    void paintHeaderCache();
    void paintRowBand(Painter& painter, int row, int bandY, bool focused);
    void notifyWindow();  // after a change of the data, on any thread
    void scrollBy(int dy);
    void onScrollBar(bool vertical, int position);

    mutable std::mutex m_mutex;
    ListViewOptions m_options;
    SizeF m_size;  // the control's size as last laid out
    Font m_font;
    std::vector<Column> m_columns;
    std::deque<Row> m_rows;
    int m_selected = 0;
    int m_hover = 0;
    int m_focusRow = 0;
    int m_rowHeight = 24;
    int m_headerHeight = 27;
    int m_textHeight = 18;
    float m_totalWidth = 0;
    RectF m_content;  // control-relative
    RectF m_body;     // control-relative
    bool m_vbarShown = false;
    bool m_hbarShown = false;
    int m_scrollX = 0;
    int m_scrollY = 0;

    // Caches (window thread; painted under m_mutex).
    Bitmap m_frameCache;
    Bitmap m_headerCache;
    Bitmap m_bodyCache;
    Bitmap m_bodyScratch;  // the other half of the rows picture while it shifts
    int m_cacheScrollY = 0;
    bool m_frameDirty = true;
    bool m_headerDirty = true;
    bool m_bodyDirty = true;
    std::vector<int> m_dirtyRows;

    // Pacing of repaints (window thread).
    std::int64_t m_lastPaintMs = -1000000;
    std::atomic<bool> m_paintPending{false};  // a paced repaint is waiting for its timer

    std::atomic<bool> m_syncPosted{false};
    std::atomic<std::uint64_t> m_rowsPainted{0};
    std::unique_ptr<ScrollBar> m_vbar;
    std::unique_ptr<ScrollBar> m_hbar;
};

}  // namespace ui
