/*
 * Drives the toolkit with injected window messages and lets a test check the pixels and events
 * that result. TestWindow creates a native window from the running backend, attaches a skin and
 * shows it; its input helpers all go through send. ProbeControl sits at the receiving end, logging
 * event codes and counting paints. The toolkit must already be running on the headless backend,
 * because the downcasts here are unchecked.
 */
#pragma once
// Shared pieces of the toolkit tests: a skinned test window on the headless
// backend, input injection and a control that records its events.

#include "ui/Control.h"
#include "ui/HeadlessBackend.h"
#include "ui/Painter.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui_testing {

// Colours drawn at alpha 254 over an opaque background keep a trace of it;
// compare the colour channels within a small tolerance, ignoring alpha.
inline ::testing::AssertionResult sameColour(ui::Argb actual, ui::Argb expected, int tolerance = 3)
{
    // The bound is inclusive: with tolerance 3, 0x33 matches 0x36 but not 0x37.
    auto close = [&](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    // Alpha only has to fall on the same side of 200, so 254 matches 255 but not 0.
    if (close(ui::redOf(actual), ui::redOf(expected)) && close(ui::greenOf(actual), ui::greenOf(expected)) &&
        close(ui::blueOf(actual), ui::blueOf(expected)) &&
        (ui::alphaOf(actual) >= 200) == (ui::alphaOf(expected) >= 200))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "colour 0x" << actual << " is not 0x" << expected;
}

inline ui::HeadlessBackend& headless()
{
    return static_cast<ui::HeadlessBackend&>(ui::backend());
}

// A native window with a SkinWindow attached to it.
struct TestWindow {
    std::unique_ptr<ui::NativeWindow> native;
    std::unique_ptr<ui::SkinWindow> skin;

    explicit TestWindow(int width = 400, int height = 300, ui::AttachOptions options = {}, int x = 100, int y = 100)
    {
        ui::WindowParams params;
        params.title = "测试窗口";
        params.x = x;
        params.y = y;
        params.width = width;
        params.height = height;
        native = ui::backend().createWindow(params);
        skin = std::make_unique<ui::SkinWindow>();
        skin->attach(native.get(), options);
        native->show(true);
    }
    ~TestWindow()
    {
        // The skin was attached through a raw pointer to the native window, so it goes first. A
        // test may have destroyed the window already, hence the check before destroying it.
        skin.reset();
        if (native && !native->destroyed())
            native->destroy();
    }

    ui::HeadlessWindow& window() { return static_cast<ui::HeadlessWindow&>(*native); }
    std::intptr_t send(int msg, std::intptr_t w = 0, std::intptr_t l = 0) { return window().inject(msg, w, l); }
    void move(int x, int y) { send(ui::WM_MOUSEMOVE_, 0, ui::packPoint(x, y)); }
    void press(int x, int y, bool doubleClick = false)
    {
        // A double click replaces the button-down message, so a full sequence is click, press with
        // doubleClick set, then release.
        send(doubleClick ? ui::WM_LBUTTONDBLCLK_ : ui::WM_LBUTTONDOWN_, ui::MK_LBUTTON_, ui::packPoint(x, y));
    }
    void release(int x, int y) { send(ui::WM_LBUTTONUP_, 0, ui::packPoint(x, y)); }
    void click(int x, int y)
    {
        move(x, y);
        press(x, y);
        release(x, y);
    }
    void key(int vk) { send(ui::WM_KEYDOWN_, vk, 0); }
    void type(const std::string& ascii)
    {
        // The cast keeps bytes above 0x7F from being sign-extended into negative character codes.
        for (char c : ascii)
            send(ui::WM_CHAR_, static_cast<unsigned char>(c), 0);
    }
    ui::Argb composed(int x, int y) const { return skin->composeBuffer().pixel(x, y); }
    ui::Argb screen(int x, int y) { return window().screen().pixel(x, y); }
};

// A control that fills itself with one colour and records every event.
class ProbeControl : public ui::Control {
public:
    // The default colour has alpha 0xFE, which is 254, so sameColour treats it as opaque.
    explicit ProbeControl(ui::Argb colour = 0xFE3366CC, bool takesPresses = true)
        : m_colour(colour), m_takesPresses(takesPresses)
    {
    }

    std::vector<int> events;
    int paints = 0;

    int count(int code) const
    {
        int n = 0;
        for (int e : events)
            n += e == code;
        return n;
    }
    void setColour(ui::Argb colour)
    {
        m_colour = colour;
        // Only paint() writes the colour into the back buffer, so a change needs a repaint to
        // show.
        repaint();
    }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override
    {
        // Recorded before any answer is given, so EV_TAKES_PRESSES queries appear in events too.
        events.push_back(code);
        if (code == ui::EV_TAKES_PRESSES)
            return m_takesPresses ? 1 : -1;
        return ui::Control::onEvent(code, wparam, lparam);
    }

protected:
    void paint() override
    {
        ++paints;
        backBuffer().clear(m_colour);
    }

private:
    ui::Argb m_colour;
    bool m_takesPresses;
};

}  // namespace ui_testing
