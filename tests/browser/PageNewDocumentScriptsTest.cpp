// Scripts on new documents: run after navigations and in out-of-process
// frames attached later, removed with their handles.

#include "ChromiumFixture.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"

#include <gtest/gtest.h>

using namespace browser;
using testing_support::eventually;

namespace {

// Filters a copy of the page's stored settings down to kind 1, leaving the store itself unchanged.
// A script yields one record for each session it was added to, so the tests can see child sessions
// here that newDocumentScripts() does not list.
std::vector<PageSetting> scriptRecords(const PageSession& page) {
    auto all = sessionStores().settings(page.sessionKey());
    std::erase_if(all, [](const PageSetting& s) { return s.kind != 1; });
    return all;
}

class NewDocumentScripts : public testing_support::ChromiumTest {
protected:
    // Returns void because gtest's ASSERT macros require it; a failure ends only this helper, and
    // the calling test goes on.
    void go(PageSession& page, const std::string& path) {
        ASSERT_TRUE(page.navigate(server().url(path)));
        // The path check rules out the previous page. When the same path is loaded again it holds
        // from the start, and isLoadComplete() alone keeps the helper from returning on the old
        // document.
        ASSERT_TRUE(eventually([&] { return evalText(page, "location.pathname") == path && page.isLoadComplete(); }));
    }
    // The context of the page's newest child session, once it has one.
    std::string childContext(PageSession& page, const std::string& except = {}) {
        std::string found;
        // The result is not checked: on a timeout found stays empty, and callers test for that.
        // The loop has no break, so the last matching entry wins.
        eventually([&] {
            for (const auto& e : sessionStores().contexts(page.sessionKey()))
                if (!refTail(e.contextRef).empty() && refTail(e.contextRef) != except) found = e.contextRef;
            return !found.empty();
        });
        return found;
    }
};

}  // namespace

// Follows one script through its life: absent from the current document, present in the next one
// and in a frame attached later, then gone from both sessions once its handle is removed.
TEST_F(NewDocumentScripts, RunInNewDocumentsAndLaterChildSessions) {
    server().page("/nds-a.html", "<p>a</p>");
    server().page("/nds-b.html", "<p>b</p>");
    server().page("/nds-child.html", "<p>child</p>");
    PageSession page = openLoaded(server().url("/nds-a.html"));
    const std::string handle = page.addScriptOnNewDocument("window.marker='set:'+location.pathname;");
    const auto sep = handle.find("+-*/");
    ASSERT_NE(sep, std::string::npos) << handle;
    EXPECT_GT(std::stoi(handle.substr(sep + 4)), 0);
    ASSERT_EQ(page.newDocumentScripts(), std::vector<std::string>{handle});
    EXPECT_EQ(evalText(page, "String(window.marker)"), "undefined");  // not in the current document

    go(page, "/nds-b.html");
    EXPECT_EQ(evalText(page, "window.marker"), "set:/nds-b.html");

    // A cross-site frame made now attaches as a child session and gets it.
    ASSERT_TRUE(page.evaluate("var f=document.createElement('iframe');f.src='" +
                              server().url("/nds-child.html", "localhost") + "';document.body.appendChild(f)"));
    const std::string child = childContext(page);
    ASSERT_FALSE(child.empty());
    // Polled, because the child's context can be known before its document has run the script. The
    // path in the marker shows that it ran in the frame and not in the top page.
    EXPECT_TRUE(eventually([&] { return evalText(page, "String(window.marker)", &child) == "set:/nds-child.html"; }));
    auto records = scriptRecords(page);
    // One record for the page and one for the child session. They share a sequence, which ties
    // them to the same script and lets a single handle remove both.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sequence, records[1].sequence);
    EXPECT_EQ(records[1].childSessionId, refTail(child));

    ASSERT_TRUE(page.removeScriptOnNewDocument(handle));
    EXPECT_TRUE(page.newDocumentScripts().empty());
    EXPECT_TRUE(scriptRecords(page).empty());
    // Gone from the child session too: its next document lacks it.
    ASSERT_TRUE(page.evaluate("location.reload()", &child));
    // The reloaded document's context replaces the frame's old one.
    std::string reloaded;
    // Until the reload takes effect childContext() still returns the old context, so the wait is
    // for a reference that is both present and different.
    ASSERT_TRUE(eventually([&] {
        reloaded = childContext(page);
        return !reloaded.empty() && reloaded != child;
    }));
    // The marker's absence means something only once the new document has finished, as a script
    // still to run would look the same.
    EXPECT_TRUE(eventually([&] { return evalText(page, "document.readyState", &reloaded) == "complete"; }));
    EXPECT_EQ(evalText(page, "String(window.marker)", &reloaded), "undefined");
    go(page, "/nds-a.html");
    EXPECT_EQ(evalText(page, "String(window.marker)"), "undefined");
}

TEST_F(NewDocumentScripts, HandlesAreCheckedAndRemovedTogether) {
    server().page("/nds-c.html", "<p>c</p>");
    PageSession page = openLoaded(server().url("/nds-c.html"));
    EXPECT_FALSE(page.removeScriptOnNewDocument("no separator"));
    // Two separators are refused just as none is; a handle must split into exactly two parts.
    EXPECT_FALSE(page.removeScriptOnNewDocument("1+-*/2+-*/3"));
    EXPECT_TRUE(page.removeAllScriptsOnNewDocument());  // nothing to remove
    const std::string first = page.addScriptOnNewDocument("window.one=1;");
    const std::string second = page.addScriptOnNewDocument("window.two=2;");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    go(page, "/nds-c.html");
    // Checks both scripts at once: 1+2 gives "3", whereas a missing one would make the sum "NaN".
    EXPECT_EQ(evalText(page, "String(window.one+window.two)"), "3");
    EXPECT_TRUE(page.removeAllScriptsOnNewDocument());
    EXPECT_TRUE(page.newDocumentScripts().empty());
    EXPECT_TRUE(scriptRecords(page).empty());
    go(page, "/nds-c.html");
    EXPECT_EQ(evalText(page, "typeof window.one"), "undefined");
}
