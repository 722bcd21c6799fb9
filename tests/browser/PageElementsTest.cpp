// Element scripts against real Chromium: every operation in its CSS and XPath
// forms on one fixture page, quoting of selectors and values, and the
// boundaries of the counting operations.

#include "ChromiumFixture.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;

namespace {

// The table below depends on these details: two elements whose class attribute is exactly "c",
// since the XPath form compares the whole attribute; the second of three options selected, giving
// index 1; one box checked and one not. The link's handler returns false, so a click counts
// without following the address, and the listener on #ev records the event's type and whether it
// bubbles.
const char* const kFixture = R"(<!doctype html><html><head><title>elements</title></head><body>
<input id="name" value="old">
<div id="box" class="c" title="t1">Hello <b>bold</b></div>
<div class="c" title="it's">second</div>
<input type="checkbox" id="cb" checked><input type="checkbox" id="cb2">
<select id="sel"><option>a</option><option selected>b</option><option>c</option></select>
<a href="#" id="link" onclick="window.clicked=(window.clicked||0)+1;return false">go</a>
<p id="ev"></p>
<script>document.getElementById('ev').addEventListener('custom', function(e){ window.evt = e.type + ':' + e.bubbles; });</script>
</body></html>)";

class PageElements : public testing_support::ChromiumTest {
protected:
    // The title appears before the body has been parsed, so this wait only shows that the right
    // document has arrived. The table test is not affected, as it calls reload() before every row
    // and waits there for the complete state.
    PageSession openFixture() {
        server().page("/elements.html", kFixture);
        PageSession page = openTab(server().url("/elements.html"));
        EXPECT_TRUE(eventually([&] { return check(page, "document.title") == "elements"; }));
        return page;
    }

    // Loads the fixture again, so that one case cannot see another's changes.
    static void reload(PageSession& page) {
        // The variable lives on the window of the old document and vanishes with it. Without it
        // the wait below could end at once, because the old document is still complete when
        // reload() returns.
        page.evaluate("window.staleDocument=1;location.reload()");
        // ASSERT leaves only this helper, not the calling test; after a timeout the failure is
        // recorded and the caller goes on.
        ASSERT_TRUE(eventually([&] {
            return check(page, "typeof staleDocument=='undefined'&&document.readyState=='complete'") == "true";
        }));
    }

    // The value of an expression as text ("true"/"false" for flags).
    static std::string check(PageSession& page, const std::string& expression) {
        EvalResult r;
        // A text that no test expects, so a failed call cannot pass for an empty string. While a
        // page is being replaced, the polling callers simply see a mismatch and ask again.
        if (!page.evaluate(expression, nullptr, &r)) return "<no reply>";
        if (r.type == "boolean") return r.boolValue ? "true" : "false";
        if (r.type == "number") return std::to_string(r.intValue);
        return r.stringValue;
    }
};

// Lets operations that return a flag share the one string-valued run signature of the table.
std::string text(bool b) { return b ? "true" : "false"; }

