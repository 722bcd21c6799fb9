// The edit box in a skinned window on the headless backend: typing under
// each input mode, the input method switch, clipboard commands, the context
// menu, mouse selection, multi-line scrolling, painting, and reading the
// text from a worker thread.

#include "ui/EditBox.h"

#include "UiTestSupport.h"
#include "support/Encoding.h"
#include "ui/PopupMenu.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace support::literals;
using ui_testing::headless;
using ui_testing::TestWindow;

// Each test gets a fresh window from this fixture, while keys and clipboard live in headless() and
// outlast it. The boxes are locals of the test bodies, so they are destroyed before the window
// they sit in.
class EditBoxTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so a clipboard text or a held key cannot leak
    // into the next test through the shared backend.
    void TearDown() override
    {
        headless().setKeyDown(ui::VK_CONTROL_, false);
        headless().setKeyDown(ui::VK_SHIFT_, false);
        headless().setClipboardText("");
    }

    // A click near the right end of the box: focus, caret after the text.
    void focusAtEnd(ui::EditBox& box)
    {
        // textArea() is relative to the box, so the box's own position is added to get window
        // coordinates. The click lands 4 pixels below the top of the text, which in a multi-line
        // box means the first line: the caret then stands at that line's end, not at the end of
        // the whole text.
        const ui::RectF area = box.textArea();
        w.click(static_cast<int>(box.x() + area.right() - 2), static_cast<int>(box.y() + area.y + 4));
    }
    // Window coordinates of the caret place of `position` in a one-line box.
    std::pair<int, int> pointOf(ui::EditBox& box, std::size_t position)
    {
        // Adding 0.5 before the cast rounds to the nearest pixel. The y is simply the middle of
        // the box and ignores p.y, which is why this works for one line only.
        const ui::PointF p = box.positionPoint(position);
        return {static_cast<int>(box.x() + p.x + 0.5f), static_cast<int>(box.y() + box.height() / 2)};
    }
    // The modifier is backend state held around the key press, not a message of its own, so it has
    // to be set before the key and released after it. It takes virtual keys such as VK_END_ as
    // well as letters.
    void ctrl(int letter)
    {
        headless().setKeyDown(ui::VK_CONTROL_, true);
        w.key(letter);
        headless().setKeyDown(ui::VK_CONTROL_, false);
    }
    void shiftKey(int vk)
    {
        headless().setKeyDown(ui::VK_SHIFT_, true);
        w.key(vk);
        headless().setKeyDown(ui::VK_SHIFT_, false);
    }
    // The message carries the address of the UTF-8 string, not a copy. The string therefore has to
    // stay alive until the box has handled the message, which the tests rely on having happened
    // when send returns.
    void ime(const std::string& utf8) { w.send(ui::WM_IME_COMPOSITION_, 0, reinterpret_cast<std::intptr_t>(&utf8)); }

    // Options not set here keep their defaults. For a multi-line box these include both scroll
    // bars, as the sideways scrolling test expects.
    static ui::EditOptions mode(int inputMode, bool multiLine = false)
    {
        ui::EditOptions o;
        o.inputMode = inputMode;
        o.multiLine = multiLine;
        return o;
    }

    TestWindow w{400, 300};
};

// `expected` is the whole text after typing, not just the part that was added.
struct TypingCase {
    int mode;
    std::string initial;
    std::string typed;
    std::string expected;
};

// The filters judge characters, not whether the result is a valid number: "-" is accepted after
// "12". In "4x2" only the x is dropped, giving "42". Typing ".5." after "15" takes the first point
// and the 5, then refuses the second point because the text already has one.
TEST_F(EditBoxTest, TypingFollowsTheInputMode)
{
    const std::vector<TypingCase> cases = {
        {ui::EDIT_NORMAL, "ab", "c d", "abc d"}, {ui::EDIT_INTEGER, "12", "a", "12"},
        {ui::EDIT_INTEGER, "12", "-", "12-"},    {ui::EDIT_INTEGER, "", "4x2", "42"},
        {ui::EDIT_DECIMAL, "1.5", ".", "1.5"},   {ui::EDIT_DECIMAL, "15", ".5.", "15.5"},
        {ui::EDIT_READ_ONLY, "ab", "c", "ab"},   {ui::EDIT_PASSWORD, "", "pw", "pw"},
    };
    for (const TypingCase& c : cases) {
        ui::EditBox box;
        ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, c.initial, mode(c.mode)));
        focusAtEnd(box);
        // Typed characters go to the window's focus. Without this check the read-only case, which
        // expects no change, would pass even if the box never received the typing.
        ASSERT_EQ(w.skin->focus(), &box);
        w.type(c.typed);
        EXPECT_EQ(box.text(), c.expected)
            << "mode " << c.mode << " typing \"" << c.typed << "\" after \"" << c.initial << "\"";
    }
}

