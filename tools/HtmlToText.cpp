#include "tools/HtmlToText.h"

#include "support/Encoding.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

// Sections: the object cut; the styles that decide what renders; the text
// builder (white space and line breaks); the tree walk; htmlToText.

namespace tools {
namespace {

// ---- The object cut -------------------------------------------------------

// Removes the piece from the first "<object" to the end of the last
// "</object>" (case-sensitive, as embedded players are written). Without a
// "</object>" after it, everything from "<object" on goes: nothing of an
// embedded object may show. '<' is never part of a double-byte GBK
// character, so the byte search cannot start inside one.
void cutObjects(std::string& html) {
    const std::size_t first = html.find("<object");
    if (first == std::string::npos) return;
    const std::size_t last = html.rfind("</object>");
    if (last == std::string::npos || last < first)
        html.erase(first);
    else
        html.erase(first, last + 9 - first);
}

// ---- What renders and how -------------------------------------------------

enum class Display {
    None,  // not rendered at all
    Inline,
    InlineBlock,  // its own lines inside, one piece of content outside
    Block,        // line breaks before and after
    TableRow,
    TableCell,
};

enum class WhiteSpace {
    Collapse,        // runs of spaces, tabs and line feeds become one space
    Preserve,        // everything kept
    PreserveBreaks,  // spaces collapse, line feeds kept
};

struct Context {
    WhiteSpace whiteSpace = WhiteSpace::Collapse;
    bool visible = true;
};

// The declarations of a style attribute that change the rendered text.
struct InlineStyle {
    std::optional<Display> display;
    std::optional<WhiteSpace> whiteSpace;
    std::optional<bool> visible;
};

std::string lowerTrimmed(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\n\r\f", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\n\r\f", s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Parses "display", "visibility" and "white-space" out of a style
// attribute; the last valid declaration of each wins. Values that are not
// understood are ignored, as a browser ignores invalid declarations.
InlineStyle parseStyle(std::string_view style) {
    InlineStyle result;
    while (!style.empty()) {
        const std::size_t end = std::min(style.find(';'), style.size());
        const std::string_view declaration = style.substr(0, end);
        style.remove_prefix(std::min(end + 1, style.size()));
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string property = lowerTrimmed(declaration.substr(0, colon));
        std::string value = lowerTrimmed(declaration.substr(colon + 1));
        if (const std::size_t bang = value.find('!'); bang != std::string::npos)
            value = lowerTrimmed(value.substr(0, bang));
        if (property == "display") {
            if (value == "none")
                result.display = Display::None;
            else if (value == "block" || value == "list-item" || value == "flex" || value == "grid" ||
                     value == "table" || value == "flow-root" || value == "table-caption" || value == "-webkit-box")
                result.display = Display::Block;
            else if (value == "inline-block" || value == "inline-flex" || value == "inline-grid" ||
                     value == "inline-table" || value == "-webkit-inline-box")
                result.display = Display::InlineBlock;
            else if (value == "table-row")
                result.display = Display::TableRow;
            else if (value == "table-cell")
                result.display = Display::TableCell;
            else if (value == "inline" || value == "contents" || value == "ruby" || value == "table-row-group" ||
                     value == "table-header-group" || value == "table-footer-group")
                result.display = Display::Inline;
        } else if (property == "visibility") {
            if (value == "hidden" || value == "collapse")
                result.visible = false;
            else if (value == "visible")
                result.visible = true;
        } else if (property == "white-space") {
            if (value == "normal" || value == "nowrap")
                result.whiteSpace = WhiteSpace::Collapse;
            else if (value == "pre" || value == "pre-wrap" || value == "break-spaces")
                result.whiteSpace = WhiteSpace::Preserve;
            else if (value == "pre-line")
                result.whiteSpace = WhiteSpace::PreserveBreaks;
        }
    }
    return result;
}

const char* attribute(const GumboElement& e, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
    return a ? a->value : nullptr;
}

bool attributeIs(const GumboElement& e, const char* name, const char* value) {
    const char* v = attribute(e, name);
    return v && lowerTrimmed(v) == value;
}

// The lower-case tag name for elements the parser has no enum value for.
std::string tagName(const GumboElement& e) {
    GumboStringPiece piece = e.original_tag;
    if (!piece.data || piece.length == 0) return {};
    gumbo_tag_from_original_text(&piece);
    return lowerTrimmed(std::string_view(piece.data, piece.length));
}

bool isUnknown(const GumboElement& e, const char* name) { return e.tag == GUMBO_TAG_UNKNOWN && tagName(e) == name; }

// How an element renders: its display, and whether it is a replaced or
// form element whose content never shows as text (it still takes room in
// the line, like a picture does).
struct Rendering {
    Display display = Display::Inline;
    bool atomic = false;
    int breaks = 0;  // required line breaks before and after
};

Rendering defaultRendering(const GumboElement& e) {
    Rendering r;
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (e.tag == GUMBO_TAG_SVG)
            r.display = Display::Block;
        else if (e.tag == GUMBO_TAG_TITLE || e.tag == GUMBO_TAG_DESC || e.tag == GUMBO_TAG_STYLE ||
                 e.tag == GUMBO_TAG_SCRIPT)
            r.display = Display::None;
        return r;
    }
    if (e.tag_namespace == GUMBO_NAMESPACE_MATHML) return r;

    switch (e.tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME: r.display = Display::None; break;
    case GUMBO_TAG_INPUT:
        if (attributeIs(e, "type", "hidden"))
            r.display = Display::None;
        else
            r.atomic = true;
        break;
    case GUMBO_TAG_AUDIO:
        if (!attribute(e, "controls"))
            r.display = Display::None;
        else
            r.atomic = true;
        break;
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_METER:
    case GUMBO_TAG_PROGRESS:
    case GUMBO_TAG_KEYGEN: r.atomic = true; break;
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_MARQUEE: r.display = Display::InlineBlock; break;
    case GUMBO_TAG_P:
        r.display = Display::Block;
        r.breaks = 2;
        break;
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:  // a select shows its options one per line
        r.display = Display::Block;
        break;
    case GUMBO_TAG_TR: r.display = Display::TableRow; break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: r.display = Display::TableCell; break;
    case GUMBO_TAG_UNKNOWN:
        if (isUnknown(e, "dialog"))
            r.display = attribute(e, "open") ? Display::Block : Display::None;
        else if (isUnknown(e, "search"))
            r.display = Display::Block;
        break;
    default: break;
    }
    if (attribute(e, "hidden")) r.display = Display::None;
    return r;
}

Rendering rendering(const GumboElement& e, const InlineStyle& style) {
    Rendering r = defaultRendering(e);
    // A template's content is never part of the page.
    if (e.tag == GUMBO_TAG_TEMPLATE) return r;
    if (style.display) r.display = *style.display;
    return r;
}

WhiteSpace defaultWhiteSpace(const GumboElement& e, WhiteSpace inherited) {
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return inherited;
    switch (e.tag) {
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: return WhiteSpace::Preserve;
    default: return inherited;
    }
}

bool isRenderedElement(const GumboNode* node, std::initializer_list<GumboTag> tags) {
    if (node->type != GUMBO_NODE_ELEMENT) return false;
    const GumboElement& e = node->v.element;
    if (std::find(tags.begin(), tags.end(), e.tag) == tags.end()) return false;
    const char* style = attribute(e, "style");
    return rendering(e, parseStyle(style ? style : "")).display != Display::None;
}

// Whether a rendered element of one of `tags` follows `node` among its
// parent's children. The search stops at the first one, the next sibling as
// a rule.
bool hasRenderedSiblingAfter(const GumboNode* node, std::initializer_list<GumboTag> tags) {
    const GumboNode* parent = node->parent;
    if (!parent || (parent->type != GUMBO_NODE_ELEMENT && parent->type != GUMBO_NODE_TEMPLATE)) return false;
    const GumboVector& siblings = parent->v.element.children;
    for (unsigned i = node->index_within_parent + 1; i < siblings.length; ++i)
        if (isRenderedElement(static_cast<const GumboNode*>(siblings.data[i]), tags)) return true;
    return false;
}

bool isLastCell(const GumboNode* cell) { return !hasRenderedSiblingAfter(cell, {GUMBO_TAG_TD, GUMBO_TAG_TH}); }

// A row is the last of its table unless a rendered row follows, in its own
// row group or in a later one.
bool isLastRow(const GumboNode* row) {
    if (hasRenderedSiblingAfter(row, {GUMBO_TAG_TR})) return false;
    const GumboNode* group = row->parent;
    if (!group || group->type != GUMBO_NODE_ELEMENT) return true;
    const GumboTag t = group->v.element.tag;
    if (t != GUMBO_TAG_TBODY && t != GUMBO_TAG_THEAD && t != GUMBO_TAG_TFOOT) return true;
    const GumboNode* table = group->parent;
    if (!table || table->type != GUMBO_NODE_ELEMENT) return true;
    const GumboVector& groups = table->v.element.children;
    for (unsigned i = group->index_within_parent + 1; i < groups.length; ++i) {
        const auto* g = static_cast<const GumboNode*>(groups.data[i]);
        if (g->type != GUMBO_NODE_ELEMENT) continue;
        const GumboTag gt = g->v.element.tag;
        if (gt != GUMBO_TAG_TBODY && gt != GUMBO_TAG_THEAD && gt != GUMBO_TAG_TFOOT) continue;
        if (!isRenderedElement(g, {gt})) continue;
        const GumboVector& rows = g->v.element.children;
        for (unsigned j = 0; j < rows.length; ++j)
            if (isRenderedElement(static_cast<const GumboNode*>(rows.data[j]), {GUMBO_TAG_TR})) return false;
    }
    return true;
}

// ---- The text builder -----------------------------------------------------

// Control characters other than white space have no place in a title. The
// parser turns raw ones into U+FFFD but lets character references to them
// through, so both are dropped to make the same title give the same text.
bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || b == 0x7F;
}

// Collects the rendered text. Collapsible white space becomes one pending
// space that is written only when more content follows on the same line, so
// spaces at the start and end of lines vanish. Required line breaks (around
// blocks and paragraphs) are pending too: a run of them becomes as many line
// feeds as the largest asks for, and none at the very start or end.
class TextBuilder {
public:
    void text(std::string_view s, WhiteSpace mode) {
        for (const char c : s) {
            if (isControl(c)) continue;
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (mode == WhiteSpace::Preserve || (mode == WhiteSpace::PreserveBreaks && c == '\n')) {
                if (c == '\n' && mode == WhiteSpace::PreserveBreaks) m_pendingSpace = false;
                put(c);
                m_lineHasContent = c != '\n';
            } else if (space) {
                if (m_lineHasContent) m_pendingSpace = true;
            } else {
                put(c);
                m_lineHasContent = true;
            }
        }
    }

