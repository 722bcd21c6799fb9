// Keys, typed text, mouse and touch: the page's own listeners in real
// Chromium, and a scripted server for the exact events sent.

#include "ChromiumFixture.h"
#include "FakeDevTools.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"

#include <gtest/gtest.h>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;
using testing_support::FakeCommand;
using testing_support::FakeDevTools;

namespace {

// The params texts of the input events the server received, in order.
std::vector<std::string> inputParams(const FakeDevTools& server, const std::string& method) {
    // Each command is parsed again and its params written out as compact text, so callers compare
    // member order as well as values. The whole history comes back every time; a test that wants
    // one step's events notes the size beforehand.
    std::vector<std::string> out;
    for (const auto& c : server.commands()) {
        if (c.method != method) continue;
        support::JsonDoc doc;
        doc.parse(c.text);
        out.push_back(doc.find_member("params").to_string());
    }
    return out;
}

// `text` as a JavaScript string literal.
std::string quoted(const std::string& text) {
    // A JavaScript string in single quotes cannot hold a raw line break, so a newline becomes a
    // space, and quotes and backslashes get a backslash: it's turns into 'it\'s'. Markup spread
    // over two lines can therefore be assigned in one statement.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out + "'";
}

// The page is only given the address here. Tests declare the server before the page, so the page
// is destroyed first.
PageSession pageOn(const FakeDevTools& server) {
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    return page;
}

}  // namespace

TEST(KeyTable, RowsOfTypedCharacters) {
    // A row holds the character code, the key name, whether a char event belongs to it, whether
    // Shift is needed, and the virtual key code. "!" therefore has code 33 but shares key 49 with
    // "1". Capital "A" has no Shift flag. For "," the key name is itself the separator, which
    // gives "44,,,1,0,188".
    const std::pair<std::string, std::string> rows[] = {
        {"a", "97,a,1,0,65"},  {"z", "122,z,1,0,90"},       {"A", "65,A,1,0,65"},
        {"7", "55,7,1,0,55"},  {"`", "96,`,1,0,192"},       {"\\", "92,\\,1,0,220"},
        {"'", "39,',1,0,222"}, {" ", "32, ,1,0,32"},        {",", "44,,,1,0,188"},
        {"!", "33,!,1,1,49"},  {")", "41,),1,1,48"},        {"\"", "34,\",1,1,222"},
        {"?", "63,?,1,1,191"}, {"\r\n", "13,Enter,1,0,13"}, {"\t", ""},
        {"\xd6\xd0", ""},
    };
    // Tab and two-byte characters give an empty row, and an empty row is what makes typeKeys fail
    // for them.
    for (const auto& [character, row] : rows) EXPECT_EQ(keyRowFor(character), row) << character;
}

TEST(KeyTable, TypedTextSplitsIntoCharacters) {
    using V = std::vector<std::string>;
    // "\r\n" stays one piece because the Enter row is looked up under that pair. Pairing starts at
    // a "\r" directly followed by "\n", so "\r\r\n\n" gives a lone "\r", the pair, and a lone
    // "\n". A two-byte GBK character stays whole, and a lead byte at the end of the text is still
    // returned.
    const std::pair<std::string, V> rows[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\r\r\n\n", {"\r", "\r\n", "\n"}},
        {"x" + "中文"_gbk, {"x", "中"_gbk, "文"_gbk}},
        {"\x80z", {"\x80", "z"}},  // 0x80 stands alone
        {"a\xd6", {"a", "\xd6"}},  // a cut-off lead byte
    };
    for (const auto& [text, characters] : rows) EXPECT_EQ(splitTypedCharacters(text), characters) << text;
}

TEST(KeyTable, RandomDelaysStayInTheirRange) {
    // Both ends of the range are allowed results, so 60 and 90 pass. With equal ends, as in 5 and
    // 5 below, one value is left.
    for (int i = 0; i < 2000; ++i) {
        const int d = randomDelay(60, 90);
        ASSERT_GE(d, 60);
        ASSERT_LE(d, 90);
    }
    EXPECT_EQ(randomDelay(5, 5), 5);
    EXPECT_EQ(randomDelay(9, 3), 9);  // a range turned round gives its minimum
}

