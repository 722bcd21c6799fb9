// The toolkit on a real X display (Xvfb) through the SDL backend: the window
// appears where it was placed, its picture agrees with the headless
// rendering at key points, and typed text (Chinese included) reaches an
// edit box.

#include "UiTestSupport.h"
#include "smoke/SmokeWindow.h"

#include "../common/ChildProcess.h"
#include "../common/Eventually.h"
#include "../common/XvfbDisplay.h"

#include "ui/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace testing_support;

namespace {

ui::Bitmap screenshot(const XvfbDisplay& x)
{
    const std::string file = (std::filesystem::temp_directory_path() / "collector-smoke.png").string();
    if (!runCommand({"/usr/bin/import", "-display", x.display(), "-window", "root", file}))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(file);
    return ui::loadImageFromBytes(bytes.str());
}

// Reads the program's reports until the edit box holds `expected`; false
// (with the last text seen in `seen`) when it does not come.
bool waitForText(ChildProcess& program, const std::string& expected, std::string* seen = nullptr)
{
    std::string line;
    while (program.readLine(line, std::chrono::seconds(10))) {
        if (seen)
            *seen = line;
        if (line == "text:" + expected)
            return true;
    }
    return false;
}

// Waits for the smoke window's first frame on the screen.
bool windowReady(ChildProcess& program)
{
    std::string line;
    return program.readLine(line, std::chrono::seconds(20)) && line == "ready";
}

// Clicks into the smoke window's edit box, so that typed keys go there.
bool clickEditBox(const XvfbDisplay& x)
{
    const std::string ex = std::to_string(smoke::kX + 100), ey = std::to_string(smoke::kY + 95);
    return runCommand({"/usr/bin/xdotool", "mousemove", ex, ey, "click", "1"}, {x.env()});
}

// The ids of the program's windows on the screen.
std::vector<std::string> windowsOf(const XvfbDisplay& x, pid_t pid)
{
    ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, {x.env()});
    std::vector<std::string> ids;
    for (std::string line; search.readLine(line, std::chrono::seconds(10));)
        ids.push_back(line);
    return ids;
}

// What xprop says of one property of a window.
std::string windowProperty(const XvfbDisplay& x, const std::string& id, const std::string& property)
{
    ChildProcess xprop({"/usr/bin/xprop", "-id", id, property}, {x.env()});
    std::string text, line;
    while (xprop.readLine(line, std::chrono::seconds(10)))
        text += line;
    return text;
}

}  // namespace

// A message box is transient for its owner, so the window manager keeps it
// above the window it belongs to; titles are set as UTF-8.
TEST(SdlDisplaySmoke, MessageBoxBelongsToItsWindowAndTitlesAreUtf8)
{
    XvfbDisplay x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ChildProcess program({UI_SMOKE_WINDOW}, {x.env()});
    ASSERT_TRUE(windowReady(program));
    const std::vector<std::string> main = windowsOf(x, program.pid());
    ASSERT_EQ(main.size(), 1u);
    EXPECT_NE(windowProperty(x, main[0], "_NET_WM_NAME").find("\"冒烟测试\""), std::string::npos);

    ASSERT_TRUE(clickEditBox(x));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "type", "--delay", "30", "box"}, {x.env()}));
    ASSERT_TRUE(waitForText(program, "box"));
    std::vector<std::string> windows;
    ASSERT_TRUE(
        eventually([&] { return (windows = windowsOf(x, program.pid())).size() == 2; }, std::chrono::seconds(20)));
    const std::string box = windows[0] == main[0] ? windows[1] : windows[0];
    // xprop prints the owner's id in hex, as xdotool's decimal id is not.
    char ownerHex[32];
    std::snprintf(ownerHex, sizeof ownerHex, "0x%lx", std::stoul(main[0]));
    const std::string transientFor = windowProperty(x, box, "WM_TRANSIENT_FOR");
    EXPECT_NE(transientFor.find(ownerHex), std::string::npos) << transientFor << " (owner " << ownerHex << ")";
}

TEST(SdlDisplaySmoke, WindowShowsAndTakesTypedText)
{
    XvfbDisplay x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ChildProcess program({UI_SMOKE_WINDOW}, {x.env()});
    ASSERT_TRUE(windowReady(program));
    std::string line;
    ASSERT_TRUE(program.readLine(line, std::chrono::seconds(5)));
    ASSERT_EQ(line, "text:");

    // The same window painted headless.
    ui_testing::TestWindow reference(smoke::kWidth, smoke::kHeight, smoke::smokeSkin(), smoke::kX, smoke::kY);
    smoke::SmokeControls controls;
    smoke::buildControls(*reference.skin, controls);

    const ui::Bitmap shot = screenshot(x);
    ASSERT_FALSE(shot.empty());
    struct Point {
        const char* what;
        int x, y;
    };
    const Point points[] = {
        {"background", 250, 130}, {"button face", 30, 160},
        {"edit box", 200, 95},    {"close button glyph", smoke::kWidth - 45 + 19, 7 + 9},
        {"outline", 6, 100},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        EXPECT_TRUE(
            ui_testing::sameColour(shot.pixel(smoke::kX + p.x, smoke::kY + p.y), reference.composed(p.x, p.y), 6));
    }
    // Outside the rounded outline the desktop shows through.
    EXPECT_TRUE(
        ui_testing::sameColour(shot.pixel(smoke::kX + 1, smoke::kY + 1), shot.pixel(smoke::kX - 5, smoke::kY - 5), 2));

    // Click into the edit box and type: ASCII arrives as characters, Chinese
    // through the text input path.
    ASSERT_TRUE(clickEditBox(x));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "type", "--delay", "30", "abc"}, {x.env()}));
    EXPECT_TRUE(waitForText(program, "abc"));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "type", "--delay", "60", "中文"}, {x.env()}));
    EXPECT_TRUE(waitForText(program, "abc中文"));
}

// Keys that arrive while the window thread is busy are handled later, in one
// go; a shortcut among them must still count with the modifier that was held
// when it was pressed, not with the keyboard's state once it is handled.
TEST(SdlDisplaySmoke, ShortcutsKeepTheirModifiersWhenHandledLate)
{
    XvfbDisplay x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ChildProcess program({UI_SMOKE_WINDOW}, {x.env()});
    ASSERT_TRUE(windowReady(program));
    std::string line;
    ASSERT_TRUE(program.readLine(line, std::chrono::seconds(5)));

    ASSERT_TRUE(clickEditBox(x));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "type", "--delay", "30", "abc"}, {x.env()}));
    ASSERT_TRUE(waitForText(program, "abc"));

    // The program is held while "select all" and a character are pressed,
    // so that it reads them only after the Control key is up again.
    ASSERT_TRUE(program.signal(SIGSTOP));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "key", "ctrl+a"}, {x.env()}));
    ASSERT_TRUE(runCommand({"/usr/bin/xdotool", "type", "x"}, {x.env()}));
    ASSERT_TRUE(program.signal(SIGCONT));
    std::string seen;
    EXPECT_TRUE(waitForText(program, "x", &seen)) << "the box holds " << seen;
}
