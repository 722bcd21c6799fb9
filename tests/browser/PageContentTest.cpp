// Page content against real Chromium: the document's HTML and text, pictures
// of canvases and images, file inputs, resources, the connection state and
// the second load marker.

#include "ChromiumFixture.h"
#include "browser/PageSession.h"
#include "support/Base64.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;

namespace {

// A 2x2 red PNG, as bytes and as base64.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x10\x0a\x00\x1f"
    "\xee\x03\xfd\x8b\x5f\x14\xd4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);
// Encodes the same 73 bytes as kPng: 24 groups of three and one byte left over, hence the two
// padding signs and 100 characters. The picture test embeds this text in data URLs and compares
// what comes back with kPng, so the two constants have to change together.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

class PageContent : public testing_support::ChromiumTest {
protected:
    // Registers the page before the tab opens, so the first request already finds it. A timeout is
    // only recorded, because gtest's ASSERT macros cannot be used in a function that returns a
    // value; the caller then still gets a session, whose page may not be the expected one.
    PageSession openLoaded(const std::string& path, const std::string& html) {
        server().page(path, html);
        PageSession page = openTab(server().url(path));
        // The tab starts on a blank document that is complete already.
        const std::string url = server().url(path);
        // Both halves are needed: the address can match while the document is still being parsed,
        // and a complete state alone could belong to the blank document.
        EXPECT_TRUE(eventually(
            [&] { return value(page, "location.href") == url && value(page, "document.readyState") == "complete"; }));
        return page;
    }

