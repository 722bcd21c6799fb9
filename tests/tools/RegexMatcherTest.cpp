#include "tools/RegexMatcher.h"

#include "support/Encoding.h"
#include "tools/HtmlToText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace support::literals;
using tools::RegexMatcher;

namespace {

// The collector's pattern for one search result: group 1 the link, group 2
// the title's HTML.
const char* const kResultPattern = R"re(vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?</a>)re";

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(COLLECTOR_SOURCE_DIR) + "/tests/tools/fixtures/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> allMatches(const RegexMatcher& m) {
    std::vector<std::string> out;
    for (int k = 1; k <= m.matchCount(); ++k) out.push_back(m.match(k));
    return out;
}

// Every match and group read with its offset must be the subject's bytes at
// that offset.
void expectOffsetsPointAtTheText(const RegexMatcher& m, const std::string& subject) {
    for (int k = 1; k <= m.matchCount(); ++k) {
        int offset = -2;
        const std::string text = m.match(k, &offset);
        ASSERT_GE(offset, 0) << "match " << k;
        EXPECT_EQ(subject.substr(offset, text.size()), text) << "match " << k;
        for (int g = 1; g <= m.subMatchCount(); ++g) {
            const std::string group = m.subMatch(k, g, &offset);
            if (offset < 0) {
                EXPECT_EQ(group, "");
                continue;
            }
            EXPECT_EQ(subject.substr(offset, group.size()), group) << "match " << k << " group " << g;
        }
    }
}

}  // namespace

