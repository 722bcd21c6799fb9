/*
 * Checks conversion between GBK, UTF-8, UTF-16 and other code pages, including what bad input
 * turns into, and the mapping of UTF-8 offsets back to GBK ones by GbkInUtf8. Expected GBK is
 * mostly spelled out through bytes(), so that a wrong conversion cannot agree with itself. The
 * GbkInUtf8 tests compare against gbkToUtf8, which the earlier tests check: characterStarts builds
 * a slow reference one character at a time, and expectConvertedAndMapped holds the converter to
 * it.
 */
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace support;
using namespace support::literals;

namespace {

// Takes ints so that values from 0x80 up can be written without a cast, which a braced list of
// char would need where char is signed. Appending one char at a time also keeps zero bytes.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(Encoding, ProgramTextsAreExactGbk) {
    struct Row {
        std::string text;
        std::string gbk;
    };
    const Row rows[] = {
        {"运行状态："_gbk, bytes({0xd4, 0xcb, 0xd0, 0xd0, 0xd7, 0xb4, 0xcc, 0xac, 0xa3, 0xba})},
        {"运行状态：任务完成"_gbk, bytes({0xd4, 0xcb, 0xd0, 0xd0, 0xd7, 0xb4, 0xcc, 0xac, 0xa3, 0xba, 0xc8, 0xce, 0xce,
                                          0xf1, 0xcd, 0xea, 0xb3, 0xc9})},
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

// Goes through 126 lead bytes with 190 trail bytes each, 23940 pairs, and takes each defined one
// from GBK to UTF-8 and UTF-16 and back.
TEST(Encoding, EveryDoubleByteGbkCharacterRoundTrips) {
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string gbk = bytes({lead, trail});
            const std::u16string wide = toUtf16(gbk, CodePageGbk);
            ASSERT_EQ(wide.size(), 1u);
            // U+30FB is what a pair without a character decodes to. Many pairs share it, so it
            // cannot lead back to the one it came from.
            if (wide[0] == 0x30FB) continue;  // undefined pair
            ++defined;
            const std::string utf8 = gbkToUtf8(gbk);
            ASSERT_EQ(utf8ToGbk(utf8), gbk) << std::hex << lead << trail;
            ASSERT_EQ(fromUtf16(wide, CodePageGbk), gbk) << std::hex << lead << trail;
            ASSERT_EQ(toUtf16(utf8, CodePageUtf8), wide);
            ASSERT_EQ(fromUtf16(wide, CodePageUtf8), utf8);
        }
    }
    // Without this count, a converter that took defined pairs for undefined ones would pass,
    // because the loop skips those.
    EXPECT_EQ(defined, 21791);
}