TEST_F(EditBoxTest, CharactersOutsidePrintableAsciiComeOnlyFromTheInputMethod)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24));
    focusAtEnd(box);
    w.send(ui::WM_CHAR_, 0x4E00, 0);  // a CJK unit sent as a character: ignored
    // 27 (Escape) lies below the printable range and 127 (DEL) just above it.
    w.send(ui::WM_CHAR_, 27, 0);
    w.send(ui::WM_CHAR_, 127, 0);
    EXPECT_EQ(box.text(), "");
    ime("关键词");
    EXPECT_EQ(box.text(), "关键词"_gbk);
    // The caret counts UTF-16 units, not bytes: three characters put it at 3, although the GBK
    // text returned by text() is six bytes long.
    EXPECT_EQ(box.caretPosition(), 3u);

    ui::EditBox numbers;
    ASSERT_TRUE(numbers.createEdit(w.skin.get(), 20, 80, 200, 24, "5", mode(ui::EDIT_INTEGER)));
    focusAtEnd(numbers);
    // Text from the input method passes the same mode filter as typing: the CJK character is
    // dropped and the digit is appended to "5".
    ime("一2");
    EXPECT_EQ(numbers.text(), "52");
}

// The same rule holds for the initial text and for setText. A one-line box cuts at the first
// break, be it CR LF or a lone LF; a multi-line box keeps every line and stores a lone LF as CR
// LF.
TEST_F(EditBoxTest, SingleLineBoxKeepsOnlyTheFirstLine)
{
    ui::EditBox single;
    ASSERT_TRUE(single.createEdit(w.skin.get(), 20, 40, 200, 24, "first\r\nsecond"));
    EXPECT_EQ(single.text(), "first");
    single.setText("a\nb");
    EXPECT_EQ(single.text(), "a");

    ui::EditBox multi;
    ASSERT_TRUE(multi.createEdit(w.skin.get(), 20, 80, 200, 100, "first\r\nsecond", mode(ui::EDIT_NORMAL, true)));
    EXPECT_EQ(multi.text(), "first\r\nsecond");
    multi.setText("a\nb");
    EXPECT_EQ(multi.text(), "a\r\nb");
}

// The `plain` box outlives the loop, so moving the focus to it shows that the input method comes
// back, and each round starts from the enabled state.
TEST_F(EditBoxTest, InputMethodIsDetachedWhileAModeOneToFourBoxHasTheFocus)
{
    ui::EditBox plain;
    ASSERT_TRUE(plain.createEdit(w.skin.get(), 20, 200, 200, 24));
    // Counting from one constant to the other relies on the mode values being consecutive, with
    // EDIT_NORMAL first.
    for (int m = ui::EDIT_NORMAL; m <= ui::EDIT_DECIMAL; ++m) {
        ui::EditBox box;
        ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "1", mode(m)));
        focusAtEnd(box);
        EXPECT_EQ(headless().textInputEnabled(), m == ui::EDIT_NORMAL) << "mode " << m;
        focusAtEnd(plain);
        EXPECT_TRUE(headless().textInputEnabled()) << "mode " << m;
    }
    // Changing the mode of the focused box switches at once.
    focusAtEnd(plain);
    plain.setInputMode(ui::EDIT_INTEGER);
    EXPECT_FALSE(headless().textInputEnabled());
    plain.setInputMode(ui::EDIT_NORMAL);
    EXPECT_TRUE(headless().textInputEnabled());
}

// One flag per command, telling whether it has any effect in that mode. Where a flag is false, the
// text and the clipboard must stay exactly as they were.
struct ClipboardCase {
    int mode;
    bool selectAllSelects;
    bool copyCopies;
    bool cutCuts;
    bool pasteInserts;
};

