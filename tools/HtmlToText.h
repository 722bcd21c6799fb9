#pragma once
// htmlToText: the plain text a browser shows for an HTML fragment, as the
// collector needs it for result titles; attributeValueText: an attribute's
// value as a browser reads it, as the collector needs it for result links.

#include <string>
#include <string_view>

namespace tools {

// The text a browser renders for `fragment` placed in a page's body (what
// the body's innerText gives): markup removed, character references decoded,
// white space collapsed as rendering does, line breaks for <br> and around
// blocks (two around paragraphs), tabs between table cells, and nothing of
// what is not rendered (script, style, template, title and head content,
// hidden elements, form controls' values, embedded objects). Any piece from
// the first "<object" to the end of the last "</object>" is cut out before
// parsing. GBK in, GBK out; a non-breaking space comes out as a space.
std::string htmlToText(std::string_view fragment);
// The same on UTF-8 text: every character kept (bytes that are not UTF-8
// are read as U+FFFD).
std::string htmlToTextUtf8(std::string_view fragment);

// The value an attribute written as `name="value"` holds once a browser has
// parsed it: character references decoded as they are in attribute values
// ("&amp;" is "&", "&#x26;" too, a named reference without ";" before "="
// or a letter stays as written). `value` is the text between the quotes, as
// the page has it. GBK in, GBK out (characters GBK lacks come out as "?").
std::string attributeValueText(std::string_view value);
// The same on UTF-8 text, every character kept.
std::string attributeValueTextUtf8(std::string_view value);

}  // namespace tools
