#pragma once
// A keyword file for the command line: one keyword per line. The text is
// UTF-8 (a byte-order mark is allowed); a text that is not valid UTF-8 is
// taken as GBK. Lines end in LF or CRLF; each line is trimmed of the white
// space around it, and blank lines (empty, or white space alone) are left
// out: a keyword file has no empty keyword, unlike the window's box.

#include <string>
#include <string_view>

namespace app {

// The keyword box's text for `fileText`: UTF-8, keywords joined by "\r\n".
// `skipped`, when given, receives the number of blank lines left out.
std::string keywordBoxText(std::string_view fileText, int* skipped = nullptr);

// Reads `path` ("-" for standard input) into the keyword box's text. False
// with `error` saying why (naming the file) when it cannot be read (a
// folder, a file without read access) or holds no keyword.
bool readKeywordFile(const std::string& path, std::string& boxText, std::string& error, int* skipped = nullptr);

}  // namespace app