    // A string that is part of the text whatever surrounds it ("\n" of a
    // <br>, "\t" between cells); it ends the current line's white space.
    void literal(char c) {
        m_pendingSpace = false;
        flushBreaks();
        m_out += c;
        m_lineHasContent = false;
    }

    void requireBreaks(int count) {
        m_pendingBreaks = std::max(m_pendingBreaks, count);
        endLine();
    }

    void endLine() {
        m_pendingSpace = false;
        m_lineHasContent = false;
    }

    // A picture or form control: no text of its own, but content on the line.
    void atomic() {
        flushSpace();
        m_lineHasContent = true;
    }

    void beginInlineBlock() {
        flushSpace();
        endLine();
    }

    void endInlineBlock() {
        m_pendingSpace = false;
        m_lineHasContent = true;
    }

    std::string take() { return std::move(m_out); }

private:
    void put(char c) {
        flushSpace();
        flushBreaks();
        m_out += c;
    }

    void flushSpace() {
        if (!m_pendingSpace) return;
        m_pendingSpace = false;
        flushBreaks();
        m_out += ' ';
    }

    void flushBreaks() {
        if (m_pendingBreaks > 0 && !m_out.empty()) m_out.append(static_cast<std::size_t>(m_pendingBreaks), '\n');
        m_pendingBreaks = 0;
    }

