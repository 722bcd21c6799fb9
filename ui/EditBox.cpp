/*
 * Implements a text input control that turns window events into edits of an EditText model and
 * paints the result into its back buffer. The model holds UTF-16 text and the selection; callers
 * pass GBK or UTF-8, and calls from other threads travel as EV_GET_TEXT and EV_SET_TEXT. Keys,
 * input method text, commands and mouse presses change the model and then go through
 * afterCaretMove, which refreshes measurements, scrolls the caret into view, updates the scroll
 * bars and repaints. Hit testing, caret placement and painting share a per-line cache of character
 * edges, which must be rebuilt whenever the text or its displayed form changes.
 */
#include "ui/EditBox.h"

#include "support/Encoding.h"
#include "ui/PopupMenu.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

// The caret flips on each tick, so a full on and off cycle takes twice this time, 1000 ms.
constexpr int kCaretBlinkMs = 500;
constexpr float kPaddingX = 3;  // text inset from the left and right edges
constexpr float kPaddingY = 2;  // text inset from the top of a multi-line box
// Lines scrolled for one full wheel step, that is for a delta of kWheelDelta.
constexpr int kWheelLines = 3;

std::u16string fromGbk(const std::string& text)
{
    return support::toUtf16(text, support::CodePageGbk);
}
std::string toGbk(const std::u16string& text)
{
    return support::fromUtf16(text, support::CodePageGbk);
}
std::u16string fromUtf8(const std::string& text)
{
    return support::toUtf16(text, support::CodePageUtf8);
}
std::string toUtf8(std::u16string_view text)
{
    return support::fromUtf16(text, support::CodePageUtf8);
}

// A character above U+FFFF takes two char16_t units, a high surrogate followed by a low one. The
// caret, the mask and the measurements must treat such a pair as one character.
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// This range test depends on the EDIT_ values running without gaps from EDIT_NORMAL to
// EDIT_DECIMAL. Callers replace a mode that fails it with EDIT_NORMAL.
bool validMode(int mode)
{
    return mode >= EDIT_NORMAL && mode <= EDIT_DECIMAL;
}
// The modes in which the input method stays detached while the box has the focus.
bool detachesIme(int mode)
{
    // The order of the EDIT_ values matters here: a new mode placed between these two would also
    // detach the input method.
    return mode >= EDIT_READ_ONLY && mode <= EDIT_DECIMAL;
}

}  // namespace

EditBox::~EditBox()
{
    // Tear down while the whole object (and its scroll bars) still exists.
    destroy();
    // Text input is a setting of the backend and not of this box, so a box that goes away while it
    // holds the input method detached must turn it on again for the others. The closure captures
    // nothing and so does not depend on this object.
    if (m_imeDetached && toolkitStarted())
        sendToWindowThread([] { backend().setTextInput(true); });
}

// Sets up all text state first, then links the control, then builds the scroll bars on the window
// thread. The order matters because create() already sends EV_PAINT, and painting needs the font,
// the line height and the text. Text stored by an earlier setText is replaced by the `text` given
// here.
bool EditBox::createEdit(SkinWindow* owner, float x, float y, float w, float h, const std::string& text,
                         const EditOptions& options)
{
    if (live())
        return false;
    m_text = EditText(options.multiLine);
    m_text.setText(fromGbk(text));
    m_mode = validMode(options.inputMode) ? options.inputMode : EDIT_NORMAL;
    m_textColour = options.textColour;
    m_fillColour = options.fillColour;
    m_borderColour = options.borderColour;
    m_rounded = options.rounded;
    m_font = options.font;
    if (m_font.family.empty() && toolkitStarted())
        m_font.family = toolkit().defaultFont.family;
    if (m_font.pixelSize <= 0)
        m_font.pixelSize = 12;
    // Rounded up to a whole number and kept at 1 or more, since rows are found by dividing by it
    // and the wheel and scroll bar steps convert it to int.
    m_lineHeight = std::max(1.0f, std::ceil(lineHeight(m_font)));
    std::u16string mask = fromGbk(options.maskChar);
    if (mask.empty())
        mask = u"*";
    // Only the first character of the mask counts, which is two units when it is a surrogate pair:
    // "ab" gives "a", while a pair is kept whole.
    m_mask = mask.substr(0, isHighSurrogate(mask[0]) && mask.size() > 1 ? 2 : 1);
    // A single-line box gets no scroll bars, whatever the options ask for; it still scrolls
    // sideways to follow the caret.
    m_scrollBars = options.multiLine ? (options.scrollBars & EDIT_SCROLL_BOTH) : EDIT_SCROLL_NONE;
    m_scrollX = m_scrollY = 0;
    m_lineCache.clear();
    // A negative width means not measured yet; contentWidth() fills it in on demand.
    m_contentWidth = -1;

    if (!create(owner, RectF{x, y, w, h}, KIND_EDIT, options.visible, true, CursorKind::IBeam))
        return false;

    // The closure owns what it uses: a stop request of a calling worker may
    // end the wait before it runs.
    auto ok = std::make_shared<bool>(true);
    sendToWindowThread([this, owner, ok] {
        // The window or the box may be gone by the time this runs, so the window is checked before
        // it is asked about the box.
        if (!SkinWindow::alive(owner) || !owner->isLive(this)) {
            *ok = false;
            return;
        }
        // The bars are children of this box. Dragging one only changes the scroll offset and
        // repaints; the caret stays where it is, even if that takes it out of view.
        if (m_scrollBars & EDIT_SCROLL_VERTICAL) {
            *ok = m_vBar.createScrollBar(owner, this, 0, 0, ScrollBar::kThickness, 1, true) && *ok;
            m_vBar.setOnChange([this](int position) {
                m_scrollY = static_cast<float>(position);
                repaint();
            });
        }
        if (m_scrollBars & EDIT_SCROLL_HORIZONTAL) {
            *ok = m_hBar.createScrollBar(owner, this, 0, 0, 1, ScrollBar::kThickness, false) && *ok;
            m_hBar.setOnChange([this](int position) {
                m_scrollX = static_cast<float>(position);
                repaint();
            });
        }
        // The bars are placed first because updateScrollBars() takes the page size from
        // textArea(), which reads their positions. The repaint then uses the text area the bars
        // have narrowed.
        layoutScrollBars();
        updateScrollBars();
        repaint();
    });
    return *ok;
}