TEST(Encoding, FailureAndReplacementSemantics) {
    struct Row {
        const char* what;
        std::string input;
        unsigned from, to;
        std::string expected;
    };
    // The replacement depends on the direction: U+FFFD for bad UTF-8 read into UTF-8, "?" for what
    // GBK cannot hold, U+30FB for bad GBK. A cut-off but so far valid sequence (E6 89) counts as
    // one error, while bytes that can never belong together (C0 AF) count one each. An unknown
    // code page yields an empty string, not a replacement.
    const Row rows[] = {
        {"empty stays empty", "", CodePageGbk, CodePageUtf8, ""},
        {"system code page is GBK", bytes({0xca, 0xd6}), CodePageSystem, CodePageUtf8, "手"},
        {"euro is the single byte 0x80", bytes({0x80}), CodePageGbk, CodePageUtf8, "€"},
        {"euro back to 0x80", "€", CodePageUtf8, CodePageGbk, bytes({0x80})},
        {"emoji lacks GBK", "a😀b", CodePageUtf8, CodePageGbk, "a?b"},
        {"hangul lacks GBK", "한", CodePageUtf8, CodePageGbk, "?"},
        {"stray continuation byte", bytes({'a', 0x80, 'b'}), CodePageUtf8, CodePageUtf8,
         "a\xEF\xBF\xBD"
         "b"},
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
    for (const auto& row : rows) EXPECT_EQ(convertCodePage(row.input, row.from, row.to), row.expected) << row.what;
}

TEST(Encoding, Utf16EdgeCases) {
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(fromUtf16(u"a\xD800"
                        "b",
                        CodePageUtf8),
              "a\xEF\xBF\xBD"
              "b");  // lone surrogate
    EXPECT_EQ(fromUtf16(u"\U0001F600", CodePageUtf8), "😀");
    // The character is two UTF-16 units, a surrogate pair, yet must not become two question marks.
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
        // 24 ASCII bytes are three words. The inserted character takes three bytes in UTF-8 and
        // two in GBK, so it straddles the first boundary at offsets 6 and 7 in the one and at 7 in
        // the other.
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

namespace {

// Where each character starts in a GBK text and in its UTF-8 form, and the
// ends of both, worked out character by character with gbkToUtf8.
std::vector<std::pair<std::size_t, std::size_t>> characterStarts(const std::string& gbk) {
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // (utf8, gbk)
    std::size_t g = 0, u = 0;
    while (g < gbk.size()) {
        starts.emplace_back(u, g);
        const auto lead = static_cast<unsigned char>(gbk[g]);
        // Zero stands for "no next byte"; it is below 0x40, so a lead byte at the end of the text
        // counts as a single byte.
        const auto next = g + 1 < gbk.size() ? static_cast<unsigned char>(gbk[g + 1]) : 0;
        // Two bytes only when both are in range, whether or not the pair is defined. For 0xCA
        // followed by "0" (0x30) the width is 1, and the "0" starts a character of its own.
        const std::size_t width = lead >= 0x81 && lead <= 0xFE && next >= 0x40 && next <= 0xFE && next != 0x7F ? 2 : 1;
        u += gbkToUtf8(gbk.substr(g, width)).size();
        g += width;
    }
    // The pair of end offsets also keeps the list from being empty for an empty text, which back()
    // and the modulo in expectConvertedAndMapped rely on.
    starts.emplace_back(u, g);
    return starts;
}

// The text must be gbkToUtf8's and every character start must map back,
// asked in ascending, descending and scattered order.
void expectConvertedAndMapped(GbkInUtf8& converted, const std::string& gbk, const std::string& what) {
    // The caller's object is reused from text to text, so anything left over from an earlier one
    // would show up here. The ASSERT macros leave only this function, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    converted.assign(gbk);
    ASSERT_EQ(std::string(converted.utf8()), gbkToUtf8(gbk)) << what;
    const auto starts = characterStarts(gbk);
    // Checks the reference itself first: the lengths of the characters converted singly must add
    // up to the length of the whole.
    ASSERT_EQ(starts.back().first, converted.utf8().size()) << what;
    for (const auto& [u, g] : starts) ASSERT_EQ(converted.gbkOffset(u), g) << what << " at " << u;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        ASSERT_EQ(converted.gbkOffset(it->first), it->second) << what << " at " << it->first << " going back";
    // 7919 is prime, so the steps reach every entry once unless the number of entries is a
    // multiple of it. With 7 entries the order is 0, 2, 4, 6, 1, 3, 5.
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto& [u, g] = starts[(k * 7919) % starts.size()];
        ASSERT_EQ(converted.gbkOffset(u), g) << what << " at " << u << " scattered";
    }
}

}  // namespace

TEST(Encoding, GbkInUtf8ConvertsEveryLeadWithEveryFollowingByte) {
    // Defined pairs of three and of two UTF-8 bytes, undefined pairs, and a
    // lead byte followed by a byte that cannot be a trail byte.
    GbkInUtf8 converted;
    // 0x80 and 0xFF lie just outside the range of lead bytes and are included as stray bytes.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        std::string all;
        for (int next = 0; next <= 0xFF; ++next) {
            const std::string pair = bytes({lead, next});
            converted.assign(pair);
            ASSERT_EQ(std::string(converted.utf8()), gbkToUtf8(pair)) << std::hex << lead << " " << next;
            // "x" (0x78) is itself a possible trail byte: after a stray 0x80 and a second byte of
            // 0xCA, the "x" completes a pair with 0xCA.
            all += pair + "x";
        }
        ASSERT_NO_FATAL_FAILURE(expectConvertedAndMapped(converted, all, "lead " + std::to_string(lead)));
    }
}

