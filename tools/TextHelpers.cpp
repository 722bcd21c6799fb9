/*
 * Cuts text and percent-encodes bytes with searches and loops of its own, and leaves code page
 * conversion to support. The functions share no state, so they can be called in any order.
 */
#include "tools/TextHelpers.h"

namespace tools {

std::string textBetween(std::string_view text, std::string_view left, std::string_view right, int start) {
    if (text.empty()) return {};
    const std::size_t from = start > 0 ? static_cast<std::size_t>(start) - 1 : 0;
    // An offset equal to the size passes; only an empty `left` can still be found there.
    if (from > text.size()) return {};
    const std::size_t l = text.find(left, from);
    if (l == std::string_view::npos) return {};
    // In "a[b]c" with "[" and "]", l is 1, begin 2 and r 3, which gives "b".
    const std::size_t begin = l + left.size();
    const std::size_t r = text.find(right, begin);
    if (r == std::string_view::npos) return {};
    return std::string(text.substr(begin, r - begin));
}

std::string urlEncode(std::string_view text, bool keepUnreserved, bool asUtf8) {
    if (text.empty()) return {};
    const std::string utf8 = asUtf8 ? support::gbkToUtf8(text) : std::string();
    // May view utf8, which therefore has to outlive the loop.
    const std::string_view bytes = asUtf8 ? std::string_view(utf8) : text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Unsigned, since a negative char would give a negative index into kHex; 0xB0 gives 11 and
        // 0, so "%B0".
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved =
            b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (keepUnreserved && unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string gbkToUtf8(std::string_view gbk) { return support::gbkToUtf8(gbk); }

std::u16string toWide(std::string_view bytes, unsigned codePage) { return support::toUtf16(bytes, codePage); }

std::string toNarrow(std::u16string_view wide, unsigned codePage) { return support::fromUtf16(wide, codePage); }

}  // namespace tools