// ---------------------------------------------------------------------------
// Text from any thread

std::string EditBox::text()
{
    return readText(false);
}

std::string EditBox::textUtf8()
{
    return readText(true);
}

// Answers directly in two cases: a box that is not live is read straight from the model, and on
// the window thread the event runs inline, so pointing it at a local string is fine. Any other
// thread goes through the shared slot and gets an empty string if its wait ends early.
std::string EditBox::readText(bool utf8)
{
    const std::intptr_t kind = utf8 ? 1 : 0;
    if (!live() || isWindowThread()) {
        std::string out;
        if (live())
            dispatchEvent(this, EV_GET_TEXT, kind, reinterpret_cast<std::intptr_t>(&out));
        else
            out = utf8 ? toUtf8(m_text.text()) : toGbk(m_text.text());
        return out;
    }
    // The window thread fills a shared slot; when a stop request ends the
    // wait first, the slot is abandoned and the late answer is dropped.
    struct Slot {
        std::mutex mutex;
        std::string text;
        bool done = false;
        bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    SkinWindow* w = window();
    sendToWindowThread([this, w, slot, kind] {
        // Filled on the window thread's own stack and moved to the slot under the lock, so the
        // event never writes into memory of the waiting caller.
        std::string out;
        if (SkinWindow::alive(w) && w->isLive(this))
            dispatchEvent(this, EV_GET_TEXT, kind, reinterpret_cast<std::intptr_t>(&out));
        std::lock_guard lock(slot->mutex);
        if (!slot->abandoned) {
            slot->text = std::move(out);
            slot->done = true;
        }
    });
    // Whoever takes the lock first decides: either the answer is already there, or the slot is
    // marked abandoned and the closure leaves it alone.
    std::lock_guard lock(slot->mutex);
    if (!slot->done) {
        slot->abandoned = true;
        return {};
    }
    return std::move(slot->text);
}

void EditBox::setText(const std::string& text)
{
    writeText(text, false);
}

void EditBox::setTextUtf8(const std::string& text)
{
    writeText(text, true);
}

// Before creation the text is only stored in the model, with nothing to measure or paint. On a
// live box it goes out as EV_SET_TEXT, which also resets scrolling.
void EditBox::writeText(const std::string& text, bool utf8)
{
    if (!live()) {
        m_text.setText(utf8 ? fromUtf8(text) : fromGbk(text));
        return;
    }
    // The closure keeps this copy alive, because the caller's string may be gone if its wait ends
    // before the event runs.
    auto copy = std::make_shared<std::string>(text);
    SkinWindow* w = window();
    const std::intptr_t kind = utf8 ? 1 : 0;
    sendToWindowThread([this, w, copy, kind] {
        if (SkinWindow::alive(w) && w->isLive(this))
            dispatchEvent(this, EV_SET_TEXT, reinterpret_cast<std::intptr_t>(copy.get()), kind);
    });
}

std::string EditBox::selectedText() const
{
    return toGbk(m_text.selectedText());
}

void EditBox::setSelection(std::size_t anchor, std::size_t caret)
{
    // The remembered column for up and down moves is dropped, so the next vertical move starts
    // from the new caret position.
    m_text.select(anchor, caret);
    m_goalX = -1;
    afterCaretMove(false);
}

bool EditBox::replaceSelection(const std::string& text)
{
    if (!m_text.insert(fromGbk(text), static_cast<EditMode>(m_mode)))
        return false;
    afterCaretMove(true);
    return true;
}

// The input method changes at once only if the box has the focus; otherwise the next EV_GOT_FOCUS
// applies the new mode. The text already in the box is kept as it is.
void EditBox::setInputMode(int mode)
{
    m_mode = validMode(mode) ? mode : EDIT_NORMAL;
    if (m_focused)
        setImeDetached(detachesIme(m_mode));
    // Switching to or from the password mode changes what is drawn while the text stays equal, so
    // textChanged() would wrongly keep the old widths. All lines are measured afresh instead.
    forgetMeasurements();
    afterCaretMove(false);
}

void EditBox::setTextColour(Argb colour)
{
    m_textColour = colour;
    repaint();
}

// ---------------------------------------------------------------------------
// Layout and measuring

RectF EditBox::textArea() const
{
    float right = width() - kPaddingX;
    float bottom = height() - kPaddingY;
    if (m_vBar.live())
        right = std::min(right, m_vBar.x() - x() - 1);
    if (m_hBar.live())
        bottom = std::min(bottom, m_hBar.y() - y() - 1);
    if (m_text.multiLine())
        return {kPaddingX, kPaddingY, std::max(0.0f, right - kPaddingX), std::max(0.0f, bottom - kPaddingY)};
    // One line, centred vertically.
    const float top = std::max(1.0f, std::floor((height() - m_lineHeight) / 2));
    return {kPaddingX, top, std::max(0.0f, right - kPaddingX),
            std::min(m_lineHeight, std::max(0.0f, height() - 1 - top))};
}

// Measures a line on first use and returns the stored result later. `edges` has one entry per
// UTF-16 unit plus a last one for the full width, so it is never empty and edges.back() is the
// line's width. The reference holds only until the cache is next reassigned, so don't keep it
// across textChanged() or forgetMeasurements().
const EditBox::LineCache& EditBox::lineCache(std::size_t line)
{
    // A line count that differs from the cache means it belongs to other text, so it is dropped
    // whole.
    if (m_lineCache.size() != m_text.lineCount())
        m_lineCache.assign(m_text.lineCount(), LineCache{});
    static const LineCache none{true, {}, {}, {0}};
    if (line >= m_lineCache.size())
        return none;
    LineCache& c = m_lineCache[line];
    if (c.valid)
        return c;
    const std::u16string_view text = m_text.lineText(line);
    // What is drawn: the text, or one mask character per character.
    std::u16string shown;
    // A surrogate pair adds one mask character, not two, so the masked text has as many characters
    // as the real one.
    if (m_mode == EDIT_PASSWORD) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!isLowSurrogate(text[i]) || i == 0 || !isHighSurrogate(text[i - 1]))
                shown += m_mask;
    }
    c.source.assign(text);
    c.shown = toUtf8(m_mode == EDIT_PASSWORD ? std::u16string_view(shown) : text);
    // The measurements count code points while the model counts UTF-16 units, so the loop below
    // maps one to the other. For A, a surrogate pair and B the points are p0 to p3, and the five
    // edges become p0, p1, p1, p2, p3: the second half of the pair repeats the edge of the first.
    const std::vector<float> points = characterEdges(c.shown, m_font);  // per code point, then the width
    c.edges.assign(text.size() + 1, 0);
    std::size_t point = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool secondHalf = i > 0 && i < text.size() && isLowSurrogate(text[i]) && isHighSurrogate(text[i - 1]);
        if (secondHalf) {
            c.edges[i] = c.edges[i - 1];
            continue;
        }
        // The end of the line takes the last point, the full width, even if the counts of
        // characters and points differ.
        if (i == text.size())
            point = points.empty() ? 0 : points.size() - 1;
        c.edges[i] = point < points.size() ? points[point] : (points.empty() ? 0 : points.back());
        ++point;
    }
    c.valid = true;
    return c;
}