    std::string m_out;
    int m_pendingBreaks = 0;
    bool m_pendingSpace = false;
    bool m_lineHasContent = false;
};

// ---- The tree walk --------------------------------------------------------

struct Frame {
    const GumboNode* node;
    unsigned next = 0;  // index of the next child to visit
    Context context;
    Rendering rendering;
    bool closedDetails = false;  // only the first summary child renders
    bool summaryShown = false;
};

void enterElement(const GumboNode* node, const Context& parent, TextBuilder& out, std::vector<Frame>& stack) {
    const GumboElement& e = node->v.element;
    const char* styleText = attribute(e, "style");
    const InlineStyle style = parseStyle(styleText ? styleText : "");
    const Rendering r = rendering(e, style);
    if (r.display == Display::None || node->type == GUMBO_NODE_TEMPLATE) return;

    Context context = parent;
    context.whiteSpace = style.whiteSpace.value_or(defaultWhiteSpace(e, parent.whiteSpace));
    if (style.visible) context.visible = *style.visible;

    if (context.visible) {
        if (e.tag == GUMBO_TAG_BR && e.tag_namespace == GUMBO_NAMESPACE_HTML) {
            out.literal('\n');
            return;
        }
        if (r.atomic) {
            out.atomic();
            return;
        }
        if (r.breaks > 0)
            out.requireBreaks(r.breaks);
        else if (r.display == Display::Block)
            out.requireBreaks(1);
        else if (r.display == Display::InlineBlock)
            out.beginInlineBlock();
        else if (r.display == Display::TableRow || r.display == Display::TableCell)
            out.endLine();
    } else if (r.atomic) {
        return;
    }

    Frame frame{node, 0, context, r};
    frame.closedDetails = e.tag == GUMBO_TAG_DETAILS && !attribute(e, "open");
    stack.push_back(frame);
}

void leaveElement(const Frame& frame, TextBuilder& out) {
    if (!frame.context.visible) return;
    const Rendering& r = frame.rendering;
    if (r.breaks > 0)
        out.requireBreaks(r.breaks);
    else if (r.display == Display::Block)
        out.requireBreaks(1);
    else if (r.display == Display::InlineBlock)
        out.endInlineBlock();
    else if (r.display == Display::TableCell) {
        out.endLine();
        if (!isLastCell(frame.node)) out.literal('\t');
    } else if (r.display == Display::TableRow) {
        out.endLine();
        if (!isLastRow(frame.node)) out.literal('\n');
    }
}

// Walks the tree without recursion, so deeply nested markup cannot exhaust
// the stack.
std::string renderedText(const GumboNode* root) {
    TextBuilder out;
    std::vector<Frame> stack;
    Frame top{root, 0, Context{}, Rendering{}};
    stack.push_back(top);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next >= children.length) {
            const Frame done = frame;
            stack.pop_back();
            if (!stack.empty()) leaveElement(done, out);
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
        if (frame.closedDetails) {
            const bool summary = child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_SUMMARY;
            if (!summary || frame.summaryShown) continue;
            frame.summaryShown = true;
        }
        const Context context = frame.context;  // `frame` may move when the stack grows
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            if (context.visible) out.text(child->v.text.text, context.whiteSpace);
            break;
        case GUMBO_NODE_ELEMENT: enterElement(child, context, out, stack); break;
        default:  // comments; template content
            break;
        }
    }
    return out.take();
}