// The steps build on each other. In normal mode Ctrl+X empties the box, so pasting "45" leaves
// "45"; in read-only mode "123" survives the cut and the paste alike. The digits are chosen so
// that integer mode accepts the pasted text too.
TEST_F(EditBoxTest, ClipboardCommandsFollowTheInputMode)
{
    const std::vector<ClipboardCase> cases = {
        {ui::EDIT_NORMAL, true, true, true, true},
        {ui::EDIT_READ_ONLY, true, true, false, false},
        {ui::EDIT_PASSWORD, false, false, false, false},
        {ui::EDIT_INTEGER, true, true, true, true},
    };
    for (const ClipboardCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ui::EditBox box;
        ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "123", mode(c.mode)));
        focusAtEnd(box);
        headless().setClipboardText("old");

        ctrl('A');
        EXPECT_EQ(box.selectionStart() == 0 && box.selectionEnd() == 3, c.selectAllSelects);
        // Selecting directly makes copy and cut independent of whether Ctrl+A worked, so a refusal
        // in the next steps comes from the mode and not from an empty selection.
        box.setSelection(0, 3);  // as the mouse would select
        ctrl('C');
        EXPECT_EQ(headless().clipboardText(), c.copyCopies ? "123" : "old");

        // The copy may have left "123" on the clipboard, which would hide whether the cut put it
        // there. Restoring "old" keeps the two apart.
        headless().setClipboardText("old");
        ctrl('X');
        EXPECT_EQ(box.text(), c.cutCuts ? "" : "123");
        EXPECT_EQ(headless().clipboardText(), c.cutCuts ? "123" : "old");

        // After a successful cut the box is empty and position 3 lies past its end. The paste is
        // still expected to give plain "45".
        box.setSelection(3, 3);
        headless().setClipboardText("45");
        ctrl('V');
        // The text the paste starts from depends on whether the cut went through.
        const std::string before = c.cutCuts ? "" : "123";
        EXPECT_EQ(box.text(), c.pasteInserts ? before + "45" : before);
    }
}

TEST_F(EditBoxTest, MenuCommandsArriveThroughTheWindow)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "hello world"));
    focusAtEnd(box);
    // The window hands WM_COMMAND to its focus: 65 select all, 67 copy, 86 paste.
    w.send(ui::WM_COMMAND_, 65, 0);
    EXPECT_EQ(box.selectedText(), "hello world");
    w.send(ui::WM_COMMAND_, 67, 0);
    EXPECT_EQ(headless().clipboardText(), "hello world");
    // Selects " world" with its leading space, so the paste replaces it and joins directly onto
    // "hello".
    box.setSelection(5, 11);
    headless().setClipboardText("\xe4\xbd\xa0\xe5\xa5\xbd\nthere");  // "你好\nthere" from this system's clipboard
    w.send(ui::WM_COMMAND_, 86, 0);
    EXPECT_EQ(box.text(), "hello你好"_gbk);  // one line only
    // 88 is the cut command. The paste has left a caret without a selection, so there is nothing
    // for it to remove.
    w.send(ui::WM_COMMAND_, 88, 0);          // nothing selected: nothing cut
    EXPECT_EQ(box.text(), "hello你好"_gbk);

    ui::EditBox multi;
    ASSERT_TRUE(multi.createEdit(w.skin.get(), 20, 80, 200, 100, "", mode(ui::EDIT_NORMAL, true)));
    focusAtEnd(multi);
    headless().setClipboardText("a\nb");
    w.send(ui::WM_COMMAND_, 86, 0);
    EXPECT_EQ(multi.text(), "a\r\nb");
    // Copying gives the clipboard this system's line ends.
    w.send(ui::WM_COMMAND_, 65, 0);
    // The clipboard still holds "a\nb" from the paste. Unless it is cleared, the last check would
    // pass even if nothing were copied.
    headless().setClipboardText("");
    w.send(ui::WM_COMMAND_, 67, 0);
    EXPECT_EQ(headless().clipboardText(), "a\nb");
}

// What the box holds, whether all of it is selected and what the clipboard offers, with the item
// states that must follow.
struct MenuCase {
    int mode;
    std::string text;
    bool selectAll;
    std::string clipboard;
    std::array<int, 5> states;  // cut, copy, paste, separator, select all
};

// Asks the box for the states directly, without opening a menu. Cut and copy need a selection,
// paste needs text on the clipboard, and select all needs text in the box. Read-only mode turns
// off cut and paste whatever else holds, so with a selection and a full clipboard it gives D, N,
// D, N, N.
TEST_F(EditBoxTest, ContextMenuStatesFollowSelectionModeAndClipboard)
{
    const int D = ui::MENU_DISABLED, N = ui::MENU_NORMAL;
    const std::vector<MenuCase> cases = {
        {ui::EDIT_NORMAL, "abc", true, "x", {N, N, N, N, N}},    {ui::EDIT_NORMAL, "abc", false, "x", {D, D, N, N, N}},
        {ui::EDIT_NORMAL, "abc", false, "", {D, D, D, N, N}},    {ui::EDIT_NORMAL, "", false, "x", {D, D, N, N, D}},
        {ui::EDIT_READ_ONLY, "abc", true, "x", {D, N, D, N, N}}, {ui::EDIT_INTEGER, "12", true, "x", {N, N, N, N, N}},
    };
    for (const MenuCase& c : cases) {
        ui::EditBox box;
        ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, c.text, mode(c.mode)));
        if (c.selectAll)
            box.setSelection(0, c.text.size());
        headless().setClipboardText(c.clipboard);
        EXPECT_EQ(box.contextMenuStates(), c.states) << "mode " << c.mode << " text \"" << c.text << "\"";
    }
}

