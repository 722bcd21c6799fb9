#pragma once
// A keyword file for the command line: one keyword per line, as the window's
// keyword box holds them. The text is UTF-8 (a byte-order mark is allowed);
// a text that is not valid UTF-8 is taken as GBK. Lines end in LF or CRLF; a
// file ending in a line break has no empty keyword after it, while an empty
// line between two others is an (empty) keyword, as in the box.

#include <string>
#include <string_view>

namespace app {

// The keyword box's text for `fileText`: GBK, lines joined by "\r\n".
std::string keywordBoxText(std::string_view fileText);

// Reads `path` ("-" for standard input) into the keyword box's text. False
// with `error` saying why (naming the file) when it cannot be read or holds
// no keyword.
bool readKeywordFile(const std::string& path, std::string& boxText, std::string& error);

// Whether `bytes` is valid UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace app