// Keeps the measurements of lines whose text is unchanged, so typing in one line of a long text
// measures only that line again. Lines are matched by content and not by number, because an
// inserted or deleted line shifts all that follow.
void EditBox::textChanged()
{
    std::unordered_map<std::u16string, LineCache> kept;
    for (LineCache& c : m_lineCache)
        if (c.valid)
            kept.emplace(c.source, std::move(c));
    m_lineCache.assign(m_text.lineCount(), LineCache{});
    if (!kept.empty()) {
        for (std::size_t i = 0; i < m_lineCache.size(); ++i) {
            auto it = kept.find(std::u16string(m_text.lineText(i)));
            // Copied and not moved, since several lines may have the same text.
            if (it != kept.end())
                m_lineCache[i] = it->second;
        }
    }
    m_contentWidth = -1;
}

void EditBox::forgetMeasurements()
{
    m_lineCache.assign(m_text.lineCount(), LineCache{});
    m_contentWidth = -1;
}

float EditBox::lineTop(std::size_t line) const
{
    const RectF a = textArea();
    return m_text.multiLine() ? a.y + static_cast<float>(line) * m_lineHeight : a.y;
}

// The widest line decides, so the first call after an edit visits every line; lines kept by
// textChanged() cost no new measuring.
float EditBox::contentWidth()
{
    if (m_contentWidth < 0) {
        float widest = 0;
        for (std::size_t i = 0; i < m_text.lineCount(); ++i)
            widest = std::max(widest, lineCache(i).edges.back());
        m_contentWidth = widest;
    }
    return m_contentWidth;
}

