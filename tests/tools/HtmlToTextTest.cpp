#include "tools/HtmlToText.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace support::literals;
using tools::htmlToText;

namespace {

// One fragment and the text a browser's innerText gives for it (the
// expected texts were taken from Chromium). Both are written in UTF-8 here
// and go through GBK like the program's texts.
struct Row {
    const char* html;
    const char* text;
};

void expectRows(const Row* begin, const Row* end) {
    for (const Row* row = begin; row != end; ++row)
        EXPECT_EQ(support::gbkToUtf8(htmlToText(support::utf8ToGbk(row->html))), row->text) << row->html;
}

}  // namespace

TEST(HtmlToText, MarkupAndCharacterReferences) {
    const Row rows[] = {
        {"手机<em>报价</em>大全&amp;更多", "手机报价大全&更多"},
        {"<a href=\"/x\">二手<em><!--red_beg-->手机<!--red_end--></em></a>", "二手手机"},
        {"&lt;em&gt;&quot;标题&quot;", "<em>\"标题\""},
        {"&#x4e2d;&#25991;&amp", "中文&"},
        {"&amp;nbsp;&unknown;&lt", "&nbsp;&unknown;<"},
        {"<font color=red>红</font><b>粗</b><sup>2</sup>", "红粗2"},
        {"<![CDATA[cd]]><!-- 注释 -->x", "x"},
        {"<body>b</body>x", "bx"},
        {"<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>", "漢kan"},
        {"", ""},
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, WhiteSpaceCollapsesAsRendered) {
    const Row rows[] = {
        {"  a   b  ", "a b"},
        {"a\n b\t\tc\r\nd", "a b c d"},
        {"中\n文", "中 文"},
        {"a <b> b </b> c", "a b c"},
        {"<b>a </b> <i> b</i>", "a b"},
        {"<em></em> a", "a"},
        {"a<span> </span>b", "a b"},
        {"a <span style='display:none'>x</span> b", "a b"},
        {"a&nbsp;&nbsp;b", "a  b"},  // a non-breaking space stays, as a space
        {"a　b", "a　b"},            // so does the ideographic space
        {"a <img> b", "a  b"},       // a picture parts the spaces around it
        {"<img> a", " a"},
        {"a <button> b </button> c", "a b c"},
        {"<pre>a  b\n c</pre>", "a  b\n c"},
        {"<pre>\na</pre>", "a"},
        {"<nobr>a  b</nobr>", "a b"},
        {"<span style='white-space:pre'>a  b</span>", "a  b"},
        {"<span style='white-space:pre-line'>a  b\n c</span>", "a b\nc"},
        {"<pre style='white-space:normal'>a  b</pre>", "a b"},
        {"   \n  ", ""},
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, LineBreaksForBreaksBlocksAndParagraphs) {
    const Row rows[] = {
        {"a<br>b", "a\nb"},
        {"a<br><br>b", "a\n\nb"},
        {"a <br> b", "a\nb"},
        {"a</br>b", "a\nb"},
        {"<br>a", "\na"},
        {"a<br>", "a\n"},
        {"<div>a</div><div>b</div>", "a\nb"},
        {"<div> a </div> <div> b </div>", "a\nb"},
        {"x<div>a</div>y", "x\na\ny"},
        {"<span>a<div>b</div>c</span>", "a\nb\nc"},
        {"<p>x</p><p>y</p>", "x\n\ny"},
        {"<p>a<p>b", "a\n\nb"},
        {"<p>a</p><br><p>b</p>", "a\n\n\n\n\nb"},
        {"<div>a<br></div>b", "a\n\nb"},
        {"<div> <br> </div>a", "\n\na"},
        {"<p></p>a<p> </p>", "a"},
        {"a<div></div>b", "a\nb"},
        {"a<hr>b", "a\nb"},
        {"<h3>标题</h3>摘要", "标题\n摘要"},
        {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
        {"<dl><dt>t</dt><dd>d</dd></dl>", "t\nd"},
        {"a<p style='display:inline'>b</p>c", "a\n\nb\n\nc"},
        {"<div style='display:inline'>a</div><div style='display:inline'>b</div>", "ab"},
        {"<span style='display:block'>a</span>b", "a\nb"},
        {"<select><option>o1</option><option>o2</option></select>x", "o1\no2\nx"},
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, TablesAndCells) {
    const Row rows[] = {
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a\tb\nc\td"},
        {"<table><tr><td> a </td><td> b </td></tr></table>", "a\tb"},
        {"<table><tr><td>a<td>b</table>", "a\tb"},
        {"<table><tr><td>a</td><td></td></tr></table>", "a\t"},
        {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>a</td></tr></tbody></table>", "h\na"},
        {"<table><tr><td>a</td><td style='display:none'>b</td></tr></table>", "a"},
        {"<table><tr><td>a</td></tr><tr style='display:none'><td>b</td></tr></table>", "a"},
        {"<table><caption>cap</caption><tr><th>h</th></tr></table>x", "cap\nh\nx"},
        {"x<table><tr><td>a</td></tr></table>y", "x\na\ny"},
        {"<td>a</td><td>b</td>", "ab"},  // cells outside a table are dropped by the parser
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, ContentThatDoesNotRender) {
    const Row rows[] = {
        {"<script>var x = '<b>1</b>';</script>t", "t"},
        {"<style>p { color: red }</style>t", "t"},
        {"<template>zz</template>t", "t"},
        {"<title>TT</title>t", "t"},
        {"<head><title>H</title><meta charset=x></head>t", "t"},
        {"<noscript>ns</noscript><noembed>ne</noembed>t", "t"},
        {"<span hidden>h</span>v", "v"},
        {"<div hidden>h</div>x", "x"},
        {"<span style='DISPLAY : NONE !important'>h</span>x", "x"},
        {"<span style='display:none;display:inline'>h</span>x", "hx"},
        {"<div style='display:none'><span style='display:inline'>h</span></div>x", "x"},
        {"<span style='visibility:hidden'>h<b style='visibility:visible'>V</b></span>v", "Vv"},
        {"a<span style='visibility:hidden'> h </span>b", "ab"},
        {"<textarea>ta</textarea><input value=iv><input type=hidden value=h>x", "x"},
        {"<img alt=al><iframe>if</iframe><video>vi</video><canvas>cv</canvas>x", "x"},
        {"<details><summary>S</summary>D</details>", "S"},
        {"<details open><summary>S</summary>D</details>", "S\nD"},
        {"<dialog>dg</dialog>x", "x"},
        {"<dialog open>dg</dialog>x", "dg\nx"},
        {"<datalist><option>dl</option></datalist><rp>rp</rp>x", "x"},
        {"<OBJECT>o</OBJECT>x", "x"},
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, EmbeddedObjectsAreCutFirst) {
    const Row rows[] = {
        {"前<object classid=\"clsid:x\"><param name=movie value=a.swf><embed src=a.swf>播放</object>后", "前后"},
        // Everything from the first "<object" to the end of the last "</object>" goes.
        {"a<object>1</object>b<object>2</object>c", "ac"},
        // Without a closing tag after it, the rest of the fragment goes.
        {"a<object data=x>b", "a"},
        {"</object>x<object>y", "x"},
        // The cut is case-sensitive; the browser still shows nothing of the object.
        {"a<OBJECT>o</OBJECT>b", "ab"},
    };
    expectRows(std::begin(rows), std::end(rows));
}

TEST(HtmlToText, CharactersOutsideGbk) {
    // Spaces GBK lacks show as spaces, invisible format characters vanish,
    // other characters GBK lacks become "?".
    EXPECT_EQ(htmlToText("a&nbsp;b&ensp;c&emsp;d&thinsp;e&#x202F;f"), "a b c d e f");
    EXPECT_EQ(htmlToText("a&shy;b&#x200B;c&#xFEFF;d&#x2060;e"), "abcde");
    EXPECT_EQ(htmlToText("&copy;&#x1F600;"), "??");
    // Control characters are dropped, raw or written as references.
    EXPECT_EQ(htmlToText(std::string("a\0b\x01"
                                     "c\x7F",
                                     6) +
                         "&#x4;d\v"),
              "abcd");
    // Invalid GBK bytes come back as the conversion's stand-in character.
    EXPECT_EQ(htmlToText("<b>\xFF</b>"), "・"_gbk);
}

TEST(HtmlToText, DeepNestingNeedsNoDeepStack) {
    std::string html;
    for (int i = 0; i < 100000; ++i) html += "<span>";
    html += "深";
    EXPECT_EQ(htmlToText(support::utf8ToGbk(html)), "深"_gbk);
}

// An attribute's value as a browser reads it (Chromium's getAttribute gives
// the same texts for these).
TEST(AttributeValueText, CharacterReferencesDecodeAsInAttributes) {
    const Row rows[] = {
        {"https://site.example/p?a=1&amp;b=2", "https://site.example/p?a=1&b=2"},
        {"/link?url=x&#38;y=1&#x26;z=2", "/link?url=x&y=1&z=2"},
        {"?a=1&b=2", "?a=1&b=2"},
        // A named reference without ";" before "=" or a letter stays as written.
        {"?x=1&amp=2&ampx&amp;", "?x=1&amp=2&ampx&"},
        {"?q=&lt;标题&gt;&quot;&apos;", "?q=<标题>\"'"},
        {"&#x4e2d;&#25991;", "中文"},
        {"&unknown;&", "&unknown;&"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(support::gbkToUtf8(tools::attributeValueText(support::utf8ToGbk(row.html))), row.text) << row.html;
}

// The UTF-8 forms keep characters GBK lacks, and read bytes that are not
// UTF-8 as U+FFFD.
TEST(HtmlToText, Utf8FormsKeepEveryCharacter) {
    EXPECT_EQ(tools::htmlToTextUtf8("<em>한국</em> &amp; 😀&nbsp;笑脸"), "한국 & 😀 笑脸");
    EXPECT_EQ(tools::htmlToTextUtf8("a\xFF b"), "a\xEF\xBF\xBD b");
    EXPECT_EQ(tools::attributeValueTextUtf8("/link?q=한국&amp;x=1,2"), "/link?q=한국&x=1,2");
    EXPECT_EQ(tools::attributeValueTextUtf8("/plain?q=😀"), "/plain?q=😀");
}
