#pragma once
// htmlToText: the plain text a browser shows for an HTML fragment, as the
// collector needs it for result titles.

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

}  // namespace tools