TEST_F(PageElements, EveryScriptInBothSelectorModes) {
    // One operation with its two selectors. The same function runs in both modes and only the
    // selector text differs, so a difference in the outcome comes from the mode.
    struct Row {
        const char* name;
        const char* css;    // the element in CSS
        const char* xpath;  // the same element in XPath
        std::function<std::string(PageSession&, const std::string&)> run;
        const char* expected;
        // Left null by rows that only read, as their return value says everything; the loop then
        // skips the second check.
        const char* probe = nullptr;  // an expression that shows the effect
        const char* probed = nullptr;
    };
    // Rows may change the page freely, since each gets a fresh one. Where a return value of true
    // proves little, the probe reads the effect back: the text "plain <i>" shows up in innerHTML
    // as "plain &lt;i&gt;", so it was inserted as text and not as markup. The blur row focuses
    // first, to have something to undo. Without an element, flags are false, texts empty and the
    // index -1, which means that a missing checkbox and an unchecked one give the same answer.
    const Row rows[] = {
        {"setElementValue", "#name", "//input[@id='name']",
         [](PageSession& p, const std::string& s) { return text(p.setElementValue("new", s)); }, "true",
         "document.getElementById('name').value", "new"},
        {"setElementInnerText", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return text(p.setElementInnerText("plain <i>", s)); }, "true",
         "document.getElementById('box').innerHTML", "plain &lt;i&gt;"},
        {"setElementAttribute", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return text(p.setElementAttribute("v1", "data-x", s)); }, "true",
         "document.getElementById('box').getAttribute('data-x')", "v1"},
        {"setElementInnerHtml", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return text(p.setElementInnerHtml("<i>x</i>", s)); }, "true",
         "document.getElementById('box').innerHTML", "<i>x</i>"},
        {"getElementOuterText", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return p.getElementOuterText(s); }, "Hello bold"},
        {"getElementOuterHtml", "b", "//b",
         [](PageSession& p, const std::string& s) { return p.getElementOuterHtml(s); }, "<b>bold</b>"},
        {"getElementValue", "#name", "//input[@id='name']",
         [](PageSession& p, const std::string& s) { return p.getElementValue(s); }, "old"},
        {"getElementInnerText", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return p.getElementInnerText(s); }, "Hello bold"},
        {"getElementAttribute at index 1", ".c", "//div[@class='c']",
         [](PageSession& p, const std::string& s) { return p.getElementAttribute("title", s, 1); }, "it's"},
        {"getElementInnerHtml", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return p.getElementInnerHtml(s); }, "Hello <b>bold</b>"},
        {"focusElement", "#name", "//input[@id='name']",
         [](PageSession& p, const std::string& s) { return text(p.focusElement(true, s)); }, "true",
         "document.activeElement.id", "name"},
        {"focusElement false blurs", "#name", "//input[@id='name']",
         [](PageSession& p, const std::string& s) { return text(p.focusElement(true, s) && p.focusElement(false, s)); },
         "true", "document.activeElement===document.body", "true"},
        {"dispatchElementEvent", "#ev", "//p[@id='ev']",
         [](PageSession& p, const std::string& s) { return text(p.dispatchElementEvent("custom", s)); }, "true",
         "window.evt", "custom:true"},
        {"clickElement", "#link", "//a[@id='link']",
         [](PageSession& p, const std::string& s) { return text(p.clickElement(s)); }, "true", "window.clicked", "1"},
        {"setElementChecked false", "#cb", "//input[@id='cb']",
         [](PageSession& p, const std::string& s) { return text(p.setElementChecked(false, s)); }, "true",
         "document.getElementById('cb').checked", "false"},
        {"setElementChecked true", "#cb2", "//input[@id='cb2']",
         [](PageSession& p, const std::string& s) { return text(p.setElementChecked(true, s)); }, "true",
         "document.getElementById('cb2').checked", "true"},
        {"selectOption", "#sel", "//select",
         [](PageSession& p, const std::string& s) { return text(p.selectOption(2, s)); }, "true",
         "document.getElementById('sel').selectedIndex", "2"},
        {"isElementChecked on", "#cb", "//input[@id='cb']",
         [](PageSession& p, const std::string& s) { return text(p.isElementChecked(s)); }, "true"},
        {"isElementChecked off", "#cb2", "//input[@id='cb2']",
         [](PageSession& p, const std::string& s) { return text(p.isElementChecked(s)); }, "false"},
        {"getSelectedIndex", "#sel", "//select",
         [](PageSession& p, const std::string& s) { return std::to_string(p.getSelectedIndex(s)); }, "1"},
        {"removeElementAttribute", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return text(p.removeElementAttribute("title", s)); }, "true",
         "document.getElementById('box').hasAttribute('title')", "false"},
        {"elementCount", ".c", "//div[@class='c']",
         [](PageSession& p, const std::string& s) { return std::to_string(p.elementCount(s)); }, "2"},
        // No such element: every kind of result shows the failure.
        {"setElementValue, no element", "#none", "//nothing",
         [](PageSession& p, const std::string& s) { return text(p.setElementValue("x", s)); }, "false"},
        {"clickElement, no element", "#none", "//nothing",
         [](PageSession& p, const std::string& s) { return text(p.clickElement(s)); }, "false"},
        {"getElementValue, no element", "#none", "//nothing",
         [](PageSession& p, const std::string& s) { return p.getElementValue(s); }, ""},
        {"isElementChecked, no element", "#none", "//nothing",
         [](PageSession& p, const std::string& s) { return text(p.isElementChecked(s)); }, "false"},
        {"getSelectedIndex, no element", "#none", "//nothing",
         [](PageSession& p, const std::string& s) { return std::to_string(p.getSelectedIndex(s)); }, "-1"},
        {"getElementAttribute, no such attribute", "#box", "//div[@id='box']",
         [](PageSession& p, const std::string& s) { return p.getElementAttribute("nope", s); }, ""},
    };
    PageSession page = openFixture();
    for (bool xpath : {false, true}) {
        // The setting belongs to the session and survives the reloads, so once per pass is enough.
        page.useCssSelectors(!xpath);
        // Stops the test here if the switch did not work, since otherwise each row would fail for
        // the same reason.
        ASSERT_EQ(page.xpathMode(), xpath);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (xpath ? " (XPath)" : " (CSS)"));
            // Has to come before the operation: the rows for "#box", for instance, replace the
            // content and attributes that later rows expect in their original state.
            reload(page);
            EXPECT_EQ(row.run(page, xpath ? row.xpath : row.css), row.expected);
            // The probe runs in the same document right after the operation. The test for null is
            // required, because check() takes a std::string and one cannot be built from a null
            // pointer.
            if (row.probe) {
                EXPECT_EQ(check(page, row.probe), row.probed);
            }
        }
    }
}