TEST_F(EditBoxTest, ReadOnlyBoxContextMenuOffersCopyOnly)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "read me", mode(ui::EDIT_READ_ONLY)));
    focusAtEnd(box);
    ctrl('A');
    headless().setClipboardText("something");
    // The menu belongs to the toolkit and is not the box's own, so its item states are whatever
    // the box last opening it has set.
    ui::PopupMenu& menu = *ui::toolkit().editContextMenu;

    bool wasOpen = false;
    std::array<int, 5> seen{};
    // Has to be posted before the right click, because sending the click does not return while the
    // menu is open. The menu's wait runs this function, which records the states and then closes
    // the menu so that the test can go on.
    ui::postToWindowThread([&] {
        wasOpen = menu.isOpen();
        for (int i = 0; i < 5; ++i)
            seen[i] = menu.itemState(i);
        menu.close();
    });
    // The box covers x 20 to 220 and y 40 to 64, so (60, 52) is inside it.
    w.move(60, 52);
    w.send(ui::WM_RBUTTONUP_, 0, ui::packPoint(60, 52));  // returns when the menu has closed
    EXPECT_TRUE(wasOpen);
    // The states stay readable after the menu has closed.
    EXPECT_EQ(menu.itemState(0), ui::MENU_DISABLED);  // cut
    EXPECT_EQ(seen, (std::array<int, 5>{ui::MENU_DISABLED, ui::MENU_NORMAL, ui::MENU_DISABLED, ui::MENU_NORMAL,
                                        ui::MENU_NORMAL}));
    EXPECT_EQ(box.text(), "read me");
}

TEST_F(EditBoxTest, PasswordBoxHasNoContextMenu)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "secret", mode(ui::EDIT_PASSWORD)));
    focusAtEnd(box);
    ui::PopupMenu& menu = *ui::toolkit().editContextMenu;
    bool opened = false;
    // If a menu did open, this would record it and close it again, so the test would fail instead
    // of waiting for ever inside the send.
    ui::postToWindowThread([&] {
        opened = menu.isOpen();
        menu.close();
    });
    w.send(ui::WM_RBUTTONUP_, 0, ui::packPoint(60, 52));
    EXPECT_FALSE(opened);
    // With no menu there is no wait to run the posted function, so it can still be queued here. It
    // refers to `opened` and `menu` by reference and has to run before these locals go out of
    // scope.
    ui::processPending();
}

TEST_F(EditBoxTest, ChoosingCutInTheMenuCutsTheSelection)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "cut this"));
    focusAtEnd(box);
    box.setSelection(0, 4);
    ui::PopupMenu& menu = *ui::toolkit().editContextMenu;
    bool clicked = false;
    // Plays the user while the right click below waits for the menu. There is no close() here:
    // choosing the item has to end the menu by itself, or the send would not return.
    ui::postToWindowThread([&] {
        ui::SkinWindow* menuWindow = menu.menuWindow();
        const std::vector<ui::Control*> items = menu.itemControls();
        if (!menuWindow || items.empty())
            return;
        const ui::RectF r = items[0]->rect();  // "剪切(&T)"
        // The menu has a window of its own, so the mouse messages go into that one and not through
        // the test window. The cast holds because every window here comes from the headless
        // backend.
        auto& native = static_cast<ui::HeadlessWindow&>(*menuWindow->hwnd());
        const auto at = ui::packPoint(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
        // Move, press and release all at the centre of the item, in the order a real click would
        // arrive.
        native.inject(ui::WM_MOUSEMOVE_, 0, at);
        native.inject(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, at);
        native.inject(ui::WM_LBUTTONUP_, 0, at);
        clicked = true;
    });
    w.move(60, 52);
    w.send(ui::WM_RBUTTONUP_, 0, ui::packPoint(60, 52));
    // Tells a click that was never made apart from a cut that did not work.
    ASSERT_TRUE(clicked);
    EXPECT_EQ(box.text(), "this");
    EXPECT_EQ(headless().clipboardText(), "cut ");
}

