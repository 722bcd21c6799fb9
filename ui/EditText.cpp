/*
 * Holds UTF-16 text in which every line break is CR LF, together with an index of its lines and a
 * selection kept as an anchor and a caret. Incoming text is normalised first, and text put in
 * through insert() also passes the filter of the input mode. Whatever changes the text rebuilds
 * the line index and then collapses the selection at a new caret, so the three agree again when
 * the call returns. Stepping and word movement rest on snap(), which keeps positions out of the
 * middle of a CR LF or a surrogate pair.
 */
#include "ui/EditText.h"

#include <algorithm>

namespace ui {

namespace {

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

EditText::EditText(bool multiLine) : m_multiLine(multiLine)
{
}

std::u16string EditText::normalise(std::u16string_view text, bool multiLine)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // In a single-line model the first break ends the text: "ab\ncd" gives "ab", and a leading
        // break gives an empty string.
        if (c == u'\r' || c == u'\n') {
            if (!multiLine)
                break;
            // CR LF stays one break; a lone CR or LF (text from this
            // platform's clipboard and files) becomes one too.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += u"\r\n";
            continue;
        }
        out += c;
    }
    return out;
}

void EditText::setText(std::u16string_view text)
{
    m_text = normalise(text, m_multiLine);
    reindex();
    m_caret = m_anchor = 0;
}

// Must run after each change to m_text, since the line lookups trust the stored offsets.
// "ab\r\ncd" gives {0, 2} and {4, 2}. The final piece is pushed even when empty, so empty text
// still has one line and text ending in a break has an empty last line.
void EditText::reindex()
{
    m_lines.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = m_text.find(u"\r\n", start);
        if (cr == std::u16string::npos) {
            m_lines.push_back({start, m_text.size() - start});
            break;
        }
        m_lines.push_back({start, cr - start});
        start = cr + 2;
    }
}

EditText::Line EditText::line(std::size_t index) const
{
    if (index >= m_lines.size())
        return {m_text.size(), 0};
    return m_lines[index];
}

// The view points into m_text, so it must not be kept across an edit. An index past the end yields
// an empty view at the end of the text.
std::u16string_view EditText::lineText(std::size_t index) const
{
    const Line l = line(index);
    return std::u16string_view(m_text).substr(l.start, l.length);
}

std::size_t EditText::lineOf(std::size_t position) const
{
    // The last line whose start is at or before the position.
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                               [](std::size_t pos, const Line& l) { return pos < l.start; });
    if (it == m_lines.begin())
        return 0;
    return static_cast<std::size_t>(it - m_lines.begin()) - 1;
}

std::u16string EditText::selectedText() const
{
    return m_text.substr(selectionStart(), selectionEnd() - selectionStart());
}

std::size_t EditText::snap(std::size_t position) const
{
    // Clamping comes first, and the ends of the text need no further check. In "a\r\nb" position 2
    // moves back to 1, before the CR.
    position = std::min(position, m_text.size());
    if (position > 0 && position < m_text.size()) {
        if (m_text[position] == u'\n' && m_text[position - 1] == u'\r')
            --position;
        else if (isLowSurrogate(m_text[position]) && isHighSurrogate(m_text[position - 1]))
            --position;
    }
    return position;
}

void EditText::select(std::size_t anchor, std::size_t caret)
{
    m_anchor = snap(anchor);
    m_caret = snap(caret);
}

void EditText::moveCaret(std::size_t position, bool extend)
{
    m_caret = snap(position);
    if (!extend)
        m_anchor = m_caret;
}

std::u16string EditText::filter(std::u16string_view text, EditMode mode) const
{
    if (mode == EDIT_READ_ONLY)
        return {};
    const std::u16string lines = normalise(text, m_multiLine);
    // A decimal point is taken only while the text that stays (outside the
    // selection) and what was taken so far hold none.
    bool hasPoint = false;
    if (mode == EDIT_DECIMAL) {
        const std::size_t s = selectionStart(), e = selectionEnd();
        // Points inside the selection are skipped because the new text replaces them: with ".5"
        // selected in "1.5", a typed "." is accepted.
        for (std::size_t i = 0; i < m_text.size() && !hasPoint; ++i)
            hasPoint = (i < s || i >= e) && m_text[i] == u'.';
    }
    std::u16string out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char16_t c = lines[i];
        switch (mode) {
        // The two number modes have no case for CR and LF, so a multi-line paste of "1\n2" comes
        // out as "12".
        case EDIT_INTEGER:
            if ((c >= u'0' && c <= u'9') || c == u'-')
                out += c;
            break;
        case EDIT_DECIMAL:
            if ((c >= u'0' && c <= u'9') || c == u'-')
                out += c;
            else if (c == u'.' && !hasPoint) {
                // Pasting "1.2.3" into an empty box gives "1.23": the later point is dropped, the
                // digits after it stay.
                out += c;
                hasPoint = true;
            }
            break;
        default:
            if (c == u'\r' && i + 1 < lines.size() && lines[i + 1] == u'\n') {
                out += u"\r\n";
                ++i;
            } else if (c >= 0x20 && c != 0x7F) {
                out += c;
            } else if (c == u'\t') {
                out += c;
            }
            break;
        }
    }
    return out;
}

bool EditText::insert(std::u16string_view text, EditMode mode)
{
    const std::u16string accepted = filter(text, mode);
    // Returning before the replacement keeps the selected text when, for example, a letter is
    // typed over it in integer mode.
    if (accepted.empty())
        return false;
    const std::size_t s = selectionStart(), e = selectionEnd();
    m_text.replace(s, e - s, accepted);
    reindex();
    m_caret = m_anchor = s + accepted.size();
    return true;
}