TEST_F(PageElements, ExistsAndCountAtTheirBoundaries) {
    server().page("/count.html", "<p>1</p><p>2</p><p>3</p><span>4</span>");
    PageSession page = openTab(server().url("/count.html"));
    ASSERT_TRUE(eventually([&] { return page.elementCount("p") == 3; }));
    // The index counts from zero, so with three paragraphs 2 is the last one that exists and 3 the
    // first that does not.
    EXPECT_TRUE(page.elementExists("p", 2));
    EXPECT_FALSE(page.elementExists("p", 3));
    // The list covers every match of the combined selector: three paragraphs and then the span at
    // index 3.
    EXPECT_TRUE(page.elementExists("p, span", 3));
    EXPECT_FALSE(page.elementExists("p", -1));
    // 0 means that the search ran and found nothing, while -1 is kept for a search that could not
    // run.
    EXPECT_EQ(page.elementCount("table"), 0);
    EXPECT_FALSE(page.elementExists("table"));
    // An invalid selector throws: the count says so, existence is false.
    EXPECT_EQ(page.elementCount("p[["), -1);
    EXPECT_FALSE(page.elementExists("p[["));
    page.useCssSelectors(false);
    // The same boundaries again in XPath mode, which has to count, index and fail exactly as the
    // CSS form does.
    EXPECT_EQ(page.elementCount("//p"), 3);
    EXPECT_TRUE(page.elementExists("//p", 2));
    EXPECT_FALSE(page.elementExists("//p", 3));
    EXPECT_EQ(page.elementCount("//p[@class='none']"), 0);
    EXPECT_EQ(page.elementCount("//p[["), -1);
    // A context that does not exist is refused by the page: no result.
    page.useCssSelectors(true);
    // Passed by address, as the optional context argument is a pointer. A count reports the
    // refusal as -1; the flags are false, just as for a missing element.
    const std::string gone = "987654";
    EXPECT_EQ(page.elementCount("p", &gone), -1);
    EXPECT_FALSE(page.elementExists("p", 0, &gone));
    EXPECT_FALSE(page.setElementValue("x", "p", 0, &gone));
    EXPECT_FALSE(page.clickElement("p", 0, &gone));
}

