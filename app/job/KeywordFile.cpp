/*
 * Turns a keyword list, from a file or standard input, into the text of the keyword box.
 * readKeywordFile gathers all bytes first and passes them to keywordBoxText, which decodes, trims
 * and joins the lines. A result without keywords counts as a failure.
 */
#include "app/job/KeywordFile.h"

#include "support/Encoding.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace app {
namespace {

// The carriage return is included so that trimming also removes the CR of a CRLF line end; lines
// are split at LF alone.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string keywordBoxText(std::string_view fileText, int* skipped) {
    // Removed before decoding, or the mark would become part of the first keyword.
    if (fileText.substr(0, 3) == "\xEF\xBB\xBF") fileText.remove_prefix(3);
    const std::string text = support::utf8FromUtf8OrGbk(fileText);
    // Each line trimmed of the white space around it; blank lines are no
    // keywords. Lines end in LF or CRLF; the box joins them with CRLF.
    std::string box;
    box.reserve(text.size() + text.size() / 8);
    int blank = 0;
    std::size_t start = 0;
    // A final line break adds no blank line, as start then equals the size. "a\n\n b \n" gives
    // "a\r\nb" with one blank line counted.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t first = start, last = end;
        while (first < last && isSpace(text[first])) ++first;
        while (last > first && isSpace(text[last - 1])) --last;
        if (first == last) {
            ++blank;
        } else {
            // Appended keywords are never empty, so an empty box means that this is the first one.
            if (!box.empty()) box += "\r\n";
            box.append(text, first, last - first);
        }
        start = end + 1;
    }
    if (skipped) *skipped = blank;
    return box;
}

bool readKeywordFile(const std::string& path, std::string& boxText, std::string& error, int* skipped) {
    std::string bytes;
    const std::string shown = path == "-" ? std::string("(standard input)") : path;
    if (path == "-") {
        std::ostringstream in;
        in << std::cin.rdbuf();
        bytes = in.str();
    } else {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            error = "the keyword file " + path + " is a folder";
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read the keyword file " + path + ": " + std::strerror(errno);
            return false;
        }
        std::ostringstream all;
        all << in.rdbuf();
        // The input stream is tested, not `all`: inserting an empty file sets the fail bit on
        // `all`, and such a file should reach the "holds no keyword" message.
        if (in.bad()) {
            error = "cannot read the keyword file " + path;
            return false;
        }
        bytes = all.str();
    }
    // Written even when the call then fails for lack of keywords, as is the count of blank lines.
    boxText = keywordBoxText(bytes, skipped);
    if (boxText.empty()) {
        error = "the keyword file " + shown + " holds no keyword";
        return false;
    }
    return true;
}

}  // namespace app