TEST(InputEvents, KeyPressesSendTheirEvents) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    const std::string m = "Input.dispatchKeyEvent";
    // With full set, a character key gives keyDown, char and keyUp; without it, just the char
    // event. Escape has 0 as its third field and so no char event, which is why it sends keyDown
    // and keyUp even when full is false.
    struct Row {
        std::string row;
        int modifiers;
        bool full;
        bool result;
        std::vector<std::string> events;
    };
    // The Shift flag in a row adds 8 to the modifiers of its events. keyDown and keyUp leave the
    // member out when it is 0, while char writes it even then. Enter sends "\r\n" as its text
    // though its key is "Enter". Three fields or an empty row are refused, and so is a sixth
    // field, yet the comma row must pass although cutting it at each comma would also give six
    // pieces.
    const Row rows[] = {
        {"33,!,1,1,49",
         0,
         true,
         true,
         {R"({"type":"keyDown","windowsVirtualKeyCode":49,"key":"!","modifiers":8})",
          R"({"type":"char","key":"!","text":"!","modifiers":8})",
          R"({"type":"keyUp","key":"!","windowsVirtualKeyCode":49,"modifiers":8})"}},
        {"65,A,1,0,65",
         0,
         true,
         true,
         {R"({"type":"keyDown","windowsVirtualKeyCode":65,"key":"A"})",
          R"({"type":"char","key":"A","text":"A","modifiers":0})",
          R"({"type":"keyUp","key":"A","windowsVirtualKeyCode":65})"}},
        {"65,A,1,0,65", 2, false, true, {R"({"type":"char","key":"A","text":"A","modifiers":2})"}},
        {"27,Escape,0,0,27",
         0,
         false,
         true,
         {R"({"type":"keyDown","windowsVirtualKeyCode":27,"key":"Escape"})",
          R"({"type":"keyUp","key":"Escape","windowsVirtualKeyCode":27})"}},
        {"13,Enter,1,0,13", 0, false, true, {R"({"type":"char","key":"Enter","text":"\r\n","modifiers":0})"}},
        {"44,,,1,0,188", 0, false, true, {R"({"type":"char","key":",","text":",","modifiers":0})"}},
        {"1,2,3", 0, true, false, {}},
        {"", 0, true, false, {}},
        {"1,a,1,0,65,9", 0, true, false, {}},
    };
    for (const auto& row : rows) {
        // The server keeps the events of earlier rows, so this count marks where the current row's
        // events begin. For a refused row the awaited size equals it, and the slice compared below
        // is empty.
        const size_t before = inputParams(server, m).size();
        EXPECT_EQ(page.pressKey(row.row, row.modifiers, row.full), row.result) << row.row;
        ASSERT_TRUE(eventually([&] { return inputParams(server, m).size() == before + row.events.size(); })) << row.row;
        const auto sent = inputParams(server, m);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), row.events)
            << row.row;
    }
    // A character without a key sends nothing and fails; those before it are sent.
    size_t before = inputParams(server, m).size();
    // These two calls fail before anything is sent, so they add nothing to the count awaited
    // below.
    EXPECT_FALSE(page.typeKeys("中"_gbk));
    EXPECT_FALSE(page.typeKeys(""));
    EXPECT_TRUE(page.typeKeys("ab", 1, 2));
    EXPECT_FALSE(page.typeKeys("a\t", 1, 2));
    // Nine events are three for each of "a" and "b", plus three for the "a" that goes out before
    // the tab stops the second call.
    ASSERT_TRUE(eventually([&] { return inputParams(server, m).size() == before + 9; }));
    // typeChars: one char event per character, two-byte characters whole.
    before = inputParams(server, m).size();
    // No key row is looked up for typeChars, so 中, which typeKeys refuses, goes through here.
    EXPECT_TRUE(page.typeChars("x"_gbk + "中"_gbk));
    ASSERT_TRUE(eventually([&] { return inputParams(server, m).size() == before + 2; }));
    EXPECT_EQ(inputParams(server, m).back(), R"({"type":"char","text":"中"})"_gbk);
    EXPECT_FALSE(page.typeChars(""));
}

