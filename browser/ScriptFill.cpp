/*
 * Builds script text by filling printf-style templates and escaping the values put into them.
 * format() does not escape, so text meant for a quoted script string has to pass through
 * quoteScriptText() first.
 */
#include "browser/ScriptFill.h"

#include <cstdarg>
#include <cstdio>

namespace browser::script_fill {

std::string format(const char* templateText, ...) {
    va_list args;
    va_start(args, templateText);
    va_list again;
    // The measuring call uses up `args`, so the writing call needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, templateText, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        // One byte more for the NUL that vsnprintf writes, cut off again below.
        out.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), templateText, again);
        out.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return out;
}

std::string quoteScriptText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            // The pair 0x95 0x5C is copied whole, its backslash byte unescaped; in 0x81 0x27 the
            // second byte is out of range, so the quote is still escaped.
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                out += text[i];
                out += text[++i];
                continue;
            }
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}  // namespace browser::script_fill
