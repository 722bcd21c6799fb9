/*
 * Runs the text helpers over tables of rows, each an input with the exact bytes expected back:
 * cutting text between two markers, percent-encoding, and converting between GBK, UTF-8 and
 * UTF-16. Literals with the _gbk suffix carry GBK bytes, while plain Chinese literals must compile
 * to UTF-8 for the expectations to hold. The checks are EXPECT, so a failing row is reported and
 * the remaining rows still run.
 */
#include "tools/TextHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace support::literals;
using namespace tools;

TEST(TextHelpers, TextBetween) {
    struct Row {
        const char* what;
        std::string text, left, right;
        int start;
        std::string expected;
    };
    // Positions count bytes from 1: in "[a][b]" start 4 is the second '[', so the search passes
    // over the first pair and gives "b".
    const Row rows[] = {
        {"redirect page", R"(<meta content="0"><a href="https://t.example.com/p?a=1,2">go</a>)", "a href=\"", "\"", 1,
         "https://t.example.com/p?a=1,2"},
        {"first left marker wins", "[a][b]", "[", "]", 1, "a"},
        {"start position is 1-based", "[a][b]", "[", "]", 4, "b"},
        {"start position 0 means the first byte", "[a][b]", "[", "]", 0, "a"},
        {"negative start means the first byte", "[a][b]", "[", "]", -5, "a"},
        {"start beyond the end", "[a]", "[", "]", 5, ""},
        {"no left marker", "abc", "[", "]", 1, ""},
        {"left marker but no right marker after it", "]a[b", "[", "]", 1, ""},
        {"markers touch", "x[]y", "[", "]", 1, ""},
        {"empty text", "", "", "", 1, ""},
        {"Chinese markers", "标题：手机报价；"_gbk, "标题："_gbk, "；"_gbk, 1, "手机报价"_gbk},
        // 中文 is D6 D0 CE C4: the byte search finds markers across characters.
        {"byte-wise across double-byte characters", "中文"_gbk, "\xD0", "\xC4", 1, "\xCE"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(textBetween(row.text, row.left, row.right, row.start), row.expected) << row.what;
    EXPECT_EQ(textBetween("[a]", "[", "]"), "a") << "start defaults to 1";
}

TEST(TextHelpers, UrlEncode) {
    struct Row {
        std::string text;
        bool keepUnreserved, asUtf8;
        std::string expected;
    };
    // The character 手 is E6 89 8B in UTF-8 and CA D6 in GBK, so asUtf8 decides which bytes get
    // escaped. With keepUnreserved, '-' and '.' stay as they are but '_' and '~' do not; without
    // it even letters and digits are escaped.
    const Row rows[] = {
        {"手机"_gbk, true, true, "%E6%89%8B%E6%9C%BA"},
        {"手机 壳"_gbk, true, true, "%E6%89%8B%E6%9C%BA%20%E5%A3%B3"},
        {"AZaz09-.", true, true, "AZaz09-."},
        {"/_~*+?&=%", true, true, "%2F%5F%7E%2A%2B%3F%26%3D%25"},
        {"手机"_gbk, true, false, "%CA%D6%BB%FA"},
        {"a-1", false, false, "%61%2D%31"},
        {"", true, true, ""},
        // An invalid GBK byte converts as the conversion does (U+30FB).
        {"\xFF", true, true, "%E3%83%BB"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(urlEncode(row.text, row.keepUnreserved, row.asUtf8), row.expected) << row.text;
}

TEST(TextHelpers, CodePageConversionsAndTheirDefaults) {
    EXPECT_EQ(gbkToUtf8("手机"_gbk), "手机");
    EXPECT_EQ(toWide("手机"), u"手机") << "bytes are UTF-8 by default";
    EXPECT_EQ(toWide("手机"_gbk, support::CodePageGbk), u"手机");
    // An unknown code page gives an empty result, not an exception or a fallback.
    EXPECT_EQ(toWide("abc", 12345), u"");
    EXPECT_EQ(toNarrow(u"手机"), "手机"_gbk) << "the system code page, GBK, by default";
    EXPECT_EQ(toNarrow(u"手机", support::CodePageUtf8), "手机");
    // The emoji takes two UTF-16 units, yet it must become one '?', not two.
    EXPECT_EQ(toNarrow(u"a😀b"), "a?b");
    EXPECT_EQ(toNarrow(u"abc", 12345), "");
}