TEST(RegexMatcher, ResultPatternFindsLinksAndTitlesOfAResultPage) {
    const std::string page = readFixture("result_page.html");
    ASSERT_FALSE(page.empty());
    RegexMatcher m;
    ASSERT_TRUE(m.execute(kResultPattern, page));

    struct Result {
        std::string link, titleHtml, title;
    };
    const std::vector<Result> expected = {
        {"/link?url=hedJjaC291P3yGwc7N55kLSc2ls_Ks2xMN7J3pFwRXpTbnXDwmV4cSfb6xQwQ57y",
         "手机<em><!--red_beg-->报价<!--red_end--></em>大全&amp;更多"_gbk, "手机报价大全&更多"_gbk},
        {"https://www.example.com/phones/?id=42&amp;from=serp", "Example <em>Phones</em> – 官方网站"_gbk,
         "Example Phones – 官方网站"_gbk},
        // The title ends before the white space and line break ahead of </a>.
        {"/link?url=DSOYnZeCC_p5,ri2KQWbkIV8B", "二手<em>手机</em>交易平台"_gbk, "二手手机交易平台"_gbk},
        // 90 Chinese characters lie between the class name and the link: within
        // 120 characters, though far beyond 120 bytes.
        {"/link?url=LONGCHINESEGAP", "说明很长的结果"_gbk, "说明很长的结果"_gbk},
        // (The block whose link is 130 characters after its class name has no match.)
        {"http://news.example.cn/a/20240101.shtml", "大写<EM>标签</EM>的新闻"_gbk, "大写标签的新闻"_gbk},
        {"/link?url=EMPTYTITLE", "", ""},
        {"/link?url=ENTITY", "&lt;手机&gt;&nbsp;评测 &#x4E2D;&#25991;"_gbk, "<手机> 评测 中文"_gbk},
    };
    ASSERT_EQ(m.matchCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(m.subMatchCount(), 2);
    for (int k = 1; k <= m.matchCount(); ++k) {
        const Result& r = expected[k - 1];
        EXPECT_EQ(m.subMatch(k, 1), r.link) << k;
        EXPECT_EQ(m.subMatch(k, 2), r.titleHtml) << k;
        EXPECT_EQ(tools::htmlToText(m.subMatch(k, 2)), r.title) << k;
    }
    expectOffsetsPointAtTheText(m, page);
    int offset = -1;
    m.subMatch(4, 1, &offset);
    EXPECT_EQ(static_cast<std::size_t>(offset), page.find("/link?url=LONGCHINESEGAP"));
}

TEST(RegexMatcher, DialectAndOptions) {
    struct Row {
        const char* what;
        std::string pattern, subject;
        bool caseSensitive, multiline, global;
        std::vector<std::string> expected;
    };
    const bool on = true, off = false;
    const Row rows[] = {
        {"case-insensitive by default", "abc", "xABCx", off, on, on, {"ABC"}},
        {"case-sensitive on request", "abc", "xABCx", on, on, on, {}},
        {"caret at every line start", "^\\w", "ab\ncd\nef", off, on, on, {"a", "c", "e"}},
        {"caret at subject start only", "^\\w", "ab\ncd", off, off, on, {"a"}},
        {"dollar before every line feed", "\\w$", "ab\ncd", off, on, on, {"b", "d"}},
        {"dollar at the very end only", "\\w$", "ab\ncd\n", off, off, on, {}},
        {"anchors see a carriage return as a line end",
         "^\\w|\\w$",
         "ab\r\ncd\rxy",
         off,
         on,
         on,
         {"a", "b", "c", "d", "x", "y"}},
        {"dot stops at a line feed", "a.b", "a\nb", off, on, on, {}},
        {"dot takes a carriage return", "a.b", "a\rb", off, on, on, {"a\rb"}},
        {"any-character class crosses lines", "a[\\s\\S]b", "a\nb", off, on, on, {"a\nb"}},
        {"empty class matches nothing, negated empty class anything", "a[]|b[^]", "ab\n", off, on, on, {"b\n"}},
        {"first match only without global", "\\d", "1a2b3", off, on, off, {"1"}},
        {"lazy quantifier", "<.*?>", "<a><b>", off, on, on, {"<a>", "<b>"}},
        {"look-ahead", "\\w+(?=:)", "key: value", off, on, on, {"key"}},
        {"negative look-ahead", "a(?!b)", "ab ac", off, on, on, {"a"}},
        {"non-capturing group", "(?:ab)+", "ababx", off, on, on, {"abab"}},
        // An optional group may match the empty text, so the result pattern's
        // "(?:.*?)?>" stops at the first ">" and keeps the whole title.
        {"optional group may match empty", "<a(?:.*?)?>\\w*", "<a>x>y", off, on, on, {"<a>x"}},
        {"counted quantifier counts characters", "^.{2}$", "手机\n手机号", off, on, on, {"手机"_gbk}},
        {"\\d is ASCII only", "\\d+", "12３４", off, on, on, {"12"}},
        {"\\w is ASCII only", "\\w+", "ab_9中文", off, on, on, {"ab_9"}},
        {"\\s is ASCII white space only", "a\\sb", "a b a\tb a　b", off, on, on, {"a b", "a\tb"}},
        {"\\S takes a Chinese character", "\\S", "中", off, on, on, {"中"_gbk}},
        {"\\b at ASCII word edges", "\\bcat\\b", "cat concat cat", off, on, on, {"cat", "cat"}},
        {"\\u escape", "\\u4e2d", "中文", off, on, on, {"中"_gbk}},
        {"\\x escape takes two digits", "\\x41", "A", off, on, on, {"A"}},
        {"\\v is the vertical tab alone", "\\v", "\v\n", off, on, on, {"\v"}},
        {"unknown escape is the letter", "\\j\\Q", "jQ", on, on, on, {"jQ"}},
        {"reference to an unset group matches empty", "(a)?\\1b", "b", off, on, on, {"b"}},
        {"empty match moves one character on", "a*", "baaa", off, on, on, {"", "aaa", ""}},
        {"empty matches between Chinese characters", "x*", "中文", off, on, on, {"", "", ""}},
        {"Chinese letters in a pattern", "手机\\d+", "新款手机123上市", off, on, on, {"手机123"_gbk}},
        // 昞 is 0x95 0x5C in GBK: its second byte is a backslash, and must not escape.
        {"GBK trail byte equal to a backslash", "昞b", "a昞b", off, on, on, {"昞b"_gbk}},
    };
    for (const Row& row : rows) {
        RegexMatcher m;
        const std::string pattern = support::utf8ToGbk(row.pattern);
        const std::string subject = support::utf8ToGbk(row.subject);
        ASSERT_TRUE(m.execute(pattern, subject, row.caseSensitive, row.multiline, row.global)) << row.what;
        EXPECT_EQ(allMatches(m), row.expected) << row.what;
        expectOffsetsPointAtTheText(m, subject);
    }
}

TEST(RegexMatcher, QuotePlaceholderStandsForADoubleQuote) {
    const std::string subject = R"(<a href="x">)";
    RegexMatcher m;
    ASSERT_TRUE(m.execute("href=#引号(.*?)#引号"_gbk, subject, false, true, true, true));
    EXPECT_EQ(m.pattern(), R"re(href="(.*?)")re");
    EXPECT_EQ(m.subMatch(1, 1), "x");

    ASSERT_TRUE(m.execute("href=#引号(.*?)#引号"_gbk, subject));
    EXPECT_EQ(m.pattern(), "href=#引号(.*?)#引号"_gbk);
    EXPECT_EQ(m.matchCount(), 0);
    ASSERT_TRUE(m.execute("#引号"_gbk, "说#引号"_gbk));
    EXPECT_EQ(m.matchCount(), 1);
}

TEST(RegexMatcher, OffsetsAreByteOffsetsOfEachPieceInTheGbkSubject) {
    RegexMatcher m;
    // A group's text also occurs earlier in the same match: the offset is
    // still that of the group itself.
    const std::string subject = "中aba"_gbk;
    ASSERT_TRUE(m.execute("(a)b(a)", subject));
    int offset = -1;
    EXPECT_EQ(m.match(1, &offset), "aba");
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(m.subMatch(1, 1, &offset), "a");
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(m.subMatch(1, 2, &offset), "a");
    EXPECT_EQ(offset, 4);

    // Bytes that are not valid GBK count as one character each and keep
    // their place.
    // (A lead byte before a byte of 0x40 or more would make a pair.)
    const std::string broken = "\x81"
                               "1x\xFF" +
                               "中"_gbk + "\xA1!x";
    ASSERT_TRUE(m.execute("x", broken));
    ASSERT_EQ(m.matchCount(), 2);
    m.match(1, &offset);
    EXPECT_EQ(offset, 2);
    m.match(2, &offset);
    EXPECT_EQ(offset, 8);
    ASSERT_TRUE(m.execute("^.{8}$", broken));
    EXPECT_EQ(m.match(1), broken);

    // A large page: the last match lies where a byte search finds it.
    std::string page;
    for (int i = 0; i < 20000; ++i) page += "<li>第" + std::to_string(i) + "条结果</li>\n";
    page = support::utf8ToGbk(page);
    ASSERT_TRUE(m.execute(R"(<li>(\S+?)</li>)", page));
    ASSERT_EQ(m.matchCount(), 20000);
    EXPECT_EQ(m.subMatch(20000, 1, &offset), "第19999条结果"_gbk);
    EXPECT_EQ(static_cast<std::size_t>(offset), page.find("第19999条"_gbk));
    // A large page of every kind of character, stand-ins included: every
    // match lies where a byte search finds it.
    std::string mixed;
    for (int i = 0; i < 20000; ++i)
        mixed += "<li>" + ("第" + std::to_string(i) + "条·结果"_gbk) + (i % 5 == 0 ? "\x80" : "") + "</li>\n";
    ASSERT_TRUE(m.execute(R"(<li>(\S+?)</li>)", mixed));
    ASSERT_EQ(m.matchCount(), 20000);
    std::size_t searched = 0;
    for (int k = 1; k <= 20000; ++k) {
        const std::string item = m.subMatch(k, 1, &offset);
        searched = mixed.find(item, searched);
        ASSERT_EQ(static_cast<std::size_t>(offset), searched) << k;
        ASSERT_EQ(item, ("第" + std::to_string(k - 1) + "条·结果"_gbk) + ((k - 1) % 5 == 0 ? "\x80" : "")) << k;
    }
}

TEST(RegexMatcher, OffsetsOverEveryKindOfCharacter) {
    // Characters that become one, two or three UTF-8 bytes from one or two
    // GBK bytes: ASCII, "中" (three), "·" and "α" (two), the single byte 0x80
    // (the euro sign), an undefined pair, 0xFF and a lead byte before a byte
    // that cannot follow it (stand-ins of three).
    const std::string zhong = "中"_gbk, dot = "·"_gbk, alpha = "α"_gbk;
    const std::string undefinedPair = "\xA1\x40", euro = "\x80", ff = "\xFF", lone = "\xCA";
    struct Row {
        const char* what;
        std::vector<std::string> characters;
    };
    const Row rows[] = {
        {"every kind in turn", {"a", zhong, dot, "b", euro, undefinedPair, ff, lone, "0", alpha, zhong, "z"}},
        {"starting and ending with a pair", {zhong, dot, alpha, zhong}},
        {"starting and ending with stand-ins", {euro, zhong, ff, "x", dot, lone}},
        {"two-byte pairs after stand-ins", {ff, ff, dot, alpha, euro, dot, "q"}},
    };
    for (const Row& row : rows) {
        std::string subject;
        std::vector<int> starts;
        for (const std::string& c : row.characters) {
            starts.push_back(static_cast<int>(subject.size()));
            subject += c;
        }
        RegexMatcher m;
        // Every character on its own, then every two: each match is whole
        // characters at their GBK offsets.
        ASSERT_TRUE(m.execute("[\\s\\S]", subject)) << row.what;
        ASSERT_EQ(m.matchCount(), static_cast<int>(row.characters.size())) << row.what;
        for (int k = 1; k <= m.matchCount(); ++k) {
            int offset = -1;
            EXPECT_EQ(m.match(k, &offset), row.characters[k - 1]) << row.what << " " << k;
            EXPECT_EQ(offset, starts[k - 1]) << row.what << " " << k;
        }
        ASSERT_TRUE(m.execute("([\\s\\S])([\\s\\S])", subject)) << row.what;
        ASSERT_EQ(m.matchCount(), static_cast<int>(row.characters.size() / 2)) << row.what;
        for (int k = 1; k <= m.matchCount(); ++k) {
            int offset = -1;
            m.subMatch(k, 2, &offset);
            EXPECT_EQ(offset, starts[2 * k - 1]) << row.what << " " << k;
        }
        expectOffsetsPointAtTheText(m, subject);
        // Empty matches at the start, between all characters and at the very end.
        ASSERT_TRUE(m.execute("(?:)", subject)) << row.what;
        ASSERT_EQ(m.matchCount(), static_cast<int>(row.characters.size()) + 1) << row.what;
        int offset = -1;
        m.match(1, &offset);
        EXPECT_EQ(offset, 0) << row.what;
        m.match(m.matchCount(), &offset);
        EXPECT_EQ(offset, static_cast<int>(subject.size())) << row.what;
    }
}

TEST(RegexMatcher, GroupsAheadOfTheMatchMapBack) {
    // A group in a look-ahead ends beyond its match, after where the next
    // match starts, so positions are not met in ascending order.
    const std::string subject = "中a·a中z"_gbk;
    RegexMatcher m;
    ASSERT_TRUE(m.execute("a(?=([\\s\\S]*z))", subject));
    ASSERT_EQ(m.matchCount(), 2);
    const int expected[][3] = {{2, 3, 9}, {5, 6, 9}};  // match, group start, group end
    for (int k = 1; k <= 2; ++k) {
        int offset = -1;
        EXPECT_EQ(m.match(k, &offset), "a");
        EXPECT_EQ(offset, expected[k - 1][0]);
        const std::string group = m.subMatch(k, 1, &offset);
        EXPECT_EQ(offset, expected[k - 1][1]);
        EXPECT_EQ(offset + static_cast<int>(group.size()), expected[k - 1][2]);
    }
    expectOffsetsPointAtTheText(m, subject);
}

TEST(RegexMatcher, ReadersGiveEmptyValuesOutsideTheMatches) {
    RegexMatcher m;
    int offset = 7;
    EXPECT_EQ(m.matchCount(), 0);
    EXPECT_EQ(m.match(1, &offset), "");
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(m.pattern(), "");
    EXPECT_EQ(m.replace("x"), "");

    ASSERT_TRUE(m.execute("(a)|(b)", "b"));
    EXPECT_EQ(m.subMatchCount(), 2);
    offset = 7;
    EXPECT_EQ(m.subMatch(1, 1, &offset), "") << "group that took no part";
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(m.subMatch(1, 2, &offset), "b");
    EXPECT_EQ(offset, 0);
    const int outOfRange[][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 3}, {-1, -1}};
    for (const auto& [k, g] : outOfRange) {
        offset = 7;
        EXPECT_EQ(m.subMatch(k, g, &offset), "") << k << "," << g;
        EXPECT_EQ(offset, -1);
    }
    EXPECT_EQ(m.match(2), "");

    ASSERT_TRUE(m.execute("(x)", "no such letter"));
    EXPECT_EQ(m.matchCount(), 0);
    EXPECT_EQ(m.subMatchCount(), 0);
}

