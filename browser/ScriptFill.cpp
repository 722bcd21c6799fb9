#include "browser/ScriptFill.h"

#include <cstdarg>
#include <cstdio>

namespace browser::script_fill {

std::string format(const char* templateText, ...) {
    va_list args;
    va_start(args, templateText);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, templateText, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), templateText, again);
        out.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return out;
}

std::string quoteSelector(const std::string& selector) {
    std::string out;
    out.reserve(selector.size() + 4);
    for (std::size_t i = 0; i < selector.size(); ++i) {
        const char c = selector[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < selector.size()) {
            out += c;
            out += selector[++i];
        } else if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace browser::script_fill