TEST_F(EditBoxTest, MouseSelectsByDragDoubleClickAndShiftClick)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 300, 24, "hello world"));
    int doubleClicks = 0;
    box.setEventHandler(ui::EV_DOUBLE_CLICK, [&](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        ++doubleClicks;
        return 0;
    });

    // All places share the same y, since the box has one line. The names made of underscores only
    // take up the second value of each pair.
    auto [x1, y] = pointOf(box, 1);
    auto [x4, _] = pointOf(box, 4);
    w.move(x1, y);
    // The press sets the anchor at 1 and the move to 4 drags the caret along, which selects "ell",
    // positions 1 to 4 with the end excluded.
    w.press(x1, y);
    EXPECT_EQ(box.caretPosition(), 1u);
    w.move(x4, y);  // dragging extends
    w.release(x4, y);
    EXPECT_EQ(box.selectionStart(), 1u);
    EXPECT_EQ(box.selectionEnd(), 4u);
    EXPECT_EQ(box.selectedText(), "ell");
    w.move(x1, y);  // moving without the button changes nothing
    EXPECT_EQ(box.selectedText(), "ell");

    // Shift+click extends from the anchor.
    auto [x9, __] = pointOf(box, 9);
    // Here Shift travels in the message's own flags and not through the backend's key state. The
    // anchor is still 1 from the drag, so the selection becomes 1 to 9.
    w.send(ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_ | ui::MK_SHIFT_, ui::packPoint(x9, y));
    w.release(x9, y);
    EXPECT_EQ(box.selectionStart(), 1u);
    EXPECT_EQ(box.selectionEnd(), 9u);

    // Double-click: the word under the pointer; the owner's handler runs once.
    auto [x8, ___] = pointOf(box, 8);
    // A double-click reaches a window as press, release, double press, release. The first click
    // also drops the Shift selection, so "world" can only come from the double press at 8, inside
    // the run from 6 to 11.
    w.click(x8, y);
    w.press(x8, y, true);
    w.release(x8, y);
    EXPECT_EQ(box.selectedText(), "world");
    EXPECT_EQ(doubleClicks, 1);
}

// Each step starts from the caret the last one left. From 3, Left goes to 2 and Backspace removes
// the b; Home and Delete then take the a. Typing "xy" leaves the caret at 2, so Shift+Home selects
// exactly those two letters and "z" replaces them.
TEST_F(EditBoxTest, KeysMoveTheCaretAndDelete)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "abc"));
    focusAtEnd(box);
    EXPECT_EQ(box.caretPosition(), 3u);
    w.key(ui::VK_LEFT_);
    w.key(ui::VK_BACK_);
    EXPECT_EQ(box.text(), "ac");
    w.key(ui::VK_HOME_);
    w.key(ui::VK_DELETE_);
    EXPECT_EQ(box.text(), "c");
    w.type("xy");
    EXPECT_EQ(box.text(), "xyc");
    shiftKey(ui::VK_HOME_);
    EXPECT_EQ(box.selectedText(), "xy");
    w.type("z");
    EXPECT_EQ(box.text(), "zc");
    w.key(ui::VK_END_);
    // Selects 1 to 2 in "zc". The plain Left after it must end at 1; if it collapsed the selection
    // and also moved, the caret would be at 0.
    shiftKey(ui::VK_LEFT_);
    w.key(ui::VK_LEFT_);  // collapses to the selection's start
    EXPECT_EQ(box.caretPosition(), 1u);
    EXPECT_FALSE(box.model().hasSelection());
    // Tab is left to the window (focus moves on); Return in a one-line box too.
    EXPECT_EQ(box.onEvent(ui::WM_KEYDOWN_, ui::VK_TAB_, 0), -1);
    // -1 is the answer for a key the box does not take. The event goes straight to the box so that
    // this answer can be seen.
    EXPECT_EQ(box.onEvent(ui::WM_KEYDOWN_, ui::VK_RETURN_, 0), -1);
}

// Tries both ways of deleting: Backspace at a bare caret and Delete over a selection. The refused
// Delete must also leave the selection standing.
TEST_F(EditBoxTest, ReadOnlyBoxRefusesDeleting)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "fixed", mode(ui::EDIT_READ_ONLY)));
    focusAtEnd(box);
    w.key(ui::VK_BACK_);
    ctrl('A');
    w.key(ui::VK_DELETE_);
    EXPECT_EQ(box.text(), "fixed");
    EXPECT_EQ(box.selectedText(), "fixed");
}

