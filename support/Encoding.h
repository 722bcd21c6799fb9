#pragma once
// Text encodings of the program. Program text is GBK (code page 936); the
// JSON layer, the network and the toolkit need UTF-8 or UTF-16.
//
// Conversions follow the system conversion routines the program was designed
// around: they never fail on bad input; an unknown code page yields empty
// text; invalid input sequences become a replacement character (U+FFFD for
// UTF-8, U+30FB for GBK); characters the target lacks become "?".
// ASCII text takes a fast path, since DevTools traffic is nearly all ASCII.

#include <string>
#include <string_view>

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

namespace literals {
// "运行状态："_gbk is the GBK form of a literal written in UTF-8 source. Sources
// are UTF-8; the program's texts become GBK where they are evaluated.
inline std::string operator""_gbk(const char* utf8, std::size_t length) {
    return utf8ToGbk(std::string_view(utf8, length));
}
}  // namespace literals

}  // namespace support