TEST(RegexMatcher, RejectedPatternLeavesNoMatches) {
    const char* const rejected[] = {"(", "a{2,1}", "[b-a]", "\\", "*a", "a)", "(?<x"};
    for (const char* pattern : rejected) {
        RegexMatcher m;
        ASSERT_TRUE(m.execute("a", "a"));
        EXPECT_FALSE(m.execute(pattern, "a(b)")) << pattern;
        EXPECT_EQ(m.matchCount(), 0) << pattern;
        EXPECT_EQ(m.match(1), "") << pattern;
        EXPECT_EQ(m.subMatchCount(), 0) << pattern;
        EXPECT_EQ(m.replace("x"), "") << pattern;
        EXPECT_EQ(m.pattern(), pattern);
    }
}

TEST(RegexMatcher, ReplaceReferences) {
    struct Row {
        const char* pattern;
        bool global;
        const char* replacement;
        const char* expected;
    };
    const Row rows[] = {
        {"(\\w+)@(\\w+)", true, "$2 at $1", "x b at a, d at c y"},
        {"(\\w+)@(\\w+)", false, "$2 at $1", "x b at a, c@d y"},
        {"(\\w+)@(\\w+)", true, "[$&]", "x [a@b], [c@d] y"},
        {"(\\w+)@(\\w+)", true, "$$1", "x $1, $1 y"},
        {"(\\w+)@(\\w+)", false, "<$`|$'>", "x <x |, c@d y>, c@d y"},
        {"(\\w+)@(\\w+)", true, "$0$3$", "x $0$3$, $0$3$ y"},  // no such groups: kept as written
        {"(\\w+)@(\\w+)", true, "$12", "x a2, c2 y"},          // two digits only when that group exists
        {"(\\w+)@(\\w+)", true, "$02", "x b, d y"},
        {"(\\w+)@(\\w+)|(z)", true, "<$3>", "x <>, <> y"},  // a group that took no part is empty
        {"q", true, "Q", "x a@b, c@d y"},                   // nothing matched: the subject unchanged
        {"", true, "-", "-x- -a-@-b-,- -c-@-d- -y-"},
    };
    for (const Row& row : rows) {
        RegexMatcher m;
        ASSERT_TRUE(m.execute(row.pattern, "x a@b, c@d y", false, true, row.global));
        EXPECT_EQ(m.replace(row.replacement), row.expected) << row.pattern << " / " << row.replacement;
    }

    RegexMatcher m;
    ASSERT_TRUE(m.execute("(手机)"_gbk, "新款手机，旧款手机"_gbk));
    EXPECT_EQ(m.replace("【$1】"_gbk), "新款【手机】，旧款【手机】"_gbk);
}

