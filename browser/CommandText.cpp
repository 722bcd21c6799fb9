/*
 * Builds JSON text by plain appending: quote() escapes strings, number() formats doubles, and
 * Params::raw() joins ready-made members into one object.
 */
#include "browser/CommandText.h"

#include <charconv>
#include <cmath>

namespace browser::command_text {

std::string quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // A lead byte takes its partner along unchecked, so the GBK pair 0x81 0x5C stays whole and
        // its 0x5C is not escaped as a backslash.
        if (u > 0x80 && i + 1 < text.size()) {
            out += c;
            out += text[++i];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(double value) {
    if (!std::isfinite(value)) return "0";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The object stays open here; str() adds the closing brace. `json` goes in verbatim and must
// already be valid.
Params& Params::raw(std::string_view name, const std::string& json) {
    m_text += m_text.empty() ? "{" : ",";
    m_text += quote(name);
    m_text += ':';
    m_text += json;
    return *this;
}

}  // namespace browser::command_text