    // Flattens a script result to text so that tests compare plain strings. A failed call leaves r
    // as constructed, which the polling callers read as "not there yet" and try again.
    static std::string value(PageSession& page, const std::string& expression) {
        EvalResult r;
        page.evaluate(expression, nullptr, &r);
        if (r.type == "number") return std::to_string(r.intValue);
        if (r.type == "boolean") return r.boolValue ? "true" : "false";
        return r.stringValue;
    }
};

// Needs no browser, so it does without the fixture. Refused input gives an empty string, the same
// result as empty input.
TEST(Base64, DecodesWithAndWithoutFramingAndRefusesWhatIsNotBase64) {
    // The expected bytes are a std::string, not a char pointer, so that a row can hold zero bytes:
    // "AAEC/w==" decodes to 00 01 02 FF and passes its length explicitly.
    struct Row {
        const char* text;
        std::string bytes;
    };
    // "TWF" carries 18 bits, enough for the two bytes "Ma", while the 6 bits of "T" do not fill
    // one byte and give nothing. Line breaks and BEGIN/END lines are skipped, but a data URL
    // prefix is not framing and spoils the whole input, as do text after padding, surplus padding
    // and a foreign character.
    const Row rows[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TW\r\nFu", "Man"},
        {"-----BEGIN DATA-----\r\nTWFu\r\n-----END DATA-----\r\n", "Man"},
        {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
        {"TWF", "Ma"},  // unpadded
        {"T", ""},
        {"TW=u", ""},
        {"TWFu===", ""},
        {"TW?u", ""},
        {"data:image/png;base64,TWFu", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(support::base64Decode(row.text), row.bytes) << row.text;
}

TEST_F(PageContent, GetHtmlReadsTheWholeDocumentInEitherSelectorMode) {
    const std::string html = "<!doctype html><html><head><title>t</title></head><body><p id=\"p\">第一段 text</p>"
                             "<div>it's \"quoted\"</div></body></html>";
    PageSession page = openLoaded("/whole.html", html);
    // The doctype is missing here because the result starts at the html element. The _gbk suffix
    // on the last piece applies to the whole joined literal.
    const std::string expected = "<html><head><title>t</title></head><body><p id=\"p\">第一段 text</p>"
                                 "<div>it's \"quoted\"</div></body></html>"_gbk;
    EXPECT_EQ(page.getHtml(), expected);
    // The selector mode stays with the session until it is changed, so the reads are repeated on
    // the same page to show that they do not depend on it.
    page.useCssSelectors(false);
    EXPECT_EQ(page.getHtml(), expected);
    EXPECT_EQ(page.getText(), "第一段 text\n\nit's \"quoted\""_gbk);  // a paragraph's margins add a blank line
    page.useCssSelectors(true);
    EXPECT_EQ(page.getText(), "第一段 text\n\nit's \"quoted\""_gbk);
}

// GBK lacks Korean and emoji: the GBK reading shows them as "?", the UTF-8
// one keeps them.
TEST_F(PageContent, Utf8HtmlKeepsCharactersGbkLacks) {
    // The markup has no head element; the parser adds the empty one that both expected texts
    // contain.
    PageSession page = openLoaded("/korean.html", "<!doctype html><html><body><p>한국 😀 笑脸</p></body></html>");
    EXPECT_EQ(page.getHtmlUtf8(), "<html><head></head><body><p>한국 😀 笑脸</p></body></html>");
    // Each character that GBK lacks becomes one question mark: two for the Korean syllables and a
    // single one for the emoji, although that takes two UTF-16 units.
    EXPECT_EQ(page.getHtml(), "<html><head></head><body><p>?? ? 笑脸</p></body></html>"_gbk);
}

TEST_F(PageContent, UnreachablePageYieldsFailureValues) {
    PageSession page;
    // Binding only stores where to connect, so the state is still 0 on the next line. The calls
    // below then fail in the manner of their result type: empty text, false or -1.
    page.bindWebSocketUrl("ws://127.0.0.1:1/devtools/page/none");
    EXPECT_EQ(page.connectionState(), 0);
    EXPECT_EQ(page.getHtml(), "");
    EXPECT_EQ(page.getText(), "");
    EXPECT_EQ(page.getResourceContent("x", "http://127.0.0.1/"), "");
    EXPECT_FALSE(page.setFileInputFiles({"/tmp/x"}, "input"));
    EXPECT_EQ(page.elementCount("p"), -1);
    EXPECT_EQ(page.getCanvasImage(PageSession::ImageFormat::Png, "canvas"), "");
    // The failed calls may have moved the state away from 0; the test only insists that it is not
    // 2, the connected state.
    EXPECT_NE(page.connectionState(), 2);
}

TEST_F(PageContent, ConnectionStateFollowsTheClient) {
    PageSession page = openTab();
    EXPECT_EQ(page.connectionState(), 2);
    page.disconnect();
    // Polled, since the closing may not show in the state at once. State 1 means disconnected
    // after use, as opposed to 0 for a session that never connected.
    EXPECT_TRUE(eventually([&] { return page.connectionState() == 1; }));
    // The session keeps its address across a disconnect, so connecting again needs no new binding.
    EXPECT_TRUE(page.connect());
    EXPECT_EQ(page.connectionState(), 2);
}

TEST_F(PageContent, CanvasPicturesDecodeAsTheAskedFormat) {
    PageSession page =
        openLoaded("/canvas.html", "<canvas id=c width=4 height=3></canvas><script>var x=document.getElementById('c')"
                                   ".getContext('2d');x.fillStyle='red';x.fillRect(0,0,4,3);</script>");
    const std::string png = page.getCanvasImage(PageSession::ImageFormat::Png, "#c");
    // Guards the substr calls below: the size fields end at byte 24, and substr throws when its
    // start lies beyond the end of the string.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // PNG stores both sizes as four big-endian bytes, so 00 00 00 04 is the width 4 and 00 00 00
    // 03 the height 3. The explicit length keeps the zero bytes in the expected string.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\4\0\0\0\3", 8));  // width and height
    const std::string jpeg = page.getCanvasImage(PageSession::ImageFormat::Jpeg, "#c");
    ASSERT_GT(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
    page.useCssSelectors(false);
    EXPECT_EQ(page.getCanvasImage(PageSession::ImageFormat::Png, "//canvas"), png);
    // Not a canvas, no element.
    page.useCssSelectors(true);
    EXPECT_EQ(page.getCanvasImage(PageSession::ImageFormat::Png, "body"), "");
    EXPECT_EQ(page.getCanvasImage(PageSession::ImageFormat::Png, "#none"), "");
}

TEST_F(PageContent, ElementPicturesFromDataUrlsAndTheNetwork) {
    server().page("/dot.png", kPng, "image/png");
    // The page lies in /images/, so "../dot.png" has to be resolved against the page's address to
    // reach /dot.png. The #jpeg image is labelled as JPEG but carries PNG bytes, which shows that
    // the bytes come back as they are, whatever the label says.
    PageSession page =
        openLoaded("/images/pictures.html",
                   "<img id=data src=\"data:image/png;base64," + kPngBase64 +
                       "\">"
                       "<img id=jpeg src=\"data:image/jpeg;base64," +
                       kPngBase64 +
                       "\">"
                       "<img id=net src=\"../dot.png\">"
                       "<div id=bgdata style=\"width:2px;height:2px;background-image:url('data:image/png;base64," +
                       kPngBase64 +
                       "')\"></div>"
                       "<div id=bgnet style=\"width:2px;height:2px;background-image:url('../dot.png')\"></div>"
                       "<div id=plain></div>");
    // An image's complete flag is also true after a failed load, so this only ends the wait; the
    // byte comparisons below prove that the picture arrived.
    ASSERT_TRUE(eventually([&] { return value(page, "document.getElementById('net').complete") == "true"; }));
    using Source = PageSession::ImageSource;
    EXPECT_EQ(page.getElementImage(Source::Src, "#data"), kPng);
    EXPECT_EQ(page.getElementImage(Source::Src, "#jpeg"), kPng);
    EXPECT_EQ(page.getElementImage(Source::Background, "#bgdata"), kPng);
    // A loaded resource needs the frame list, refreshed on request.
    EXPECT_EQ(page.getElementImage(Source::Src, "#net", 0, nullptr, true), kPng);
    EXPECT_EQ(page.getElementImage(Source::Background, "#bgnet"), kPng);
    page.useCssSelectors(false);
    EXPECT_EQ(page.getElementImage(Source::Src, "//img[@id='net']"), kPng);
    page.useCssSelectors(true);
    EXPECT_EQ(page.getElementImage(Source::Background, "#plain"), "");
    EXPECT_EQ(page.getElementImage(Source::Src, "#none"), "");
}

TEST_F(PageContent, ResourceContentOfAFrame) {
    const std::string html = "<p>resource 内容</p>";
    PageSession page = openLoaded("/resource.html", html);
    std::vector<FrameRecord> frames;
    ASSERT_GE(page.refreshFrames(frames), 1);
    // Starts as true so that the later check proves the call has written the flag.
    bool base64 = true;
    EXPECT_EQ(page.getResourceContent(frames[0].frameRef, server().url("/resource.html"), &base64),
              "<p>resource 内容</p>"_gbk);
    EXPECT_FALSE(base64);
    EXPECT_EQ(page.getResourceContent(frames[0].frameRef, server().url("/missing.html")), "");
    EXPECT_EQ(page.getResourceContent("no-such-frame", server().url("/resource.html")), "");
}

TEST_F(PageContent, FileInputsReceiveTheFiles) {
    const auto folder = std::filesystem::temp_directory_path() / "collector-upload-test";
    std::filesystem::create_directories(folder);
    const std::string first = (folder / "upload.txt").string(), second = (folder / "second.txt").string();
    // Each temporary stream is destroyed at the end of its statement, so the content is written
    // and the file closed before the browser is given the path.
    std::ofstream(first) << "one";
    std::ofstream(second) << "two";
    PageSession page = openLoaded("/file.html", "<input type=file id=single><input type=file id=multi multiple>");

    EXPECT_TRUE(page.setFileInputFiles({first}, "#single"));
    EXPECT_EQ(value(page, "document.getElementById('single').files[0].name"), "upload.txt");
    // An XPath selector works here without switching the session's selector mode. The names read
    // back below also show that the order of the files is kept.
    EXPECT_TRUE(page.setFileInputFiles({first, second}, "//input[@id='multi']"));
    EXPECT_EQ(value(page, "Array.from(document.getElementById('multi').files).map(f=>f.name).join()"),
              "upload.txt,second.txt");
    // The second input of a search.
    EXPECT_TRUE(page.setFileInputFiles({second}, "input[type=file]", 1));
    // Index 1 is the #multi input, counting from zero. It held two files before, so second.txt in
    // first place shows that the new list replaces the old one.
    EXPECT_EQ(value(page, "document.getElementById('multi').files[0].name"), "second.txt");
    // Nothing found.
    EXPECT_FALSE(page.setFileInputFiles({first}, "#none"));
    // The page has two inputs, so index 2 is the first one out of range.
    EXPECT_FALSE(page.setFileInputFiles({first}, "input[type=file]", 2));
    std::filesystem::remove_all(folder);
}

TEST_F(PageContent, FreshLoadFollowsTheMarkerAcrossANavigation) {
    server().page("/inner.html", "<p>inner</p>");
    server().page("/second.html", "<title>second</title><iframe src=\"inner.html\"></iframe>");
    PageSession page = openLoaded("/first.html", "<title>first</title><iframe src=\"inner.html\"></iframe>");
    // A page that was never marked is fresh once every frame is complete.
    ASSERT_TRUE(eventually([&] { return page.isFreshLoadComplete(); }));

    std::vector<FrameRecord> frames;
    // The top document and its iframe. The order of the calls matters: the contexts to be marked
    // come from this list.
    ASSERT_EQ(page.refreshFrames(frames), 2);
    EXPECT_TRUE(page.setLoadMarker(frames, true));
    EXPECT_FALSE(page.isFreshLoadComplete());
    // The new documents carry no marker, which is how they are told from the old ones. Without it
    // the old page, still complete just after this call, would pass for the new one.
    EXPECT_TRUE(page.evaluate("location='second.html'"));
    ASSERT_TRUE(eventually([&] { return page.isFreshLoadComplete(); }));
    EXPECT_EQ(value(page, "document.title"), "second");

    // Marking the main context alone is enough to make the page stale.
    EXPECT_TRUE(page.setLoadMarker({}, false));
    EXPECT_FALSE(page.isFreshLoadComplete());
    // A frame without a known context cannot be marked.
    FrameRecord gone = frames[0];
    // The rest of the record stays filled in, so the empty context is what this case is about.
    gone.context.clear();
    EXPECT_FALSE(page.setLoadMarker({gone}, true));
}

}  // namespace