float EditBox::contentHeight() const
{
    return static_cast<float>(m_text.lineCount()) * m_lineHeight;
}

// Turns a point relative to the box into the nearest caret position. With edges 0, 7 and 14 and a
// target of 10, column 1 wins (3 away against 4); on a tie the left edge wins. Points outside the
// text go to the nearest row and line end, and a single line ignores localY.
std::size_t EditBox::positionAt(float localX, float localY)
{
    const RectF a = textArea();
    std::size_t line = 0;
    if (m_text.multiLine()) {
        const double row = std::floor((localY - a.y + m_scrollY) / m_lineHeight);
        // The row is clamped while still a double, because converting a negative value to size_t
        // is undefined.
        line = static_cast<std::size_t>(std::clamp(row, 0.0, static_cast<double>(m_text.lineCount() - 1)));
    }
    const LineCache& c = lineCache(line);
    const std::u16string_view text = m_text.lineText(line);
    const float target = localX - a.x + m_scrollX;
    std::size_t best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < c.edges.size(); ++i) {
        // The middle of a surrogate pair is no caret position.
        if (i > 0 && i < text.size() && isLowSurrogate(text[i]) && isHighSurrogate(text[i - 1]))
            continue;
        const float d = std::fabs(c.edges[i] - target);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return m_text.line(line).start + best;
}

// The reverse of positionAt: the top left point of the caret, relative to the box and with
// scrolling applied. A position past the line's measured text is capped to its right end.
PointF EditBox::positionPoint(std::size_t position)
{
    const RectF a = textArea();
    const std::size_t line = m_text.lineOf(position);
    const LineCache& c = lineCache(line);
    const std::size_t column = std::min(position - m_text.line(line).start, c.edges.size() - 1);
    return {a.x + c.edges[column] - m_scrollX, lineTop(line) - (m_text.multiLine() ? m_scrollY : 0)};
}

// The bars sit inside the one-pixel frame, in window coordinates. When both exist, each is
// shortened by the other's thickness, which leaves the bottom right corner free.
void EditBox::layoutScrollBars()
{
    const float t = ScrollBar::kThickness;
    const bool hasV = m_vBar.live(), hasH = m_hBar.live();
    if (hasV)
        m_vBar.move(x() + width() - 1 - t, y() + 1, t, std::max(1.0f, height() - 2 - (hasH ? t : 0)));
    if (hasH)
        m_hBar.move(x() + 1, y() + height() - 1 - t, std::max(1.0f, width() - 2 - (hasV ? t : 0)), t);
}

void EditBox::updateScrollBars()
{
    const RectF a = textArea();
    if (m_vBar.live()) {
        m_vBar.setStep(static_cast<int>(m_lineHeight));
        m_vBar.setRange(0, static_cast<int>(std::ceil(contentHeight())));
        m_vBar.setPage(static_cast<int>(std::floor(a.h)));
        m_vBar.setPosition(static_cast<int>(std::lround(m_scrollY)));
    }
    if (m_hBar.live()) {
        m_hBar.setStep(static_cast<int>(m_lineHeight));
        // The extra pixel leaves room for the caret behind the last character; clampScroll() and
        // ensureCaretVisible() count the same pixel, and the three must agree.
        m_hBar.setRange(0, static_cast<int>(std::ceil(contentWidth() + 1)));
        m_hBar.setPage(static_cast<int>(std::floor(a.w)));
        m_hBar.setPosition(static_cast<int>(std::lround(m_scrollX)));
    }
}

// Content 150 wide in an area of 94 can scroll by at most 150 + 1 - 94 = 57. The inner max keeps
// the upper limit from falling below 0 when everything fits, which std::clamp does not allow.
void EditBox::clampScroll()
{
    const RectF a = textArea();
    m_scrollX = std::clamp(m_scrollX, 0.0f, std::max(0.0f, contentWidth() + 1 - a.w));
    m_scrollY = m_text.multiLine() ? std::clamp(m_scrollY, 0.0f, std::max(0.0f, contentHeight() - a.h)) : 0.0f;
}

void EditBox::ensureCaretVisible()
{
    const RectF a = textArea();
    const std::size_t caret = m_text.caret();
    const std::size_t line = m_text.lineOf(caret);
    const LineCache& c = lineCache(line);
    const float cx = c.edges[std::min(caret - m_text.line(line).start, c.edges.size() - 1)];
    if (cx < m_scrollX)
        m_scrollX = cx;
    else if (cx + 1 > m_scrollX + a.w)
        m_scrollX = cx + 1 - a.w;
    if (m_text.multiLine()) {
        const float top = static_cast<float>(line) * m_lineHeight;
        if (top < m_scrollY)
            m_scrollY = top;
        else if (top + m_lineHeight > m_scrollY + a.h)
            m_scrollY = top + m_lineHeight - a.h;
    }
    clampScroll();
}