TEST(RegexMatcher, RunawayBacktrackingEndsWithoutAMatch) {
    const std::string as(40, 'a');
    struct Row {
        const char* pattern;
        std::string subject;
    };
    const Row rows[] = {
        // The required letter is present, so the search cannot be skipped.
        {"(a+)+b", as + "cb"},
        {"(x+x+)+y", std::string(40, 'x') + "!y"},
        {"(a|aa)+$", as + "!"},
        {"^(\\w+\\s?)*$", std::string(5000, 'x') + "!"},
    };
    for (const Row& row : rows) {
        RegexMatcher m;
        EXPECT_TRUE(m.execute(row.pattern, row.subject)) << row.pattern;
        EXPECT_EQ(m.matchCount(), 0) << row.pattern;
    }
}

TEST(RegexMatcher, LongSubjectsNeedNoDeepStack) {
    // A repeated group over a long subject: each repetition may keep a
    // backtracking point; the search must still complete.
    std::string subject;
    for (int i = 0; i < 200000; ++i) subject += "ab";
    subject += "c";
    RegexMatcher m;
    ASSERT_TRUE(m.execute("(a|b)*c", subject));
    ASSERT_EQ(m.matchCount(), 1);
    EXPECT_EQ(m.match(1).size(), subject.size());
}

