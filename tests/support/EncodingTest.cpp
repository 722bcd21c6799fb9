#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace support;
using namespace support::literals;

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(Encoding, ProgramTextsAreExactGbk) {
    struct Row { std::string text; std::string gbk; };
    const Row rows[] = {
        {"运行状态："_gbk, bytes({0xd4, 0xcb, 0xd0, 0xd0, 0xd7, 0xb4, 0xcc, 0xac, 0xa3, 0xba})},
        {"运行状态：任务完成"_gbk, bytes({0xd4, 0xcb, 0xd0, 0xd0, 0xd7, 0xb4, 0xcc, 0xac, 0xa3, 0xba,
                                          0xc8, 0xce, 0xce, 0xf1, 0xcd, 0xea, 0xb3, 0xc9})},
        {"运行状态：出现验证码，请在网页中手动输入验证码！"_gbk,
         bytes({0xd4, 0xcb, 0xd0, 0xd0, 0xd7, 0xb4, 0xcc, 0xac, 0xa3, 0xba, 0xb3, 0xf6, 0xcf, 0xd6, 0xd1, 0xe9,
                0xd6, 0xa4, 0xc2, 0xeb, 0xa3, 0xac, 0xc7, 0xeb, 0xd4, 0xda, 0xcd, 0xf8, 0xd2, 0xb3, 0xd6, 0xd0,
                0xca, 0xd6, 0xb6, 0xaf, 0xca, 0xe4, 0xc8, 0xeb, 0xd1, 0xe9, 0xd6, 0xa4, 0xc2, 0xeb, 0xa3, 0xa1})},
        {"手机"_gbk, bytes({0xca, 0xd6, 0xbb, 0xfa})},
        {"标题"_gbk, bytes({0xb1, 0xea, 0xcc, 0xe2})},
        {"plain ascii"_gbk, "plain ascii"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.text, row.gbk);
}

TEST(Encoding, EveryDoubleByteGbkCharacterRoundTrips) {
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string gbk = bytes({lead, trail});
            const std::u16string wide = toUtf16(gbk, CodePageGbk);
            ASSERT_EQ(wide.size(), 1u);
            if (wide[0] == 0x30FB) continue;  // undefined pair
            ++defined;
            const std::string utf8 = gbkToUtf8(gbk);
            ASSERT_EQ(utf8ToGbk(utf8), gbk) << std::hex << lead << trail;
            ASSERT_EQ(fromUtf16(wide, CodePageGbk), gbk) << std::hex << lead << trail;
            ASSERT_EQ(toUtf16(utf8, CodePageUtf8), wide);
            ASSERT_EQ(fromUtf16(wide, CodePageUtf8), utf8);
        }
    }
    EXPECT_EQ(defined, 21791);
}

TEST(Encoding, FailureAndReplacementSemantics) {
    struct Row { const char* what; std::string input; unsigned from, to; std::string expected; };
    const Row rows[] = {
        {"empty stays empty", "", CodePageGbk, CodePageUtf8, ""},
        {"system code page is GBK", bytes({0xca, 0xd6}), CodePageSystem, CodePageUtf8, "手"},
        {"euro is the single byte 0x80", bytes({0x80}), CodePageGbk, CodePageUtf8, "€"},
        {"euro back to 0x80", "€", CodePageUtf8, CodePageGbk, bytes({0x80})},
        {"emoji lacks GBK", "a😀b", CodePageUtf8, CodePageGbk, "a?b"},
        {"hangul lacks GBK", "한", CodePageUtf8, CodePageGbk, "?"},
        {"stray continuation byte", bytes({'a', 0x80, 'b'}), CodePageUtf8, CodePageUtf8, "a\xEF\xBF\xBD" "b"},
        {"truncated sequence is one replacement", bytes({0xE6, 0x89}), CodePageUtf8, CodePageUtf8, "\xEF\xBF\xBD"},
        {"overlong slash", bytes({0xC0, 0xAF}), CodePageUtf8, CodePageUtf8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), CodePageUtf8, CodePageUtf8,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid UTF-8 into GBK", bytes({'x', 0xFF, 'y'}), CodePageUtf8, CodePageGbk, "x?y"},
        {"lone GBK lead byte keeps the next ASCII byte", bytes({0xCA, '0'}), CodePageGbk, CodePageUtf8, "・0"},
        {"GBK lead byte at the end", bytes({'A', 0xCA}), CodePageGbk, CodePageUtf8, "A・"},
        {"byte 0xFF is not GBK", bytes({0xFF}), CodePageGbk, CodePageUtf8, "・"},
        {"unknown code page", "abc", 12345, CodePageUtf8, ""},
        {"Big5 through the C library", bytes({0xa4, 0xa4, 0xa4, 0xe5}), CodePageBig5, CodePageGbk, "中文"_gbk},
    };
    for (const auto& row : rows)
        EXPECT_EQ(convertCodePage(row.input, row.from, row.to), row.expected) << row.what;
}

TEST(Encoding, Utf16EdgeCases) {
    EXPECT_EQ(fromUtf16(u"a\xD800" "b", CodePageUtf8), "a\xEF\xBF\xBD" "b");  // lone surrogate
    EXPECT_EQ(fromUtf16(u"\U0001F600", CodePageUtf8), "😀");
    EXPECT_EQ(fromUtf16(u"\U0001F600", CodePageGbk), "?");  // one "?" per character
    EXPECT_EQ(toUtf16("😀", CodePageUtf8), u"\U0001F600");
    EXPECT_EQ(toUtf16("abc", 12345), u"");
    EXPECT_EQ(fromUtf16(u"abc", 12345), "");
    EXPECT_EQ(fromUtf16(u"中文", CodePageBig5), bytes({0xa4, 0xa4, 0xa4, 0xe5}));
}

TEST(Encoding, AsciiRunsAroundWordBoundaries) {
    // The ASCII scan works eight bytes at a time; a non-ASCII character at
    // every offset around a word boundary must still be seen.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string utf8(24, 'x');
        utf8.insert(at, "手");
        std::string gbk(24, 'x');
        gbk.insert(at, bytes({0xca, 0xd6}));
        EXPECT_EQ(utf8ToGbk(utf8), gbk) << at;
        EXPECT_EQ(gbkToUtf8(gbk), utf8) << at;
        EXPECT_FALSE(isAscii(gbk));
    }
    const std::string ascii(1000, 'q');
    EXPECT_TRUE(isAscii(ascii));
    EXPECT_EQ(gbkToUtf8(ascii), ascii);
    EXPECT_EQ(utf8ToGbk(ascii), ascii);
}