// The common last step after a change of caret, selection or text. Pass true whenever the text
// changed: the line cache must be renewed first, because scrolling to the caret reads its edges. A
// box that is not live only renews its cache.
void EditBox::afterCaretMove(bool textEdited)
{
    if (textEdited)
        textChanged();
    if (!live())
        return;
    ensureCaretVisible();
    updateScrollBars();
    if (m_focused) {
        // The caret stays visible while the user works; the blink starts again.
        m_caretOn = true;
        startTimer(kCaretBlinkMs);
    }
    repaint();
}

// ---------------------------------------------------------------------------
// Input

void EditBox::typeText(const std::u16string& text)
{
    // A false answer from insert() means there is nothing to show, so the view and the remembered
    // column stay as they are.
    if (m_text.insert(text, static_cast<EditMode>(m_mode))) {
        m_goalX = -1;
        afterCaretMove(true);
    }
}

void EditBox::copySelection()
{
    // The clipboard of this system ends lines with LF alone.
    std::u16string text = m_text.selectedText();
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a", CR, LF, "b" is copied as "a", LF, "b",
        // and a lone CR stays.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        out += text[i];
    }
    backend().setClipboardText(toUtf8(out));
}

// Shared by shortcut keys and the context menu's WM_COMMAND. True means the command was carried
// out. The password mode refuses every command, which keeps the hidden text off the clipboard, and
// the read-only mode refuses paste and cut.
bool EditBox::runCommand(int command)
{
    if (m_mode == EDIT_PASSWORD)
        return false;
    switch (command) {
    case CMD_SELECT_ALL:
        m_text.selectAll();
        m_goalX = -1;
        afterCaretMove(false);
        return true;
    case CMD_COPY:
        if (!m_text.hasSelection())
            return false;
        copySelection();
        return true;
    case CMD_PASTE: {
        if (m_mode == EDIT_READ_ONLY)
            return false;
        const std::string clip = backend().clipboardText();
        if (clip.empty())
            return false;
        if (!m_text.insert(fromUtf8(clip), static_cast<EditMode>(m_mode)))
            return false;
        m_goalX = -1;
        afterCaretMove(true);
        return true;
    }
    case CMD_CUT:
        if (m_mode == EDIT_READ_ONLY || !m_text.hasSelection())
            return false;
        // The copy must come before the erase, which removes the selection it reads.
        copySelection();
        m_text.eraseSelection(static_cast<EditMode>(m_mode));
        m_goalX = -1;
        afterCaretMove(true);
        return true;
    default:
        return false;
    }
}

// Indexed by menu position. The conditions mirror the refusals in runCommand(), so an enabled item
// has something to act on; the password mode is left out because showContextMenu() opens no menu
// for it.
std::array<int, 5> EditBox::contextMenuStates() const
{
    const bool selection = m_text.hasSelection();
    std::array<int, 5> states{};
    states[MENU_CUT] = selection && m_mode != EDIT_READ_ONLY ? MENU_NORMAL : MENU_DISABLED;
    states[MENU_COPY] = selection ? MENU_NORMAL : MENU_DISABLED;
    states[MENU_PASTE] = m_mode == EDIT_READ_ONLY || backend().clipboardText().empty() ? MENU_DISABLED : MENU_NORMAL;
    states[MENU_SEPARATOR_ITEM] = MENU_NORMAL;
    states[MENU_SELECT_ALL] = m_text.empty() ? MENU_DISABLED : MENU_NORMAL;
    return states;
}

void EditBox::showContextMenu()
{
    PopupMenu* menu = toolkitStarted() ? toolkit().editContextMenu.get() : nullptr;
    if (!menu || !live() || m_mode == EDIT_PASSWORD)
        return;
    const std::array<int, 5> states = contextMenuStates();
    // The menu belongs to the toolkit and not to this box, so its item states are set again before
    // each popup.
    for (int position : {MENU_CUT, MENU_COPY, MENU_PASTE, MENU_SELECT_ALL})
        menu->setItemState(position, states[position]);
    // The chosen item comes back as WM_COMMAND through the window's focus.
    menu->popup(window());
}

