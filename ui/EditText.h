#pragma once
// The text model of an edit box: UTF-16 text with lines separated by CR LF,
// a line index, and a selection given by an anchor and the caret. Editing
// goes through the box's input mode, which decides what may be typed or
// pasted. Positions are UTF-16 offsets into the whole text; the model keeps
// them on character boundaries (never between CR and LF, never inside a
// surrogate pair).
//
// The model knows nothing of painting or threads: the edit box owns one and
// uses it on the window thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// What an edit box lets the user do with its text.
enum EditMode : int {
    EDIT_NORMAL = 0,     // ordinary text
    EDIT_READ_ONLY = 1,  // no typing, pasting, cutting or deleting; selecting and copying allowed
    EDIT_PASSWORD = 2,   // shown masked; no select-all, copy, cut, paste or context menu
    EDIT_INTEGER = 3,    // only "0"-"9" and "-"
    EDIT_DECIMAL = 4,    // only "-", "." and "0"-"9"; "." only while the text has none
};

class EditText {
public:
    struct Line {
        std::size_t start = 0;
        std::size_t length = 0;  // without the line break
    };

    explicit EditText(bool multiLine = false);

    bool multiLine() const { return m_multiLine; }

    // Line breaks in `text` normalised to CR LF (a lone LF or CR counts as a
    // line break); a single-line model keeps only the first line.
    static std::u16string normalise(std::u16string_view text, bool multiLine);

    // Replaces the whole text (normalised); the caret goes to the start.
    void setText(std::u16string_view text);
    const std::u16string& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    std::size_t lineCount() const { return m_lines.size(); }
    Line line(std::size_t index) const;  // an empty line past the end
    std::u16string_view lineText(std::size_t index) const;
    std::size_t lineOf(std::size_t position) const;
    std::size_t lineEnd(std::size_t index) const { return line(index).start + line(index).length; }

    // Selection. The selected text lies between anchor and caret.
    std::size_t caret() const { return m_caret; }
    std::size_t anchor() const { return m_anchor; }
    std::size_t selectionStart() const { return m_anchor < m_caret ? m_anchor : m_caret; }
    std::size_t selectionEnd() const { return m_anchor < m_caret ? m_caret : m_anchor; }
    bool hasSelection() const { return m_anchor != m_caret; }
    std::u16string selectedText() const;
    // Both ends are clamped to the text and moved back to a character boundary.
    void select(std::size_t anchor, std::size_t caret);
    // Moves the caret; `extend` keeps the anchor (selecting), otherwise the
    // selection collapses at the caret.
    void moveCaret(std::size_t position, bool extend);
    void selectAll() { select(0, m_text.size()); }
    void collapse() { m_anchor = m_caret; }

    // What `mode` lets through of `text` typed or pasted in place of the
    // current selection: normalised line breaks (first line only in a
    // single-line model), no control characters other than tab, then the
    // mode's character filter.
    std::u16string filter(std::u16string_view text, EditMode mode) const;
    // Replaces the selection with what filter() lets through and puts the
    // caret after it. False (and no change) when nothing gets through.
    bool insert(std::u16string_view text, EditMode mode);
    // Deletes the selection; the character before / after the caret when
    // nothing is selected. False when nothing changed (or read-only mode).
    bool eraseSelection(EditMode mode);
    bool backspace(EditMode mode);
    bool deleteForward(EditMode mode);

    // Character boundaries: one step skips a CR LF pair or a surrogate pair.
    std::size_t previousBoundary(std::size_t position) const;
    std::size_t nextBoundary(std::size_t position) const;
    // Start of the previous / next run of word characters (Ctrl+arrows).
    std::size_t previousWordStart(std::size_t position) const;
    std::size_t nextWordStart(std::size_t position) const;
    // The run of characters of one kind (spaces, word characters,
    // punctuation, CJK) around `position`, inside its line.
    std::pair<std::size_t, std::size_t> runAround(std::size_t position) const;

    // Kind of a character for runAround: 0 space, 1 word (letters, digits,
    // "_"), 2 punctuation, 3 CJK and other wide characters, 4 line break.
    static int characterKind(char16_t c);

private:
    void reindex();
    std::size_t snap(std::size_t position) const;  // clamp and move back to a boundary
    int kindAt(std::size_t position) const;

    bool m_multiLine;
    std::u16string m_text;
    std::vector<Line> m_lines{Line{}};
    std::size_t m_caret = 0;
    std::size_t m_anchor = 0;
};

}  // namespace ui
