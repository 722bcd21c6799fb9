// The edit box's text model on its own: line breaks, the input modes'
// filters, deleting across line breaks and surrogate pairs, word runs.

#include "ui/EditText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::EditMode;
using ui::EditText;

// For failure messages only. Each unit outside ASCII becomes '?', so a surrogate pair shows as
// two, and different texts can look alike.
std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// `lines` counts empty lines as well, including the one after a closing break.
struct SetTextCase {
    bool multiLine;
    std::u16string given;
    std::u16string kept;
    std::size_t lines;
};

// CR LF is one break, while a lone CR or LF is a break of its own. So "a\r\n\nb\r\n" has three
// breaks and four lines: a, an empty one, b and another empty one. Empty text still has one line.
TEST(EditText, SetTextNormalisesLineBreaks)
{
    const std::vector<SetTextCase> cases = {
        {false, u"ab\r\ncd", u"ab", 1},
        {false, u"ab\ncd", u"ab", 1},
        {false, u"\r\nab", u"", 1},
        {true, u"ab\r\ncd", u"ab\r\ncd", 2},
        {true, u"ab\ncd", u"ab\r\ncd", 2},
        {true, u"ab\rcd", u"ab\r\ncd", 2},
        {true, u"a\r\n\nb\r\n", u"a\r\n\r\nb\r\n", 4},
        {true, u"", u"", 1},
    };
    for (const SetTextCase& c : cases) {
        EditText text(c.multiLine);
        text.setText(c.given);
        EXPECT_EQ(text.text(), c.kept) << narrow(c.given);
        EXPECT_EQ(text.lineCount(), c.lines) << narrow(c.given);
        EXPECT_EQ(text.caret(), 0u);
    }
}

TEST(EditText, LineIndex)
{
    EditText text(true);
    text.setText(u"ab\r\n\r\ncde");
    ASSERT_EQ(text.lineCount(), 3u);
    EXPECT_EQ(text.line(0).start, 0u);
    EXPECT_EQ(text.line(0).length, 2u);
    EXPECT_EQ(text.line(1).start, 4u);
    EXPECT_EQ(text.line(1).length, 0u);
    EXPECT_EQ(text.line(2).start, 6u);
    EXPECT_EQ(text.lineText(2), u"cde");
    EXPECT_EQ(text.lineOf(0), 0u);
    EXPECT_EQ(text.lineOf(2), 0u);
    EXPECT_EQ(text.lineOf(4), 1u);
    EXPECT_EQ(text.lineOf(9), 2u);
}

// The mode is handed to each insert, since the text model does not hold one.
struct InsertCase {
    EditMode mode;
    bool multiLine;
    std::u16string initial;
    std::size_t anchor, caret;  // selection before typing
    std::u16string typed;
    std::u16string expected;
};

// Unwanted characters are dropped one by one and the rest goes in: "1.2.3" in decimal mode loses
// its second point and becomes "1.23". A break ends the insertion in a one-line text, giving
// "abx", and in integer mode is dropped even where several lines are allowed.
TEST(EditText, InputModesFilterWhatIsTyped)
{
    using namespace ui;
    const std::vector<InsertCase> cases = {
        {EDIT_INTEGER, false, u"12", 2, 2, u"a", u"12"},
        {EDIT_INTEGER, false, u"12", 2, 2, u"-", u"12-"},
        {EDIT_INTEGER, false, u"", 0, 0, u"1a2.3", u"123"},
        {EDIT_DECIMAL, false, u"1.5", 3, 3, u".", u"1.5"},
        {EDIT_DECIMAL, false, u"15", 2, 2, u".", u"15."},
        {EDIT_DECIMAL, false, u"", 0, 0, u"1.2.3", u"1.23"},
        {EDIT_DECIMAL, false, u"15", 2, 2, u"/", u"15"},
        {EDIT_DECIMAL, false, u"15", 2, 2, u"-", u"15-"},
        // The point being replaced does not count.
        {EDIT_DECIMAL, false, u"1.5", 1, 2, u".", u"1.5"},
        {EDIT_DECIMAL, false, u"1.5", 1, 2, u",", u"1.5"},
        {EDIT_READ_ONLY, false, u"ab", 2, 2, u"c", u"ab"},
        {EDIT_PASSWORD, false, u"", 0, 0, u"pw!", u"pw!"},
        {EDIT_NORMAL, false, u"ab", 2, 2, u"x\r\ny", u"abx"},
        {EDIT_NORMAL, true, u"ab", 2, 2, u"x\ny", u"abx\r\ny"},
        {EDIT_NORMAL, false, u"ab", 1, 1, u"\x01\x1b", u"ab"},
        {EDIT_NORMAL, false, u"ab", 0, 2, u"关键词", u"关键词"},
        {EDIT_INTEGER, true, u"1", 1, 1, u"\r\n", u"1"},
    };
    for (const InsertCase& c : cases) {
        EditText text(c.multiLine);
        text.setText(c.initial);
        text.select(c.anchor, c.caret);
        // The result decides what is expected of the selection: untouched when the insert was
        // refused, collapsed when it went in.
        const bool changed = text.insert(c.typed, c.mode);
        EXPECT_EQ(text.text(), c.expected)
            << "mode " << c.mode << " typing " << narrow(c.typed) << " into " << narrow(c.initial);
        // A refused character leaves the selection alone.
        if (!changed) {
            EXPECT_EQ(text.anchor(), c.anchor);
            EXPECT_EQ(text.caret(), c.caret);
        } else {
            EXPECT_FALSE(text.hasSelection());
        }
    }
}