TEST_F(EditBoxTest, MultiLineBoxScrollsWithItsBar)
{
    // The program's keyword box: 130 x 108 with a vertical bar only.
    ui::EditBox box;
    ui::EditOptions o = mode(ui::EDIT_NORMAL, true);
    // Replaces the default bars, so the horizontal one is not created at all.
    o.scrollBars = ui::EDIT_SCROLL_VERTICAL;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 40, 60, 130, 108, "", o));
    ui::ScrollBar* bar = box.verticalScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(box.horizontalScrollBar(), nullptr);
    EXPECT_EQ(bar->parent(), &box);
    EXPECT_FALSE(bar->scrollable());

    // The breaks stand between the lines and not after the last one, so this makes exactly 20
    // lines; the Return further down brings them to 21.
    std::string lines;
    for (int i = 1; i <= 20; ++i)
        lines += "keyword" + std::to_string(i) + (i < 20 ? "\r\n" : "");
    box.setText(lines);
    EXPECT_TRUE(bar->scrollable());
    EXPECT_EQ(box.scrollY(), 0);

    focusAtEnd(box);
    ctrl(ui::VK_END_);  // caret to the end: the last line comes into view
    // Must name the font the box itself draws with, the default family at size 12, or the
    // distances below would not match its lines.
    const float lineHeight = ui::lineHeight(ui::Font{ui::toolkit().defaultFont.family, 12, 0});
    EXPECT_GT(box.scrollY(), 10 * lineHeight);
    EXPECT_EQ(bar->position(), static_cast<int>(box.scrollY()));
    EXPECT_EQ(bar->position(), bar->maxPosition());

    // One wheel notch up scrolls three lines.
    const float before = box.scrollY();
    // The high word of the parameter is the wheel turn, where 120 is one notch and a positive
    // value means up. The box steps by line heights rounded up to whole pixels, hence the ceil in
    // the check and its tolerance of one pixel.
    w.send(ui::WM_MOUSEWHEEL_, static_cast<std::intptr_t>(120 << 16), ui::packPoint(80, 100));
    EXPECT_NEAR(box.scrollY(), before - 3 * std::ceil(lineHeight), 1.0);

    // Dragging the bar's thumb to the top scrolls the text back.
    const ui::RectF thumb = bar->thumbRect();
    // thumbRect() is relative to the bar, but bar->x() and bar->y() are already window
    // coordinates, although the bar's parent is the box.
    const int tx = static_cast<int>(bar->x() + 5), ty = static_cast<int>(bar->y() + thumb.y + thumb.h / 2);
    w.move(tx, ty);
    w.press(tx, ty);
    // The box ends at y 168, so ty - 200 is negative: the drag continues outside the window and
    // the position must stop at 0.
    w.move(tx, ty - 200);
    w.release(tx, ty - 200);
    EXPECT_EQ(box.scrollY(), 0);

    // Up and Down move by lines; Return breaks a line.
    ctrl(ui::VK_HOME_);
    w.key(ui::VK_DOWN_);
    w.key(ui::VK_DOWN_);
    EXPECT_EQ(box.model().lineOf(box.caretPosition()), 2u);
    w.key(ui::VK_END_);
    w.key(ui::VK_RETURN_);
    w.type("new");
    EXPECT_EQ(box.model().lineCount(), 21u);
    EXPECT_EQ(box.model().lineText(3), u"new");
}