TEST(Encoding, GbkInUtf8MapsOffsetsBack) {
    const std::string chinese = "手机"_gbk;  // pairs of three UTF-8 bytes
    const std::string twoByte = "·α×é"_gbk;  // pairs of two UTF-8 bytes
    struct Row {
        const char* what;
        std::string gbk;
    };
    const Row rows[] = {
        {"empty", ""},
        {"ASCII", "plain ascii text"},
        {"pairs only", chinese + chinese},
        {"two-byte pairs only", twoByte},
        {"pairs of both lengths in turn", chinese + twoByte + chinese + "a" + twoByte},
        {"stray bytes between pairs", chinese + bytes({0x80}) + chinese + bytes({0xFF, 0xFF}) + "x" + chinese},
        {"lone lead before ASCII and at the end", bytes({0xCA, '0'}) + chinese + bytes({0xCA})},
        {"undefined pair", bytes({0xA1, 0x40}) + chinese + bytes({0xA1, 0x40, 0x80})},
        {"pair with an ASCII trail byte", bytes({0x95, 0x5C}) + "\\" + bytes({0x81, 0x40, 'A'})},
        {"two-byte pair between stray bytes", bytes({0x80}) + twoByte + bytes({0xFF}) + twoByte},
    };
    GbkInUtf8 converted;
    for (const Row& row : rows) ASSERT_NO_FATAL_FAILURE(expectConvertedAndMapped(converted, row.gbk, row.what));

    // Non-ASCII characters at every offset around the blocks the ASCII runs
    // are copied in.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string gbk(48, 'x');
        // The offset also picks what is inserted: three-byte pairs, two-byte pairs or a stray
        // byte, in turn.
        gbk.insert(at, at % 3 == 0 ? chinese : at % 3 == 1 ? twoByte : bytes({0x80}));
        ASSERT_NO_FATAL_FAILURE(expectConvertedAndMapped(converted, gbk, "insert at " + std::to_string(at)));
    }

    // A long text of many stretches, asked far ahead and far back.
    std::string page;
    // Every seventh item has a stray byte between its pairs, so the stretches differ in length and
    // the offsets of the two texts drift apart unevenly.
    for (int i = 0; i < 3000; ++i)
        page += "<li>" + std::to_string(i) + chinese + (i % 7 == 0 ? bytes({0x80}) : "") + twoByte + "</li>\n";
    ASSERT_NO_FATAL_FAILURE(expectConvertedAndMapped(converted, page, "long text"));
}

TEST(Encoding, GbkInUtf8ReusesAndReleasesItsMemory) {
    GbkInUtf8 converted;
    // Before any assign the object must act like one holding an empty text.
    EXPECT_EQ(converted.utf8(), "");
    EXPECT_EQ(converted.gbkOffset(0), 0u);
    const std::string big = std::string(5000, 'a') + "手机"_gbk;
    converted.assign(big);
    // The 5000 letters take one byte in both texts; the two characters add six in UTF-8 and four
    // in GBK.
    EXPECT_EQ(converted.gbkOffset(5006), 5004u);
    converted.assign("中"_gbk);
    EXPECT_EQ(converted.utf8(), "中");
    // The short text must be mapped by its own offsets, not by those of the long one before it.
    EXPECT_EQ(converted.gbkOffset(3), 2u);
    converted.release(0);
    EXPECT_EQ(converted.utf8(), "");
    EXPECT_EQ(converted.gbkOffset(0), 0u);
    // The object stays usable after a release; the text is assigned anew.
    converted.assign(big);
    EXPECT_EQ(std::string(converted.utf8()), gbkToUtf8(big));
    converted.release(1 << 30);  // kept, yet the text is gone
    EXPECT_EQ(converted.utf8(), "");
    converted.assign("x");
    EXPECT_EQ(converted.utf8(), "x");
}

// UTF-8 from outside: what is well-formed, and how the rest is read.
TEST(Encoding, WellFormedUtf8AndWhatIsNot) {
    struct Row {
        std::string bytes;
        bool wellFormed;
        std::string valid;       // validUtf8
        std::string sameLength;  // utf8SameLength
    };
    const Row rows[] = {
        {"plain", true, "plain", "plain"},
        {"한국😀笑脸", true, "한국😀笑脸", "한국😀笑脸"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b",
         "a?b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "??"},                   // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "???"},  // a surrogate
        {"\xF4\x90\x80\x80", false, std::string(12, '\0'), "????"},              // beyond U+10FFFF
        {"\xE4\xB8", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "??"},                   // cut short
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sameLength);
        EXPECT_EQ(support::isUtf8(row.bytes), row.wellFormed);
        // A row whose expected text holds zero bytes is left out of the exact comparison; its
        // result must still be well-formed, as checked next.
        if (row.valid.find('\0') == std::string::npos) {
            EXPECT_EQ(support::validUtf8(row.bytes), row.valid);
        }
        EXPECT_TRUE(support::isUtf8(support::validUtf8(row.bytes)));
        // One "?" for each bad byte, so the length and the offsets of the text after it do not
        // change. validUtf8 may lengthen the text, since U+FFFD takes three bytes.
        EXPECT_EQ(support::utf8SameLength(row.bytes), row.sameLength);
    }
    // Text that is not UTF-8 is read as GBK.
    EXPECT_EQ(support::utf8FromUtf8OrGbk("标题"), "标题");
    // These bytes begin with 0xB1, which can only continue a UTF-8 sequence, so the text cannot
    // pass for UTF-8.
    EXPECT_EQ(support::utf8FromUtf8OrGbk("标题"_gbk), "标题");
}