void EditBox::moveVertically(int lines, bool extend)
{
    if (!m_text.multiLine())
        return;
    const std::size_t caret = m_text.caret();
    const std::size_t line = m_text.lineOf(caret);
    if (m_goalX < 0) {
        const LineCache& c = lineCache(line);
        m_goalX = c.edges[std::min(caret - m_text.line(line).start, c.edges.size() - 1)];
    }
    // A page move that overshoots stops at the first or last line; only a further move from there
    // goes to the very start or end.
    const long target = std::clamp(static_cast<long>(line) + lines, 0L, static_cast<long>(m_text.lineCount()) - 1);
    std::size_t position;
    if (target == static_cast<long>(line)) {
        // Past the first or last line: to its start or end.
        position = lines < 0 ? m_text.line(line).start : m_text.lineEnd(line);
    } else {
        const RectF a = textArea();
        // Aims at the middle of the target row, so that rounding cannot pick a neighbour. Row 4
        // with line height 15, area top 2 and scroll 30 gives y = 39.5, and positionAt() computes
        // (39.5 - 2 + 30) / 15 = 4.5, which is row 4.
        position = positionAt(a.x + m_goalX - m_scrollX,
                              a.y + static_cast<float>(target) * m_lineHeight - m_scrollY + m_lineHeight / 2);
    }
    m_text.moveCaret(position, extend);
    afterCaretMove(false);
}

// Answers 0 for keys the box uses up and -1 for those left to the window. Edits hand the input
// mode to the model, which may refuse them; the view is refreshed only when something changed.
int EditBox::keyDown(int key)
{
    const bool ctrl = backend().keyDown(VK_CONTROL_);
    const bool shift = backend().keyDown(VK_SHIFT_);
    const EditMode mode = static_cast<EditMode>(m_mode);
    const bool vertical = key == VK_UP_ || key == VK_DOWN_ || key == VK_PRIOR_ || key == VK_NEXT_;
    if (!vertical)
        m_goalX = -1;

    if (ctrl) {
        switch (key) {
        case 'A':
        case 'C':
        case 'V':
        case 'X':
            // The key code itself serves as the command number, so these shortcuts rely on the
            // CMD_ constants having the same values as the letters.
            runCommand(key);
            return 0;
        case VK_INSERT_:
            runCommand(CMD_COPY);
            return 0;
        case VK_LEFT_:
            m_text.moveCaret(m_text.previousWordStart(m_text.caret()), shift);
            afterCaretMove(false);
            return 0;
        case VK_RIGHT_:
            m_text.moveCaret(m_text.nextWordStart(m_text.caret()), shift);
            afterCaretMove(false);
            return 0;
        case VK_HOME_:
            m_text.moveCaret(0, shift);
            afterCaretMove(false);
            return 0;
        case VK_END_:
            m_text.moveCaret(m_text.size(), shift);
            afterCaretMove(false);
            return 0;
        default:
            // Other keys held with Ctrl continue below and act as they do without it, for example
            // Backspace.
            break;
        }
    }

    switch (key) {
    case VK_LEFT_:
        // With a selection and no Shift, the arrow only drops the selection and puts the caret at
        // its left end, or at its right end for the right arrow: with 1 to 3 selected, Left goes
        // to 1 and not to one before the caret.
        if (m_text.hasSelection() && !shift)
            m_text.moveCaret(m_text.selectionStart(), false);
        else
            m_text.moveCaret(m_text.previousBoundary(m_text.caret()), shift);
        afterCaretMove(false);
        return 0;
    case VK_RIGHT_:
        if (m_text.hasSelection() && !shift)
            m_text.moveCaret(m_text.selectionEnd(), false);
        else
            m_text.moveCaret(m_text.nextBoundary(m_text.caret()), shift);
        afterCaretMove(false);
        return 0;
    case VK_UP_:
        moveVertically(-1, shift);
        return 0;
    case VK_DOWN_:
        moveVertically(1, shift);
        return 0;
    case VK_PRIOR_:
    case VK_NEXT_: {
        // A page is the number of whole lines that fit, such as 60 / 15 = 4, but at least 1 so
        // that the key still moves in a very low box.
        const int lines = std::max(1, static_cast<int>(textArea().h / m_lineHeight));
        moveVertically(key == VK_PRIOR_ ? -lines : lines, shift);
        return 0;
    }
    case VK_HOME_:
        m_text.moveCaret(m_text.line(m_text.lineOf(m_text.caret())).start, shift);
        afterCaretMove(false);
        return 0;
    case VK_END_:
        m_text.moveCaret(m_text.lineEnd(m_text.lineOf(m_text.caret())), shift);
        afterCaretMove(false);
        return 0;
    case VK_DELETE_:
        if (shift)
            runCommand(CMD_CUT);
        else if (m_text.deleteForward(mode))
            afterCaretMove(true);
        return 0;
    case VK_BACK_:
        if (m_text.backspace(mode))
            afterCaretMove(true);
        return 0;
    case VK_INSERT_:
        if (shift)
            runCommand(CMD_PASTE);
        return 0;
    case VK_RETURN_:
        if (!m_text.multiLine())
            return -1;  // the window's Enter handling
        typeText(u"\r\n");
        return 0;
    case VK_TAB_:
    case VK_ESCAPE_:
        return -1;  // Tab moves the focus
    default:
        return 0;
    }
}