// Spaces and invisible characters as a title shows them (and as GBK can
// hold them): the non-breaking and the typographic spaces (U+00A0,
// U+2000..U+200A, U+202F, U+205F) show as a space, and the invisible format
// characters (soft hyphen, zero-width spaces and joiners, word joiner, byte
// order mark) show as nothing.
std::string plainSpaces(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const auto n1 = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        const auto n2 = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
        if (b == 0xC2 && n1 == 0xA0) {
            out += ' ';
            i += 1;
        } else if (b == 0xC2 && n1 == 0xAD) {
            i += 1;
        } else if (b == 0xE2 && n2 != 0 && ((n1 == 0x80 && (n2 <= 0x8A || n2 == 0xAF)) || (n1 == 0x81 && n2 == 0x9F))) {
            out += ' ';
            i += 2;
        } else if (b == 0xE2 && ((n1 == 0x80 && n2 >= 0x8B && n2 <= 0x8D) || (n1 == 0x81 && n2 == 0xA0))) {
            i += 2;
        } else if (b == 0xEF && n1 == 0xBB && n2 == 0xBF) {
            i += 2;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// htmlToText on UTF-8: the rendered text, UTF-8.
std::string renderedUtf8(std::string html) {
    cutObjects(html);
    if (html.empty()) return {};
    std::erase_if(html, isControl);

    // Parsed as the content of a body element, as innerHTML of a body is.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};
    std::string text;
    if (output->root && output->root->type == GUMBO_NODE_ELEMENT) text = renderedText(output->root);
    gumbo_destroy_output(&options, output);
    return plainSpaces(text);
}

// attributeValueText on UTF-8; nothing when the value needs no decoding or
// cannot be decoded.
std::optional<std::string> decodedAttributeUtf8(const std::string& utf8) {
    // The value goes back between the quotes it came from; a quote inside it
    // (not possible for text matched between quotes) would end it early.
    if (utf8.find('"') != std::string::npos) return std::nullopt;
    const std::string html = "<a href=\"" + utf8 + "\"></a>";
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return std::nullopt;
    std::optional<std::string> decoded;
    const GumboNode* root = output->root;
    if (root && root->type == GUMBO_NODE_ELEMENT) {
        for (unsigned i = 0; i < root->v.element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(root->v.element.children.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_A) continue;
            if (const GumboAttribute* href = gumbo_get_attribute(&child->v.element.attributes, "href"))
                decoded = std::string(href->value);
            break;
        }
    }
    gumbo_destroy_output(&options, output);
    return decoded;
}

}  // namespace

std::string htmlToText(std::string_view fragment) {
    if (fragment.empty()) return {};
    return support::utf8ToGbk(renderedUtf8(support::gbkToUtf8(std::string(fragment))));
}

std::string htmlToTextUtf8(std::string_view fragment) { return renderedUtf8(support::validUtf8(fragment)); }

std::string attributeValueText(std::string_view value) {
    // Plain values, the common case, need no parse.
    if (value.find('&') == std::string_view::npos) return std::string(value);
    const auto decoded = decodedAttributeUtf8(support::gbkToUtf8(std::string(value)));
    return decoded ? support::utf8ToGbk(*decoded) : std::string(value);
}

std::string attributeValueTextUtf8(std::string_view value) {
    if (value.find('&') == std::string_view::npos) return std::string(value);
    return decodedAttributeUtf8(support::validUtf8(value)).value_or(std::string(value));
}

}  // namespace tools
