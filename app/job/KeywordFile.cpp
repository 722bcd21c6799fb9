#include "app/job/KeywordFile.h"

#include "support/Encoding.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace app {

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(extra) >= bytes.size()) return false;
        unsigned code = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string keywordBoxText(std::string_view fileText) {
    if (fileText.substr(0, 3) == "\xEF\xBB\xBF") fileText.remove_prefix(3);
    const std::string gbk = isValidUtf8(fileText) ? support::utf8ToGbk(fileText) : std::string(fileText);
    // LF or CRLF become the box's CRLF; a line break at the very end opens
    // no further keyword.
    std::string box;
    box.reserve(gbk.size() + gbk.size() / 8);
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        if (gbk[i] == '\r' && i + 1 < gbk.size() && gbk[i + 1] == '\n') continue;
        if (gbk[i] == '\n')
            box += "\r\n";
        else
            box += gbk[i];
    }
    return box;
}

bool readKeywordFile(const std::string& path, std::string& boxText, std::string& error) {
    std::string bytes;
    if (path == "-") {
        std::ostringstream in;
        in << std::cin.rdbuf();
        bytes = in.str();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read the keyword file " + path + ": " + std::strerror(errno);
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) {
            error = "cannot read the keyword file " + path;
            return false;
        }
    }
    boxText = keywordBoxText(bytes);
    if (boxText.empty()) {
        error = "the keyword file " + (path == "-" ? std::string("(standard input)") : path) + " holds no keyword";
        return false;
    }
    return true;
}

}  // namespace app
