#pragma once
// Text encodings of the program. Program text is GBK (code page 936); the
// JSON layer, the network and the toolkit need UTF-8 or UTF-16.
//
// Conversions follow the system conversion routines the program was designed
// around: they never fail on bad input; an unknown code page yields empty
// text; invalid input sequences become a replacement character (U+FFFD for
// UTF-8, U+30FB for GBK); characters the target lacks become "?".
// ASCII text takes a fast path, since DevTools traffic is nearly all ASCII.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum CodePage : unsigned {
    CodePageSystem = 0,  // the system's ANSI code page, which is GBK here
    CodePageGbk = 936,
    CodePageBig5 = 950,
    CodePageUtf8 = 65001,
};

// Multi-byte text in `codePage` to UTF-16. Empty when the code page is unknown.
std::u16string toUtf16(std::string_view bytes, unsigned codePage);

// UTF-16 to multi-byte text in `codePage`. Empty when the code page is unknown.
std::string fromUtf16(std::u16string_view text, unsigned codePage);

// Between two code pages through UTF-16 (direct, without the intermediate,
// for GBK and UTF-8).
std::string convertCodePage(std::string_view bytes, unsigned from, unsigned to);

std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

// True when every byte is below 0x80.
bool isAscii(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);
// The bytes as well-formed UTF-8: each byte that does not belong to a
// well-formed character becomes U+FFFD.
std::string validUtf8(std::string_view bytes);
// The bytes with each byte that belongs to no well-formed UTF-8 character
// made "?", so that offsets into the text stay as they are.
std::string utf8SameLength(std::string_view bytes);
// Text from outside (a file, a page, a fetched body) as UTF-8: kept as it
// is when it is UTF-8, read as GBK otherwise.
std::string utf8FromUtf8OrGbk(std::string_view bytes);

// A GBK text in UTF-8, converted as gbkToUtf8 converts it, with the way back
// from UTF-8 offsets to GBK offsets. Each GBK character becomes one UTF-8
// character: ASCII stays one byte, a pair becomes two or three bytes, and a
// byte that stands alone becomes a three-byte stand-in. The memory is reused
// by the next assign, so converting page after page allocates nothing new.
class GbkInUtf8 {
public:
    void assign(std::string_view gbk);

    std::string_view utf8() const { return {m_utf8.get(), m_length}; }

    // The GBK offset of UTF-8 offset `at`, a character boundary at most
    // utf8().size() (for an offset inside a character the result lies within
    // that character). Offsets near the one asked before are found fastest.
    std::size_t gbkOffset(std::size_t at);

    // Frees the memory when it is larger than `keepBytes`, leaving an empty text.
    void release(std::size_t keepBytes);

private:
    // A stretch of the text: `oneForOne` bytes that are the same number of
    // bytes in either text (ASCII, pairs of two UTF-8 bytes), then characters
    // of three UTF-8 bytes and `width` GBK bytes each, up to the next stretch.
    struct Stretch {
        std::size_t utf8;  // where it starts in either text
        std::size_t gbk;
        std::size_t oneForOne;
        std::size_t width;  // 1 or 2; 0 while all of it maps one for one
    };

    std::unique_ptr<char[]> m_utf8;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
    // The first m_count entries are the stretches of the text, in order.
    std::vector<Stretch> m_stretches{Stretch{0, 0, 0, 0}};
    std::size_t m_count = 1;
    std::size_t m_hint = 0;  // the stretch of the last lookup
};

namespace literals {
// "运行状态："_gbk is the GBK form of a literal written in UTF-8 source. Sources
// are UTF-8; the program's texts become GBK where they are evaluated.
inline std::string operator""_gbk(const char* utf8, std::size_t length) {
    return utf8ToGbk(std::string_view(utf8, length));
}
}  // namespace literals

}  // namespace support
