// Shows the smoke-test window on the real display. Prints "ready" once the
// first frame is on screen, then prints the edit box's text (UTF-8) each
// time it changes, so the test can type into it and read what arrived.
// Typing "box" opens a message box owned by the window.

#include "SmokeWindow.h"

#include "ui/MessageBox.h"
#include "ui/Toolkit.h"

#include <cstdio>
#include <string>

int main()
{
    if (!ui::startToolkit()) {
        std::puts("no display");
        return 2;
    }
    ui::WindowParams params;
    params.title = "冒烟测试";
    params.x = smoke::kX;
    params.y = smoke::kY;
    params.width = smoke::kWidth;
    params.height = smoke::kHeight;
    auto native = ui::backend().createWindow(params);
    if (!native)
        return 3;
    ui::SkinWindow window;
    window.attach(native.get(), smoke::smokeSkin());
    smoke::SmokeControls controls;
    smoke::buildControls(window, controls);
    window.showWithEffect(0);
    ui::processPending();
    std::puts("ready");
    std::fflush(stdout);

    std::string last = "\x01";  // print the first text too
    while (!native->destroyed()) {
        ui::runLoopUntil([] { return false; }, 50);
        const std::string text = support::gbkToUtf8(controls.edit.text());
        if (text != last) {
            last = text;
            std::printf("text:%s\n", text.c_str());
            std::fflush(stdout);
            if (text == "box")
                ui::showMessageBox(&window, "消息");
        }
    }
    return 0;
}