void EditBox::wheel(int delta)
{
    if (!m_text.multiLine())
        return;
    // A positive delta scrolls towards the start. One full step at line height 15 gives -45
    // pixels. Multiplying before dividing keeps partial steps: a third of kWheelDelta still gives
    // -15.
    const int pixels = -delta * kWheelLines * static_cast<int>(m_lineHeight) / kWheelDelta;
    if (m_vBar.live()) {
        m_vBar.scrollBy(pixels);  // its change routine scrolls and repaints
        return;
    }
    m_scrollY += static_cast<float>(pixels);
    clampScroll();
    repaint();
}

// Calls the backend only on a real change. The flag also tells the destructor whether text input
// has to be turned on again.
void EditBox::setImeDetached(bool detached)
{
    if (detached == m_imeDetached)
        return;
    m_imeDetached = detached;
    backend().setTextInput(!detached);
}

// Runs on the window thread and is the entry point for all input. Mouse events carry window
// coordinates in lparam, so the box's own position is subtracted before hit testing.
int EditBox::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_GOT_FOCUS:
        m_focused = true;
        m_caretOn = true;
        startTimer(kCaretBlinkMs);
        setImeDetached(detachesIme(m_mode));
        repaint();
        return 0;
    case EV_LOST_FOCUS:
        m_focused = false;
        m_caretOn = false;
        m_mouseSelecting = false;
        stopTimer();
        // Text input is given back here, so the next control to get the focus does not inherit the
        // detached state.
        setImeDetached(false);
        m_text.collapse();
        repaint();
        return 0;
    case EV_TIMER:
        // Ticks are used up by the caret blink and are not passed to the base, which runs
        // transitions on EV_TIMER.
        if (!m_focused) {
            stopTimer();
            return 0;
        }
        m_caretOn = !m_caretOn;
        repaint();
        return 0;
    case WM_CHAR_:
        // Printable ASCII only: other characters arrive from the input method.
        if (wparam >= 28 && wparam <= 126)
            typeText(std::u16string(1, static_cast<char16_t>(wparam)));
        return 0;
    case WM_IME_COMPOSITION_:
        // Here lparam points to a UTF-8 std::string with the text to insert; 0 is ignored.
        if (lparam)
            typeText(fromUtf8(*reinterpret_cast<const std::string*>(lparam)));
        return 0;
    case WM_KEYDOWN_:
        return keyDown(static_cast<int>(wparam));
    case WM_COMMAND_:
        runCommand(static_cast<int>(wparam));
        return 0;
    case EV_LEFT_DOWN: {
        const float lx = static_cast<float>(pointX(lparam)) - x();
        const float ly = static_cast<float>(pointY(lparam)) - y();
        const std::size_t position = positionAt(lx, ly);
        m_goalX = -1;
        // A double click selects the run around the position and does not start a drag, so a
        // slight mouse move afterwards cannot change that selection. In the password mode it acts
        // as a plain press, which keeps the structure of the hidden text from showing.
        if (wparam == kDoubleClickMark && m_mode != EDIT_PASSWORD) {
            const auto [start, end] = m_text.runAround(position);
            m_text.select(start, end);
            m_mouseSelecting = false;
        } else {
            // The double click mark is compared as a whole value, so its bits must not be read as
            // key flags.
            const bool extend = wparam != kDoubleClickMark && (wparam & MK_SHIFT_) != 0;
            m_text.moveCaret(position, extend);
            m_mouseSelecting = true;
        }
        afterCaretMove(false);
        return 0;
    }
    case WM_MOUSEMOVE_: {
        if (!m_mouseSelecting)
            return 0;
        SkinWindow* w = window();
        // The release may never reach this box, so the drag also ends once the window no longer
        // counts it as the pressed control.
        if (!w || !w->pressActive() || w->pressed() != this) {
            m_mouseSelecting = false;
            return 0;
        }
        const std::size_t position =
            positionAt(static_cast<float>(pointX(lparam)) - x(), static_cast<float>(pointY(lparam)) - y());
        // Moves within the same character change nothing and cause no repaint.
        if (position != m_text.caret()) {
            m_text.moveCaret(position, true);
            afterCaretMove(false);
        }
        return 0;
    }
    case WM_LBUTTONUP_:
        m_mouseSelecting = false;
        return 0;
    case WM_RBUTTONUP_:
        if (m_mode != EDIT_PASSWORD)
            showContextMenu();
        return 0;
    case WM_MOUSEWHEEL_:
        // The wheel delta is the signed upper half of the low 32 bits: 0xFF88 there means -120.
        // The cast to int16_t restores the sign.
        wheel(static_cast<std::int16_t>((static_cast<std::uintptr_t>(wparam) >> 16) & 0xFFFF));
        return 0;
    case EV_OPACITY_CHANGED:
        if (m_vBar.live())
            m_vBar.setOpacity(opacity());
        if (m_hBar.live())
            m_hBar.setOpacity(opacity());
        return 0;
    case EV_RESIZED:
        // The bars move first, because both calls after this take the text area from their new
        // positions.
        layoutScrollBars();
        ensureCaretVisible();
        updateScrollBars();
        return 0;
    case EV_GET_TEXT:
        // lparam points to the string that receives the answer; wparam 1 asks for UTF-8, anything
        // else for GBK.
        if (lparam)
            *reinterpret_cast<std::string*>(lparam) = wparam == 1 ? toUtf8(m_text.text()) : toGbk(m_text.text());
        return 0;
    case EV_SET_TEXT:
        // The arguments are swapped compared with EV_GET_TEXT: the string's address is in wparam
        // and the encoding in lparam. The string is only read during the call.
        if (wparam) {
            const std::string& given = *reinterpret_cast<const std::string*>(wparam);
            m_text.setText(lparam == 1 ? fromUtf8(given) : fromGbk(given));
            m_scrollX = m_scrollY = 0;
            m_goalX = -1;
            afterCaretMove(true);
        }
        return 0;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Painting

