#include "support/Base64.h"

namespace support {
namespace {

int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The body of a framed text: between the end of the BEGIN line and the END line.
std::string_view unframe(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && isSpace(static_cast<unsigned char>(text[start]))) ++start;
    if (text.substr(start, 10) != "-----BEGIN") return text;
    const auto lineEnd = text.find('\n', start);
    if (lineEnd == std::string_view::npos) return {};
    text = text.substr(lineEnd + 1);
    const auto end = text.find("-----END");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::string base64Decode(std::string_view text) {
    text = unframe(text);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    int symbols = 0;  // data characters read
    int padding = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = sextet(c);
        if (value < 0 || padding > 0) return {};
        ++symbols;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // A last group of one symbol, or padding that does not fill the group, is not base64.
    if (symbols % 4 == 1 || padding > 2 || (padding > 0 && (symbols + padding) % 4 != 0)) return {};
    return out;
}

}  // namespace support
