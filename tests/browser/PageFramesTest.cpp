// Frames of a page against real Chromium: the frame tree with out-of-process
// iframes and their own sessions, resources, and element geometry across
// nested frames.

#include "ChromiumFixture.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;

namespace {

class PageFrames : public testing_support::ChromiumTest {
protected:
    // A top page (127.0.0.1) holding a same-site iframe and a cross-site one
    // (localhost), which holds an iframe of its own site.
    std::string serveFramePages() {
        server().page("/inner.html", "<p>inner</p>");
        server().page("/same.html", "<p>same site</p>");
        server().page("/cross.html", "<p>cross site</p><iframe src='/inner.html'></iframe>");
        server().page("/top.html", "<p>top</p><iframe name=same src='/same.html'></iframe>"
                                   "<iframe name=cross src='" +
                                       server().url("/cross.html", "localhost") + "'></iframe>");
        return server().url("/top.html");
    }

    static const FrameRecord* byUrl(const std::vector<FrameRecord>& frames, const std::string& url) {
        for (const auto& f : frames)
            if (f.url == url) return &f;
        return nullptr;
    }

    // Waits until the page's tree holds the frames of these addresses, each
    // with an execution context.
    static bool allContextsKnown(PageSession& page, const std::vector<std::string>& urls) {
        return eventually([&] {
            std::vector<FrameRecord> frames;
            if (page.refreshFrames(frames) != static_cast<int>(urls.size())) return false;
            for (const auto& url : urls)
                if (!byUrl(frames, url)) return false;
            return std::all_of(frames.begin(), frames.end(), [](const FrameRecord& f) { return !f.context.empty(); });
        });
    }
};

}  // namespace

TEST_F(PageFrames, TreeJoinsCrossSiteFramesFromTheirOwnSession) {
    PageSession page = openTab(serveFramePages());
    ASSERT_TRUE(
        allContextsKnown(page, {server().url("/top.html"), server().url("/same.html"),
                                server().url("/cross.html", "localhost"), server().url("/inner.html", "localhost")}));
    std::vector<FrameRecord> frames;
    ASSERT_EQ(page.refreshFrames(frames), 4);
    EXPECT_EQ(page.frames().size(), 4u);

    // The top frame comes first, of the page's own session, without parent.
    EXPECT_EQ(frames[0].url, server().url("/top.html"));
    EXPECT_EQ(frames[0].frameRef, page.targetId() + kRefSeparator);
    EXPECT_EQ(frames[0].parent, "");
    EXPECT_EQ(frames[0].mimeType, "text/html");

    const FrameRecord* same = byUrl(frames, server().url("/same.html"));
    const FrameRecord* cross = byUrl(frames, server().url("/cross.html", "localhost"));
    const FrameRecord* inner = byUrl(frames, server().url("/inner.html", "localhost"));
    ASSERT_TRUE(same && cross && inner);
    EXPECT_EQ(same->name, "same");
    EXPECT_EQ(same->parent, frames[0].frameRef);
    EXPECT_EQ(refTail(same->frameRef), "");

    // The cross-site frames carry the child session's id, in their refs and
    // their contexts; their parents are full frame texts of the tree.
    const std::string childSession = refTail(cross->frameRef);
    ASSERT_FALSE(childSession.empty());
    EXPECT_EQ(refTail(inner->frameRef), childSession);
    EXPECT_EQ(refTail(cross->context), childSession);
    EXPECT_EQ(cross->parent, frames[0].frameRef);
    EXPECT_EQ(inner->parent, cross->frameRef);

    // The cross-site frame is the page's one iframe target, named by its frame id.
    std::vector<FrameRecord> targets;
    ASSERT_EQ(page.iframeTargets(targets), 1);
    EXPECT_EQ(refHead(targets[0].frameRef), refHead(cross->frameRef));
    EXPECT_EQ(targets[0].mimeType, "iframe");
    EXPECT_EQ(targets[0].parent, page.targetId());

    // Each context runs in its own frame.
    for (const auto& f : frames) {
        EvalResult r;
        ASSERT_TRUE(page.evaluate("location.href", &f.context, &r));
        EXPECT_EQ(r.stringValue, f.url);
    }

    const FrameRecord top = page.mainFrame();
    EXPECT_EQ(top.frameRef, frames[0].frameRef);
    EXPECT_EQ(top.url, frames[0].url);
    EXPECT_EQ(top.context, frames[0].context);
}

TEST_F(PageFrames, ResourceTreeListsEachSessionsResources) {
    server().page("/res.js", "window.loaded = 1;", "text/javascript");
    server().page("/res-child.html", "<script src='/res.js'></script>");
    server().page("/res.html", "<script src='/res.js'></script><iframe src='" +
                                   server().url("/res-child.html", "localhost") + "'></iframe>");
    PageSession page = openTab(server().url("/res.html"));
    ASSERT_TRUE(allContextsKnown(page, {server().url("/res.html"), server().url("/res-child.html", "localhost")}));
    std::vector<ResourceRecord> resources;
    ASSERT_GE(page.resourceTree(resources), 1);
    auto script = std::find_if(resources.begin(), resources.end(),
                               [&](const ResourceRecord& r) { return r.url == server().url("/res.js"); });
    ASSERT_NE(script, resources.end());
    EXPECT_EQ(script->type, "Script");
    EXPECT_EQ(script->mimeType, "text/javascript");
    EXPECT_EQ(script->frameRef, page.targetId() + kRefSeparator);

    std::vector<FrameRecord> frames;
    page.refreshFrames(frames);
    const FrameRecord* child = byUrl(frames, server().url("/res-child.html", "localhost"));
    ASSERT_TRUE(child);
    std::vector<ResourceRecord> childResources;
    ASSERT_GE(page.resourceTree(childResources, child->frameRef), 1);
    EXPECT_TRUE(std::any_of(childResources.begin(), childResources.end(), [&](const ResourceRecord& r) {
        return r.url == server().url("/res.js", "localhost") && r.frameRef == child->frameRef;
    }));
}

