#pragma once
// The edit box: single- or multi-line text entry with caret, selection,
// clipboard commands, the shared context menu and the input method, under
// one of the input modes of EditMode. A multi-line box scrolls with its
// own scroll bars (children of the box).
//
// Texts at the interface are GBK. text() and setText() may be called from
// any thread: they run on the window thread and the caller waits. The other
// operations belong to the window thread. Positions (caret, selection) are
// UTF-16 offsets into the text, where a line break counts two.

#include "ui/Control.h"
#include "ui/EditText.h"
#include "ui/Painter.h"
#include "ui/ScrollBar.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

enum EditScrollBars : int {
    EDIT_SCROLL_NONE = 0,
    EDIT_SCROLL_HORIZONTAL = 1,
    EDIT_SCROLL_VERTICAL = 2,
    EDIT_SCROLL_BOTH = 3
};

struct EditOptions {
    Argb textColour = argb(0x000000, 230);
    Argb fillColour = argb(0xFFFFFF, 160);
    Font font;  // empty family: the default font's family
    bool multiLine = false;
    int inputMode = EDIT_NORMAL;
    std::string maskChar = "*";         // GBK; its first character masks a password
    int scrollBars = EDIT_SCROLL_BOTH;  // multi-line boxes only
    Argb borderColour = argb(0x000000, 80);
    bool rounded = false;
    bool visible = true;
};

// Colour of the selected part of the text; the selected characters are white.
inline constexpr Argb kEditSelectionColour = argb(0xFF9933);

class EditBox : public Control {
public:
    // Commands of the command routine: the letters of Ctrl+A, C, V and X,
    // which are also the context menu's command numbers.
    enum Command : int { CMD_SELECT_ALL = 'A', CMD_COPY = 'C', CMD_PASTE = 'V', CMD_CUT = 'X' };
    // Positions of the context menu's items.
    enum MenuPosition : int {
        MENU_CUT = 0,
        MENU_COPY = 1,
        MENU_PASTE = 2,
        MENU_SEPARATOR_ITEM = 3,
        MENU_SELECT_ALL = 4
    };

    EditBox() = default;
    ~EditBox() override;

    bool createEdit(SkinWindow* owner, float x, float y, float w, float h, const std::string& text = {},
                    const EditOptions& options = {});

    // The whole text (GBK), lines joined with CR LF. Any thread; empty when a
    // stop request of the calling thread ended the wait.
    std::string text();
    // Replaces the text (GBK) and repaints; the caret goes to the start. Any thread.
    void setText(const std::string& text);
    // The same in UTF-8: every character the box holds, GBK's or not (typed
    // and pasted text may hold any).
    std::string textUtf8();
    void setTextUtf8(const std::string& text);

    // Window thread.
    std::size_t caretPosition() const { return m_text.caret(); }
    std::size_t selectionStart() const { return m_text.selectionStart(); }
    std::size_t selectionEnd() const { return m_text.selectionEnd(); }
    std::string selectedText() const;  // GBK
    // Selects from `anchor` to `caret` (clamped) and scrolls the caret into view.
    void setSelection(std::size_t anchor, std::size_t caret);
    // Replaces the selection with `text` (GBK) as if typed, filtered by the
    // input mode; false when nothing got through.
    bool replaceSelection(const std::string& text);

    int inputMode() const { return m_mode; }
    void setInputMode(int mode);
    bool multiLine() const { return m_text.multiLine(); }
    const EditText& model() const { return m_text; }
    Argb textColour() const { return m_textColour; }
    void setTextColour(Argb colour);

    // Runs a clipboard command (Command) as Ctrl+letter or the context menu
    // would; false when the input mode or the state does not allow it.
    bool runCommand(int command);
    // States the context menu's items get before it opens (MENU_DISABLED or
    // MENU_NORMAL by MenuPosition; the separator stays MENU_NORMAL).
    std::array<int, 5> contextMenuStates() const;
    // Opens the shared context menu at the mouse (not in password mode).
    void showContextMenu();

    // Scrolling, in pixels, and the scroll bars (null when the box has none).
    float scrollX() const { return m_scrollX; }
    float scrollY() const { return m_scrollY; }
    ScrollBar* verticalScrollBar() { return m_vBar.live() ? &m_vBar : nullptr; }
    ScrollBar* horizontalScrollBar() { return m_hBar.live() ? &m_hBar : nullptr; }
    // Whether the caret is drawn now (it blinks while the box has the focus).
    bool caretShown() const { return m_focused && m_caretOn; }
    // Area of the text inside the box, in the box's own coordinates.
    RectF textArea() const;
    // The position nearest to a point in the box's own coordinates.
    std::size_t positionAt(float localX, float localY);
    // Where the caret for `position` stands, in the box's own coordinates
    // (x, and the top of its line).
    PointF positionPoint(std::size_t position);

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    std::string readText(bool utf8);
    void writeText(const std::string& text, bool utf8);
    // Per line: what is drawn (masked in password mode, UTF-8), and the x of
    // every UTF-16 position of the line (entries on a surrogate pair's
    // second half repeat the first).
    struct LineCache {
        bool valid = false;
        std::u16string source;  // the line's text the entry was measured for
        std::string shown;
        std::vector<float> edges;  // size = line length + 1
    };

    const LineCache& lineCache(std::size_t line);
    // After an edit: entries of lines whose text is unchanged are kept (an
    // edit touches a line or two, the box may hold thousands).
    void textChanged();
    // After a change of mode or font: everything is measured again.
    void forgetMeasurements();
    float lineTop(std::size_t line) const;  // in the box, before scrolling
    float contentWidth();
    float contentHeight() const;
    void layoutScrollBars();
    void updateScrollBars();
    void ensureCaretVisible();
    void clampScroll();
    void afterCaretMove(bool textEdited);
    int keyDown(int key);
    void typeText(const std::u16string& text);
    void copySelection();
    void setImeDetached(bool detached);
    void wheel(int delta);
    void moveVertically(int lines, bool extend);

    EditText m_text;
    int m_mode = EDIT_NORMAL;
    Argb m_textColour = argb(0x000000, 230);
    Argb m_fillColour = argb(0xFFFFFF, 160);
    Argb m_borderColour = argb(0x000000, 80);
    bool m_rounded = false;
    Font m_font;
    float m_lineHeight = 16;
    std::u16string m_mask = u"*";
    int m_scrollBars = EDIT_SCROLL_NONE;
    ScrollBar m_vBar;
    ScrollBar m_hBar;
    std::vector<LineCache> m_lineCache;
    float m_contentWidth = -1;  // -1: measure again
    float m_scrollX = 0;
    float m_scrollY = 0;
    float m_goalX = -1;  // x kept while moving up and down, -1 none
    bool m_focused = false;
    bool m_caretOn = false;
    bool m_mouseSelecting = false;
    bool m_imeDetached = false;
};

}  // namespace ui