bool EditText::eraseSelection(EditMode mode)
{
    if (mode == EDIT_READ_ONLY || !hasSelection())
        return false;
    const std::size_t s = selectionStart(), e = selectionEnd();
    m_text.erase(s, e - s);
    reindex();
    m_caret = m_anchor = s;
    return true;
}

// With nothing selected, the character before the caret is selected first and then erased like any
// selection. In "ab\r\ncd" with the caret at 4 the anchor goes to 2, so the whole break is removed
// and the lines join. The mode is checked before the anchor moves, otherwise a refused key would
// leave a selection behind.
bool EditText::backspace(EditMode mode)
{
    if (mode == EDIT_READ_ONLY)
        return false;
    if (!hasSelection()) {
        if (m_caret == 0)
            return false;
        m_anchor = previousBoundary(m_caret);
    }
    return eraseSelection(mode);
}

bool EditText::deleteForward(EditMode mode)
{
    if (mode == EDIT_READ_ONLY)
        return false;
    if (!hasSelection()) {
        if (m_caret >= m_text.size())
            return false;
        m_anchor = nextBoundary(m_caret);
    }
    return eraseSelection(mode);
}

std::size_t EditText::previousBoundary(std::size_t position) const
{
    position = snap(position);
    if (position == 0)
        return 0;
    // One unit back may land inside a pair; snap() then takes the second step.
    return snap(position - 1);
}

std::size_t EditText::nextBoundary(std::size_t position) const
{
    position = snap(position);
    if (position >= m_text.size())
        return m_text.size();
    if (m_text[position] == u'\r' && position + 1 < m_text.size() && m_text[position + 1] == u'\n')
        return position + 2;
    if (isHighSurrogate(m_text[position]) && position + 1 < m_text.size() && isLowSurrogate(m_text[position + 1]))
        return position + 2;
    return position + 1;
}

// The order of the tests matters: the ideographic space 0x3000 and the CJK punctuation must be
// caught before the broad test from 0x2E80 up. Both halves of a surrogate pair give 3, so a pair
// never splits a run.
int EditText::characterKind(char16_t c)
{
    if (c == u'\r' || c == u'\n')
        return 4;
    if (c == u' ' || c == u'\t' || c == 0x3000 || c == 0xA0)
        return 0;
    if (c < 0x80) {
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_')
            return 1;
        return 2;
    }
    // CJK and full-width punctuation.
    if ((c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
        (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x2000 && c <= 0x206F))
        return 2;
    if (c >= 0x2E80 || isHighSurrogate(c) || isLowSurrogate(c))
        return 3;
    return 1;  // letters of other scripts
}

int EditText::kindAt(std::size_t position) const
{
    // The end of the text counts as a line break, which stops the forward scans there.
    return position < m_text.size() ? characterKind(m_text[position]) : 4;
}

// In "ab cd" position 1 gives {0, 2}, and position 5, at the line's end, looks at the "d" and
// gives {3, 5}. An empty line gives an empty range.
std::pair<std::size_t, std::size_t> EditText::runAround(std::size_t position) const
{
    position = snap(position);
    const Line l = line(lineOf(position));
    const std::size_t lineStart = l.start, lineEnd = l.start + l.length;
    if (l.length == 0)
        return {position, position};
    // The character at the position, or the one before it at the line's end.
    std::size_t at = position < lineEnd ? position : previousBoundary(lineEnd);
    const int kind = kindAt(at);
    std::size_t start = at;
    while (start > lineStart) {
        const std::size_t prev = previousBoundary(start);
        if (kindAt(prev) != kind)
            break;
        start = prev;
    }
    std::size_t end = nextBoundary(at);
    while (end < lineEnd && kindAt(end) == kind)
        end = nextBoundary(end);
    return {start, std::min(end, lineEnd)};
}

// In "ab  cd" position 0 goes past "ab" to 2, then past the spaces to 4. A break is a stop of its
// own: in "ab\r\ncd" 0 leads to 2, and 2 leads to 4.
std::size_t EditText::nextWordStart(std::size_t position) const
{
    position = snap(position);
    if (position >= m_text.size())
        return m_text.size();
    // Past the run under the caret, then past spaces.
    std::size_t p = position;
    const int kind = kindAt(p);
    if (kind == 4)
        return nextBoundary(p);
    while (p < m_text.size() && kindAt(p) == kind)
        p = nextBoundary(p);
    while (p < m_text.size() && kindAt(p) == 0)
        p = nextBoundary(p);
    return p;
}

// Mirrors nextWordStart() but skips the spaces first: in "ab  cd" position 4 goes back over them
// to the "b", then to 0.
std::size_t EditText::previousWordStart(std::size_t position) const
{
    position = snap(position);
    if (position == 0)
        return 0;
    std::size_t p = previousBoundary(position);
    if (kindAt(p) == 4)
        return p;
    while (p > 0 && kindAt(p) == 0) {
        const std::size_t prev = previousBoundary(p);
        // Spaces that open a line end the move at the line's start instead of carrying it into the
        // line above.
        if (kindAt(prev) == 4)
            return p;
        p = prev;
    }
    const int kind = kindAt(p);
    while (p > 0) {
        const std::size_t prev = previousBoundary(p);
        if (kindAt(prev) != kind)
            break;
        p = prev;
    }
    return p;
}

}  // namespace ui