TEST_F(PageFrames, ElementGeometryInBothSelectorModes) {
    server().page("/geo.html",
                  "<meta charset=utf-8><body style='margin:0'><div id=a class=\"it's\" style='position:absolute;"
                  "left:30px;top:40px;width:120px;height:50px'></div><i id='b.c' class='禱' style='position:absolute;"
                  "left:5px;top:6px;width:7px;height:8px'></i></body>");
    PageSession page = openTab(server().url("/geo.html"));
    ASSERT_TRUE(eventually([&] { return page.elementSize("#a") == "120,50"; })) << [&] {
        EvalResult r;
        page.evaluate("location.href+' '+document.body.innerText.slice(0,300)", nullptr, &r);
        return r.stringValue;
    }();
    const std::string kBackslashTrailClass = "." + "禱"_gbk;  // bytes B6 5C
    struct Row {
        bool xpath;
        const char* selector;
        int index;
        const char* position;
        const char* size;
    };
    const Row rows[] = {
        {false, "#a", 0, "30,40", "120,50"},
        {false, "div[class=\"it's\"]", 0, "30,40", "120,50"},  // a quote in the selector
        {true, "//div[@id='a']", 0, "30,40", "120,50"},
        {false, "#b\\.c", 0, "5,6", "7,8"},                      // a CSS escape reaches the page as written
        {false, kBackslashTrailClass.c_str(), 0, "5,6", "7,8"},  // its GBK second byte is a backslash
        {true, "//i[@id='b.c']", 0, "5,6", "7,8"},
        {false, "#a", 1, "", ""},  // no such element
        {false, "#missing", 0, "", ""},
        {true, "//div[", 0, "", ""},  // not an expression
    };
    for (const auto& row : rows) {
        page.setXpathMode(row.xpath);
        EXPECT_EQ(page.elementPosition(row.selector, row.index), row.position) << row.selector;
        EXPECT_EQ(page.elementSize(row.selector, row.index), row.size) << row.selector;
    }
}

TEST_F(PageFrames, PagePositionAddsTheOffsetsOfEveryEnclosingFrame) {
    // Borders and paddings of the iframes are part of the offset.
    const std::string frameStyle = "position:absolute;border:7px solid;padding:3px;width:400px;height:300px;";
    server().page("/pos-leaf.html",
                  "<body style='margin:0'><b id=t style='position:absolute;left:11px;top:13px'>x</b></body>");
    server().page("/pos-mid.html", "<body style='margin:0'><iframe style='" + frameStyle +
                                       "left:21px;top:23px' src='/pos-leaf.html'></iframe></body>");
    server().page("/pos-top.html", "<body style='margin:0'><iframe style='" + frameStyle +
                                       "left:31px;top:37px' src='/pos-mid.html'>"
                                       "</iframe><iframe style='" +
                                       frameStyle + "left:500px;top:5px' src='" +
                                       server().url("/pos-mid.html", "localhost") + "'></iframe></body>");
    PageSession page = openTab(server().url("/pos-top.html"));
    ASSERT_TRUE(allContextsKnown(page, {server().url("/pos-top.html"), server().url("/pos-mid.html"),
                                        server().url("/pos-leaf.html"), server().url("/pos-mid.html", "localhost"),
                                        server().url("/pos-leaf.html", "localhost")}));
    std::vector<FrameRecord> frames;
    page.refreshFrames(frames);

    // Same site: the sum of bounding boxes and frame edges, seen from the top.
    EvalResult expected;
    ASSERT_TRUE(page.evaluate(
        "(function(){var x=0,y=0,w=window,f=document.querySelector('iframe');"
        "for(var i=0;i<2;i++){var r=f.getBoundingClientRect();var s=getComputedStyle(f);"
        "x+=r.left+f.clientLeft+parseFloat(s.paddingLeft);y+=r.top+f.clientTop+parseFloat(s.paddingTop);"
        "w=f.contentWindow;f=w.document.querySelector('iframe');}"
        "var e=w.document.getElementById('t').getBoundingClientRect();return (x+e.left)+','+(y+e.top);})()",
        nullptr, &expected));
    EXPECT_EQ(expected.stringValue,
              std::to_string(31 + 10 + 21 + 10 + 11) + "," + std::to_string(37 + 10 + 23 + 10 + 13));

    const FrameRecord* sameLeaf = byUrl(frames, server().url("/pos-leaf.html"));
    const FrameRecord* crossLeaf = byUrl(frames, server().url("/pos-leaf.html", "localhost"));
    ASSERT_TRUE(sameLeaf && crossLeaf);
    EXPECT_EQ(page.elementPagePosition("#t", 0, sameLeaf->frameRef), expected.stringValue);
    // Across the site boundary: the same sums, 500,5 in place of 31,37.
    EXPECT_EQ(page.elementPagePosition("#t", 0, crossLeaf->frameRef),
              std::to_string(500 + 10 + 21 + 10 + 11) + "," + std::to_string(5 + 10 + 23 + 10 + 13));
    // The top frame needs no offsets; unknown frames and elements give nothing.
    EXPECT_EQ(page.elementPagePosition("iframe", 0, frames[0].frameRef), "31,37");
    EXPECT_EQ(page.elementPagePosition("#t", 0, "NOFRAME+-*/"), "");
    EXPECT_EQ(page.elementPagePosition("#none", 0, sameLeaf->frameRef), "");
}