TEST(RegexMatcher, CopyKeepsItsOwnState) {
    RegexMatcher first;
    ASSERT_TRUE(first.execute("(\\d)", "a1b2"));
    RegexMatcher copy = first;
    ASSERT_TRUE(first.execute("x", "y"));
    EXPECT_EQ(first.matchCount(), 0);
    EXPECT_EQ(copy.matchCount(), 2);
    EXPECT_EQ(copy.pattern(), "(\\d)");
    EXPECT_EQ(copy.subMatch(2, 1), "2");
    EXPECT_EQ(copy.replace("<$1>"), "a<1>b<2>");
    copy = first;
    EXPECT_EQ(copy.matchCount(), 0);
    EXPECT_EQ(copy.pattern(), "x");
}

// A matcher made for UTF-8 keeps every character, GBK's or not, counts
// characters in its quantifiers, and gives UTF-8 byte offsets; bytes that
// are not UTF-8 do not stop it.
TEST(RegexMatcher, Utf8MatcherKeepsCharactersGbkLacks) {
    tools::RegexMatcher m(tools::RegexText::Utf8);
    const std::string subject = "<a href=\"/k?q=한국\">😀 emoji 笑脸, 한국</a>";
    ASSERT_TRUE(m.execute(R"re(href="(.*?)">(.{1,40})</a>)re", subject));
    ASSERT_EQ(m.matchCount(), 1);
    EXPECT_EQ(m.subMatch(1, 1), "/k?q=한국");
    int offset = -1;
    EXPECT_EQ(m.subMatch(1, 2, &offset), "😀 emoji 笑脸, 한국");
    EXPECT_EQ(offset, static_cast<int>(subject.find("😀")));
    // Quantifiers count characters: three of them, of four bytes each.
    ASSERT_TRUE(m.execute("^.{3}$", "😀😀😀"));
    EXPECT_EQ(m.matchCount(), 1);
    // A byte that is no character is matched over like any other.
    const std::string broken = "x\xFF\xFEy 한국";
    ASSERT_TRUE(m.execute("y (.+)$", broken));
    EXPECT_EQ(m.subMatch(1, 1), "한국");
    // The quote placeholder works on UTF-8 patterns too.
    ASSERT_TRUE(m.execute("href=#引号(.*?)#引号", "<a href=\"u\">", false, true, true, true));
    EXPECT_EQ(m.subMatch(1, 1), "u");
}