TEST_F(EditBoxTest, LongLinesScrollSidewaysToKeepTheCaretInView)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 80, 24, "a text far wider than its narrow box"));
    focusAtEnd(box);
    w.key(ui::VK_END_);
    const ui::RectF area = box.textArea();
    EXPECT_GT(box.scrollX(), 0);
    // positionPoint already takes the scrolling into account, so the caret can be compared with
    // the visible area as it is.
    const float caretX = box.positionPoint(box.caretPosition()).x;
    EXPECT_GE(caretX, area.x);
    EXPECT_LE(caretX, area.right());
    w.key(ui::VK_HOME_);
    EXPECT_EQ(box.scrollX(), 0);
    // Deleting the text pulls the view back.
    w.key(ui::VK_END_);
    ctrl('A');
    w.key(ui::VK_BACK_);
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(box.scrollX(), 0);

    // A multi-line box with both bars: the horizontal one follows the widest line.
    ui::EditBox multi;
    ASSERT_TRUE(multi.createEdit(w.skin.get(), 20, 80, 120, 80, "short\r\nthis line is much wider than the box\r\nx",
                                 mode(ui::EDIT_NORMAL, true)));
    ui::ScrollBar* across = multi.horizontalScrollBar();
    ASSERT_NE(across, nullptr);
    ASSERT_NE(multi.verticalScrollBar(), nullptr);
    EXPECT_TRUE(across->scrollable());
    EXPECT_FALSE(multi.verticalScrollBar()->scrollable());
    // The click leaves the caret in "short", so Down and End are needed to reach the end of the
    // wide line. The three lines fit the height, which keeps the vertical bar idle.
    focusAtEnd(multi);
    w.key(ui::VK_DOWN_);
    w.key(ui::VK_END_);
    EXPECT_GT(multi.scrollX(), 0);
    // The bar holds whole pixels while the box scrolls by fractions, so the offset is rounded
    // before they are compared.
    EXPECT_EQ(across->position(), static_cast<int>(std::lround(multi.scrollX())));
    // The box's opacity is passed on to its bars.
    multi.setOpacity(120);
    EXPECT_EQ(across->opacity(), 120);
    EXPECT_EQ(multi.verticalScrollBar()->opacity(), 120);
}

TEST_F(EditBoxTest, DoubleClickHandlerMayClearTheBox)
{
    // What the program's keyword box does on a double-click.
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 100, "one\r\ntwo", mode(ui::EDIT_NORMAL, true)));
    // The handler runs while the box is still handling the press, so the text vanishes in the
    // middle of it. Afterwards the caret must be at 0 and not at a place in the old text, and
    // typing must work as usual.
    box.setEventHandler(ui::EV_DOUBLE_CLICK, [&](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        box.setText("");
        return 0;
    });
    w.click(30, 50);
    w.press(30, 50, true);
    w.release(30, 50);
    EXPECT_EQ(box.text(), "");
    EXPECT_EQ(box.caretPosition(), 0u);
    w.type("x");
    EXPECT_EQ(box.text(), "x");
}

TEST_F(EditBoxTest, SelectionIsPaintedBlueWithWhiteText)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 240, 26, "Hello World"));
    focusAtEnd(box);
    box.setSelection(0, 5);
    // The x of positions 0, 5 and 11 bounds the two words, so the pixel counts follow the font's
    // real widths instead of fixed numbers.
    const ui::PointF from = box.positionPoint(0), to = box.positionPoint(5), end = box.positionPoint(11);
    const int left = static_cast<int>(box.x() + from.x), right = static_cast<int>(box.x() + to.x);
    const int top = static_cast<int>(box.y() + from.y);
    const int bottom =
        top + static_cast<int>(std::ceil(ui::lineHeight(ui::Font{ui::toolkit().defaultFont.family, 12, 0})));
    // A band narrower than this would leave too few pixels for the counts below to mean anything.
    ASSERT_GT(right - left, 10);

    auto isSelectionBlue = [](ui::Argb c) {
        return std::abs(ui::redOf(c) - 0x33) <= 2 && std::abs(ui::greenOf(c) - 0x99) <= 2 &&
               std::abs(ui::blueOf(c) - 0xFF) <= 2;
    };
    // Red and green may fall to 200 so that softened glyph edges still count as white. The
    // selection colour, with a red of 0x33, is far from passing.
    auto isWhite = [](ui::Argb c) { return ui::redOf(c) > 200 && ui::greenOf(c) > 200 && ui::blueOf(c) > 240; };
    auto isDark = [](ui::Argb c) { return ui::luminance(c) < 100; };
    // Counts matching pixels of the composed window over the text's rows, from x0 up to but not
    // including x1. Callers move their limits in by a pixel to keep off the blended edges.
    auto count = [&](int x0, int x1, auto&& test) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = x0; x < x1; ++x)
                n += test(w.composed(x, y)) ? 1 : 0;
        return n;
    };
    // The band's top row lies above the glyphs: plain selection colour.
    EXPECT_TRUE(isSelectionBlue(w.composed(left + 2, top - 1))) << std::hex << w.composed(left + 2, top - 1);
    EXPECT_TRUE(isSelectionBlue(w.composed(right - 2, top - 1)));
    // Inside the band: blue background and white letters, nothing dark.
    EXPECT_GT(count(left + 1, right - 1, isSelectionBlue), 20);
    EXPECT_GT(count(left + 1, right - 1, isWhite), 10);
    EXPECT_EQ(count(left + 1, right - 1, isDark), 0);
    // The unselected word: dark letters, no blue.
    const int restLeft = static_cast<int>(box.x() + box.positionPoint(6).x) + 1;
    const int restRight = static_cast<int>(box.x() + end.x) - 1;
    EXPECT_GT(count(restLeft, restRight, isDark), 10);
    EXPECT_EQ(count(restLeft, restRight, isSelectionBlue), 0);

    // Losing the focus collapses the selection: the blue goes away.
    ui::EditBox other;
    ASSERT_TRUE(other.createEdit(w.skin.get(), 20, 100, 200, 24));
    focusAtEnd(other);
    EXPECT_FALSE(box.model().hasSelection());
    EXPECT_EQ(count(left + 1, right - 1, isSelectionBlue), 0);
}