TEST_F(PageElements, SelectorsWithQuotesAndBackslashesPickTheirElements) {
    server().page("/quotes.html",
                  R"(<a title="x">one</a><a title="it's">two</a><a id="a.b">three</a><a title="x\'y">four</a>)");
    PageSession page = openTab(server().url("/quotes.html"));
    // Waits for all four links, so that an empty result below cannot come from a page that is
    // still loading.
    ASSERT_TRUE(eventually([&] { return page.elementCount("a") == 4; }));
    // The selector travels inside a script, so its own quotes must not end the string that holds
    // it. This line has single quotes, and the next one has both kinds.
    EXPECT_EQ(page.getElementInnerText("a[title='x']"), "one");
    EXPECT_EQ(page.getElementInnerText(R"(a[title="it's"])"), "two");
    // A CSS escape reaches the selector engine as written.
    EXPECT_EQ(page.getElementInnerText(R"(#a\.b)"), "three");
    // HTML has no backslash escapes, so the title really is x\'y. In the CSS string the two
    // backslashes stand for that single one.
    EXPECT_EQ(page.getElementInnerText(R"(a[title="x\\'y"])"), "four");
    page.useCssSelectors(false);
    // XPath string literals have no escapes; a value that holds one kind of quote is written
    // inside the other kind, as in the second line.
    EXPECT_EQ(page.getElementInnerText("//a[@title='x']"), "one");
    EXPECT_EQ(page.getElementInnerText(R"(//a[@title="it's"])"), "two");
}

TEST_F(PageElements, NoInsertedTextCanLeaveItsScriptString) {
    // A hidden input keeps its value as given (a text input drops line breaks).
    server().page("/inject.html", R"(<input type="hidden" id="v" value="">)");
    PageSession page = openTab(server().url("/inject.html"));
    ASSERT_TRUE(eventually([&] { return page.elementCount("#v") == 1; }));
    // A selector that tries to end its string: no script of its own runs.
    EXPECT_FALSE(page.clickElement(R"(x\'];window.pwned=1;//)"));
    // As CSS this is a valid escape, asking for an element whose id is v followed by a quote. None
    // exists, hence the empty value.
    EXPECT_EQ(page.getElementValue(R"(#v\')"), "");
    // Values are taken literally, whatever quotes, backslashes and line
    // breaks they hold, GBK characters whose second byte is a backslash too.
    const std::string values[] = {
        "it's",
        "';window.pwned=1;'",
        R"(\';window.pwned=1;//)",
        "two\r\nlines \"quoted\" \\ end",
        "\xcc\x5c" + "字\\"_gbk,  // 蘚 is CC 5C in GBK
    };
    // Each text is written and read back both as a value and as an attribute, so the two ways into
    // a script are covered. For the character CC 5C, escaping byte by byte would double the second
    // byte and change the text, which the comparison would show.
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(page.setElementValue(value, "#v"));
        EXPECT_EQ(page.getElementValue("#v"), value);
        EXPECT_TRUE(page.setElementAttribute(value, "data-v", "#v"));
        EXPECT_EQ(page.getElementAttribute("data-v", "#v"), value);
    }
    // An event name may be any text, so the call succeeds with this one; the double quotes try the
    // other kind of string end.
    EXPECT_TRUE(page.dispatchElementEvent("x\");window.pwned=1;(\"", "#v"));
    EvalResult r;
    // One check at the end covers all the calls above, since the page is never reloaded and a
    // variable set by any of them would still be there. typeof gives "undefined" for a missing
    // variable instead of throwing.
    ASSERT_TRUE(page.evaluate("typeof window.pwned", nullptr, &r));
    EXPECT_EQ(r.stringValue, "undefined");
}

}  // namespace