TEST(InputEvents, MouseAndTouchEventsCarryTheirMembers) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    ASSERT_TRUE(page.connect());
    ASSERT_TRUE(page.mouseWheel(5, 6, 0, 120));
    ASSERT_TRUE(page.mouseWheel(5, 6, -3, 0));
    ASSERT_TRUE(page.mousePressed(1, 2, RightButton));
    // 7 is not one of the known buttons, and the event then carries no button member at all. The
    // click count still defaults to 1.
    ASSERT_TRUE(page.mouseReleased(1, 2, 7));
    ASSERT_TRUE(page.mouseMoved(3, 4));
    ASSERT_TRUE(page.dispatchMouseEvent("mousePressed", 1, 1, 2, "left", 2));
    // A wheel event names its button "none" and sends both deltas even when one is 0, whereas
    // modifiers appear just in the last event, which sets them to 2. The texts are compared whole,
    // so the order of members counts too.
    const std::vector<std::string> mouse = {
        R"({"type":"mouseWheel","x":5,"y":6,"button":"none","deltaX":0,"deltaY":120})",
        R"({"type":"mouseWheel","x":5,"y":6,"button":"none","deltaX":-3,"deltaY":0})",
        R"({"type":"mousePressed","x":1,"y":2,"button":"right","clickCount":1})",
        R"({"type":"mouseReleased","x":1,"y":2,"clickCount":1})",
        R"({"type":"mouseMoved","x":3,"y":4})",
        R"({"type":"mousePressed","x":1,"y":1,"modifiers":2,"button":"left","clickCount":2})",
    };
    ASSERT_TRUE(eventually([&] { return inputParams(server, "Input.dispatchMouseEvent").size() == mouse.size(); }));
    EXPECT_EQ(inputParams(server, "Input.dispatchMouseEvent"), mouse);

    // Zero members of a point are left out: from 1, 2, 3, 0, 0, 1, 9 the x, y, radiusX, force and
    // id remain. The protocol allows no points in touchEnd and touchCancel, so the point passed to
    // the next two calls is dropped.
    ASSERT_TRUE(page.dispatchTouchEvent({TouchPoint{1, 2, 3, 0, 0, 1, 9}}, "touchStart", 4, 1.5));
    ASSERT_TRUE(page.dispatchTouchEvent({TouchPoint{1, 2}}, "touchEnd"));
    ASSERT_TRUE(page.dispatchTouchEvent({TouchPoint{1, 2}}, "touchCancel"));
    const std::vector<std::string> touch = {
        R"({"touchPoints":[{"x":1,"y":2,"radiusX":3,"force":1,"id":9}],"type":"touchStart","modifiers":4,"timestamp":1.5})",
        R"({"touchPoints":[],"type":"touchEnd"})",
        R"({"touchPoints":[],"type":"touchCancel"})",
    };
    ASSERT_TRUE(eventually([&] { return inputParams(server, "Input.dispatchTouchEvent").size() == touch.size(); }));
    EXPECT_EQ(inputParams(server, "Input.dispatchTouchEvent"), touch);
}