void EditBox::paint()
{
    Bitmap& target = backBuffer();
    if (target.empty())
        return;
    Painter p(target);
    // Clears to transparent, so the corners outside a rounded outline show what lies behind the
    // box.
    p.clear(0);
    const RectF whole{0, 0, width(), height()};
    if (m_rounded) {
        const Path outline = Path::rounded(whole, 4);
        p.save();
        p.clipPath(outline);
        p.fillRect(whole, m_fillColour);
        p.restore();
        p.strokePath(outline, m_borderColour);
    } else {
        p.fillRect(whole, m_fillColour);
        p.frameRect(whole, m_borderColour);
    }

    const RectF area = textArea();
    if (area.empty())
        return;
    const bool multi = m_text.multiLine();
    const float scrollY = multi ? m_scrollY : 0;
    std::size_t first = 0, last = 0;
    if (multi && m_text.lineCount() > 0) {
        // Only rows that touch the text area are drawn. With scroll 20, height 60 and line height
        // 15, these are rows 1 to 6; the clip below cuts off what sticks out.
        first = static_cast<std::size_t>(std::max(0.0f, std::floor(scrollY / m_lineHeight)));
        last = std::min(m_text.lineCount() - 1, static_cast<std::size_t>(std::ceil((scrollY + area.h) / m_lineHeight)));
    }
    const std::size_t selStart = m_text.selectionStart(), selEnd = m_text.selectionEnd();
    const Argb selectedText = argb(0xFFFFFF);

    // Text is clipped to the text area across; the selection band may reach
    // two pixels above and below it, inside the frame and the scroll bars.
    const float clipTop = std::max(1.0f, area.y - 2);
    const float clipBottom = std::min(m_hBar.live() ? m_hBar.y() - y() : height() - 1, area.bottom() + 2);
    p.save();
    p.clipRect(RectF{area.x, clipTop, area.w, std::max(0.0f, clipBottom - clipTop)});
    for (std::size_t line = first; line <= last && line < m_text.lineCount(); ++line) {
        const LineCache& c = lineCache(line);
        const float top = lineTop(line) - scrollY;
        const float left = area.x - m_scrollX;
        const RectF textRect{left, top, c.edges.back() + m_lineHeight, m_lineHeight};
        if (!c.shown.empty())
            p.drawText(c.shown, m_font, textRect, m_textColour);
        // The selected part of this line: blue, with its characters in white.
        const EditText::Line l = m_text.line(line);
        // Intersects the selection with this line in text positions. Selection 3 to 12 on a line
        // starting at 10 with length 5 gives 10 to 12, columns 0 to 2. An empty line yields no
        // band.
        const std::size_t s = std::max(selStart, l.start), e = std::min(selEnd, l.start + l.length);
        if (s < e) {
            const float x0 = c.edges[s - l.start], x1 = c.edges[e - l.start];
            const RectF band{left + x0, top - 1, x1 - x0, m_lineHeight + 2};
            p.fillRect(band, kEditSelectionColour);
            p.save();
            p.clipRect(band);
            // The whole line is drawn again in the same rectangle and clipped to the band, so the
            // white characters fall exactly on the coloured ones, even where the band cuts through
            // a glyph.
            p.drawText(c.shown, m_font, textRect, selectedText);
            p.restore();
        }
    }
    p.restore();

    // Drawn after the text clip is lifted, because the caret reaches one pixel above and two below
    // its line and may stand just past the area's right edge. Its own clip keeps it inside the
    // frame.
    if (caretShown()) {
        const PointF at = positionPoint(m_text.caret());
        if (at.x >= area.x - 1 && at.x <= area.right() + 1) {
            p.save();
            p.clipRect(RectF{1, 1, width() - 2, height() - 2});
            p.fillRect(RectF{std::floor(at.x), std::floor(at.y) - 1, 1, m_lineHeight + 3}, m_textColour);
            p.restore();
        }
    }
}

}  // namespace ui