TEST_F(EditBoxTest, CaretBlinksWhileFocused)
{
    ui::EditBox box;
    ASSERT_TRUE(box.createEdit(w.skin.get(), 20, 40, 200, 24, "abc"));
    EXPECT_FALSE(box.caretShown());
    focusAtEnd(box);
    EXPECT_TRUE(box.caretShown());
    const int caretX = static_cast<int>(box.x() + box.positionPoint(3).x);
    const int caretY = static_cast<int>(box.y() + box.height() / 2);
    EXPECT_TRUE(ui::luminance(w.composed(caretX, caretY)) < 60);
    // The blink needs the message loop, so the test runs it until the state changes. Seeing the
    // caret go and come back shows that the blinking repeats and does not merely hide the caret
    // once.
    EXPECT_TRUE(ui::runLoopUntil([&] { return !box.caretShown(); }, 2000));
    EXPECT_TRUE(ui::luminance(w.composed(caretX, caretY)) > 150);
    EXPECT_TRUE(ui::runLoopUntil([&] { return box.caretShown(); }, 2000));
}

TEST_F(EditBoxTest, PasswordBoxShowsOnlyMasks)
{
    ui::EditOptions o = mode(ui::EDIT_PASSWORD);
    // The plain pair is the control: the same texts must give different pictures there, or equal
    // pictures in the password pair would prove nothing.
    ui::EditBox narrow, wide, plainNarrow, plainWide;
    ASSERT_TRUE(narrow.createEdit(w.skin.get(), 20, 40, 150, 24, "iii", o));
    ASSERT_TRUE(wide.createEdit(w.skin.get(), 20, 80, 150, 24, "WWW", o));
    ASSERT_TRUE(plainNarrow.createEdit(w.skin.get(), 20, 120, 150, 24, "iii"));
    ASSERT_TRUE(plainWide.createEdit(w.skin.get(), 20, 160, 150, 24, "WWW"));
    // Loops over the size of `a` only, so both boxes need the same size. They are compared before
    // any of them has the focus, which keeps a caret out of the pictures.
    auto samePicture = [](const ui::Bitmap& a, const ui::Bitmap& b) {
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE(samePicture(narrow.backBuffer(), wide.backBuffer()));
    EXPECT_FALSE(samePicture(plainNarrow.backBuffer(), plainWide.backBuffer()));
    EXPECT_EQ(wide.text(), "WWW");

    // No run selection by double-click in a password box.
    focusAtEnd(wide);
    // The point lies in `wide`, which starts at y 80. In a normal box a double press there would
    // select the run of letters.
    w.press(30, 92, true);
    w.release(30, 92);
    EXPECT_FALSE(wide.model().hasSelection());
}

TEST_F(EditBoxTest, WorkerThreadReadsAndSetsTheText)
{
    ui::EditBox box;
    ASSERT_TRUE(
        box.createEdit(w.skin.get(), 20, 40, 200, 100, "关键词一\r\n关键词二"_gbk, mode(ui::EDIT_NORMAL, true)));
    // Set last by the worker, so the loop below goes on until all three calls on the box are
    // through.
    std::atomic<bool> done{false};
    std::string seen, after;
    std::thread worker([&] {
        seen = box.text();
        box.setText("来自线程"_gbk);
        after = box.text();
        done = true;
    });
    // The worker waits for this (the window) thread, which runs the loop.
    EXPECT_TRUE(ui::runLoopUntil([&] { return done.load(); }, 5000));
    // Joining before the loop had run would block the thread the worker is waiting for, and
    // neither could go on. The join also makes `seen` and `after` ready to read here.
    worker.join();
    EXPECT_EQ(seen, "关键词一\r\n关键词二"_gbk);
    EXPECT_EQ(after, "来自线程"_gbk);
    EXPECT_EQ(box.text(), after);
}

}  // namespace