TEST(InputEvents, SwipeStepsAlongTheLongerAxis) {
    struct Row {
        int x, y, dx, dy, step;
        std::vector<std::pair<int, int>> moves;
    };
    // The longer distance divided by the step gives the number of moves, and the end point is then
    // sent once more. For 10, 20 with step 5 that is 20 / 5 = 4 moves plus one. The shorter axis
    // also advances in whole steps, so x is already 5 when y is 5. A step of 0 counts as 1, and a
    // swipe of no distance still gives one move and the repeated end.
    const Row rows[] = {
        {0, 0, 10, 20, 5, {{5, 5}, {5, 10}, {10, 15}, {10, 20}, {10, 20}}},
        {100, 100, 30, 0, 10, {{110, 100}, {120, 100}, {130, 100}, {130, 100}}},
        {50, 50, -10, -10, 5, {{45, 45}, {40, 40}, {40, 40}}},
        {0, 0, 3, 0, 0, {{1, 0}, {2, 0}, {3, 0}, {3, 0}}},
        {7, 7, 0, 0, 5, {{7, 7}, {7, 7}}},
    };
    for (const auto& row : rows) {
        // A new server for each row means that its whole history belongs to this one swipe. The
        // page is not connected beforehand; swipe must work on a page that is merely bound.
        FakeDevTools server;
        PageSession page = pageOn(server);
        ASSERT_TRUE(page.swipe(row.x, row.y, row.dx, row.dy, row.step));
        // The two extra events are touchStart and touchEnd, which is also why move i is found at
        // sent[i + 1].
        const size_t count = row.moves.size() + 2;
        ASSERT_TRUE(eventually([&] { return inputParams(server, "Input.dispatchTouchEvent").size() == count; }));
        const auto sent = inputParams(server, "Input.dispatchTouchEvent");
        EXPECT_EQ(sent.front(), "{\"touchPoints\":[{\"x\":" + std::to_string(row.x) +
                                    ",\"y\":" + std::to_string(row.y) + "}],\"type\":\"touchStart\"}");
        for (size_t i = 0; i < row.moves.size(); ++i)
            EXPECT_EQ(sent[i + 1], "{\"touchPoints\":[{\"x\":" + std::to_string(row.moves[i].first) +
                                       ",\"y\":" + std::to_string(row.moves[i].second) + "}],\"type\":\"touchMove\"}")
                << row.dx << "," << row.dy << " move " << i;
        EXPECT_EQ(sent.back(), R"({"touchPoints":[],"type":"touchEnd"})");
    }
}

// ---------------------------------------------------------------- real Chromium