// A break and a surrogate pair each go as one step though they take two units. Backspace at 3
// removes CR and LF together and leaves the caret at 1; Delete at 2 then removes both halves of
// the pair.
TEST(EditText, DeletingStepsOverLineBreaksAndSurrogatePairs)
{
    EditText text(true);
    text.setText(u"a\r\nb\U0001F600c");  // b, a pair, c
    text.moveCaret(3, false);            // start of the second line
    EXPECT_TRUE(text.backspace(ui::EDIT_NORMAL));
    EXPECT_EQ(text.text(), u"ab\U0001F600c");
    EXPECT_EQ(text.caret(), 1u);
    text.moveCaret(2, false);
    EXPECT_TRUE(text.deleteForward(ui::EDIT_NORMAL));
    EXPECT_EQ(text.text(), u"abc");
    EXPECT_FALSE(text.backspace(ui::EDIT_READ_ONLY));
    EXPECT_FALSE(text.deleteForward(ui::EDIT_READ_ONLY));
    text.moveCaret(0, false);
    EXPECT_FALSE(text.backspace(ui::EDIT_NORMAL));
    EXPECT_EQ(text.text(), u"abc");
}

TEST(EditText, PositionsStayOnCharacterBoundaries)
{
    EditText text(true);
    text.setText(u"a\r\nb\U0001F600");
    // Both places move back to the start of what they split: 2 becomes 1, before the CR, and 5
    // becomes 4, before the pair.
    text.select(2, 5);  // between CR and LF; inside the pair
    EXPECT_EQ(text.anchor(), 1u);
    EXPECT_EQ(text.caret(), 4u);
    // A position past the end is cut to the size, here 6.
    text.moveCaret(99, false);
    EXPECT_EQ(text.caret(), text.size());
    EXPECT_EQ(text.previousBoundary(text.size()), 4u);
    EXPECT_EQ(text.nextBoundary(1), 3u);
}

// The run goes from `start` up to but not including `end`; `at` is a caret position, so it may
// equal the text's length.
struct RunCase {
    std::u16string text;
    std::size_t at;
    std::size_t start, end;
};

// Letters, digits and the underscore are one kind, and spaces, punctuation and CJK characters are
// others. Between two runs the one after the position wins, so 5 in "hello world" gives the space.
// At the end of a line or of the text the run before is taken.
TEST(EditText, RunAroundTakesCharactersOfOneKind)
{
    const std::vector<RunCase> cases = {
        {u"hello world", 2, 0, 5},   {u"hello world", 5, 5, 6},  // the space
        {u"hello world", 11, 6, 11},                             // at the end: the word before
        {u"关键词abc", 1, 0, 3},     {u"关键词abc", 4, 3, 6},
        {u"a,,b", 1, 1, 3},          {u"x_1 y", 0, 0, 3},
        {u"ab\r\ncd", 2, 0, 2},  // at a line's end: stays in the line
        {u"ab\r\ncd", 4, 4, 6},      {u"", 0, 0, 0},
    };
    for (const RunCase& c : cases) {
        EditText text(true);
        text.setText(c.text);
        const auto [start, end] = text.runAround(c.at);
        EXPECT_EQ(start, c.start) << narrow(c.text) << " at " << c.at;
        EXPECT_EQ(end, c.end) << narrow(c.text) << " at " << c.at;
    }
}

// The end of a line is a stop of its own in both directions: from 4 the step ends at 7, before the
// break, and only the next one reaches "three" at 9.
TEST(EditText, WordSteps)
{
    EditText text(true);
    text.setText(u"one two\r\nthree");
    EXPECT_EQ(text.nextWordStart(0), 4u);
    EXPECT_EQ(text.nextWordStart(4), 7u);  // stops at the line's end
    EXPECT_EQ(text.nextWordStart(7), 9u);  // over the line break
    EXPECT_EQ(text.previousWordStart(9), 7u);
    EXPECT_EQ(text.previousWordStart(7), 4u);
    EXPECT_EQ(text.previousWordStart(4), 0u);
}

}  // namespace