class PageInput : public testing_support::ChromiumTest {
protected:
    PageSession openInputPage() {
        // A blank tab needs no server: the fields and listeners are written into it.
        PageSession page = openTab();
        // The body margin is cleared and the pad sits at 100,100 with sides of 100, so client
        // coordinates from 100 up to 199 hit it. The browser exposes elements with an id as
        // globals, which lets later scripts say t, ta and pad.
        EXPECT_TRUE(page.evaluate(
            "document.body.style.margin='0';document.body.innerHTML=" +
            quoted(
                R"(<input id=t style="position:absolute;left:0;top:0;width:200px"><textarea id=ta style="position:absolute;left:0;top:40px"></textarea>
<div id=pad style="position:absolute;left:100px;top:100px;width:100px;height:100px;background:#ccc"></div>)")));
        // Key listeners sit on the document, where events from either field bubble up. Touch
        // entries read changedTouches because that list still holds the lifted finger at touchend.
        EXPECT_TRUE(page.evaluate(R"(window.keys=[];window.mouse=[];window.touches=[];
document.addEventListener('keydown',function(e){keys.push('down:'+e.key+(e.shiftKey?':shift':''));});
document.addEventListener('keypress',function(e){keys.push('press:'+e.key);});
document.addEventListener('keyup',function(e){keys.push('up:'+e.key);});
pad.addEventListener('click',function(e){mouse.push('click:'+e.clientX+','+e.clientY+':'+e.button);});
pad.addEventListener('mousedown',function(e){mouse.push('down:'+e.button);});
pad.addEventListener('wheel',function(e){mouse.push('wheel:'+e.deltaX+','+e.deltaY);});
['touchstart','touchmove','touchend'].forEach(function(n){pad.addEventListener(n,function(e){
 var t=e.changedTouches[0];touches.push(n+':'+Math.round(t.clientX)+','+Math.round(t.clientY));});});)"));
        return page;
    }
};

TEST_F(PageInput, TypedKeysReachTheFocusedField) {
    PageSession page = openInputPage();
    ASSERT_TRUE(page.focusElement(true, "#t"));
    ASSERT_TRUE(page.typeKeys("ab,C!? x~"));
    EXPECT_TRUE(eventually([&] { return evalText(page, "t.value") == "ab,C!? x~"; })) << evalText(page, "t.value");
    // The Shift flag in the row of "!" becomes modifier 8, which the page sees as shiftKey.
    EXPECT_NE(evalText(page, "keys.join(' ')").find("down:!:shift"), std::string::npos);

    // Enter in a text area breaks the line; Escape gives no character.
    ASSERT_TRUE(page.focusElement(true, "#ta"));
    // Emptying the log lets the exact comparison below cover just the text area's keys.
    ASSERT_TRUE(page.evaluate("keys=[]"));
    ASSERT_TRUE(page.typeKeys("a\r\nb"));
    ASSERT_TRUE(page.pressKey("27,Escape,0,0,27"));
    // Escape is released last, so once its keyup is logged the earlier events have been logged
    // too, and the next two checks need no polling.
    EXPECT_TRUE(eventually([&] { return evalText(page, "keys.join(' ')").find("up:Escape") != std::string::npos; }));
    EXPECT_EQ(evalText(page, "ta.value"), "a\nb");
    EXPECT_EQ(evalText(page, "keys.join(' ')"),
              "down:a press:a up:a down:Enter press:Enter up:Enter down:b press:b up:b down:Escape up:Escape");

    // Characters and inserted text.
    ASSERT_TRUE(page.focusElement(true, "#t"));
    ASSERT_TRUE(page.evaluate("t.value=''"));
    ASSERT_TRUE(page.typeChars("xy"));
    ASSERT_TRUE(page.insertText("中文"_gbk));
    EXPECT_TRUE(eventually([&] { return evalText(page, "t.value") == "xy中文"_gbk; }));
    // A character without a key fails and types nothing.
    EXPECT_FALSE(page.typeKeys("中"_gbk));
    EXPECT_EQ(evalText(page, "t.value"), "xy中文"_gbk);
}

TEST_F(PageInput, MouseAndTouchReachThePageListeners) {
    PageSession page = openInputPage();
    ASSERT_TRUE(page.mouseClick(150, 120));
    ASSERT_TRUE(page.mousePressed(110, 110, RightButton));
    ASSERT_TRUE(page.mouseReleased(110, 110, RightButton));
    ASSERT_TRUE(page.mouseWheel(150, 150, 0, 40));
    // The wheel is the last mouse action, so its entry shows that the log is complete. The right
    // button leaves "down:2" but no click, since browsers fire click for the primary button.
    EXPECT_TRUE(eventually([&] { return evalText(page, "mouse.join(' ')").find("wheel") != std::string::npos; }));
    EXPECT_EQ(evalText(page, "mouse.join(' ')"), "down:0 click:150,120:0 down:2 wheel:0,40");

    // The mouse log has been compared by now; a tap can make the browser add mouse events of its
    // own.
    ASSERT_TRUE(page.tap(120, 130));
    ASSERT_TRUE(page.swipe(110, 110, 60, 30, 20));
    // The browser may merge moves that follow closely on each other.
    EXPECT_TRUE(eventually([&] { return evalText(page, "touches[touches.length-1]") == "touchend:170,140"; }))
        << evalText(page, "touches.join(' ')");
    // The swipe ends at 110 + 60 = 170 and 110 + 30 = 140. touchEnd carries no point, so the page
    // reports the last moved position there. However many moves were merged, the first touch
    // entries and the final move stay fixed, and those are checked.
    const std::string touches = evalText(page, "touches.join(' ')");
    EXPECT_EQ(touches.rfind("touchstart:120,130 touchend:120,130 touchstart:110,110 touchmove:", 0), 0u) << touches;
    EXPECT_NE(touches.find("touchmove:170,140 touchend:170,140"), std::string::npos) << touches;
}
