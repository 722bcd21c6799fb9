#pragma once
// What the toolkit needs from a windowing system: top-level windows that show
// a picture and report input as window messages, a wait for input, the
// clipboard, the input method switch, the work area, opening addresses and
// playing sounds. SdlBackend speaks to the real display; HeadlessBackend keeps
// windows in memory and takes injected input, for tests.

#include "ui/Bitmap.h"
#include "ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ui {

enum class CursorKind { Arrow, IBeam, Hand, SizeWE, SizeNS, SizeNWSE, SizeNESW, SizeAll };

struct WindowParams {
    std::string title;  // UTF-8
    int x = 0, y = 0, width = 100, height = 100;
    bool topmost = false;
    bool toolWindow = false;  // no taskbar entry (menus)
    bool minimiseBox = true;
    bool maximiseBox = false;
    bool sizingBorder = false;
    class NativeWindow* owner = nullptr;
};

// A window procedure: message, wparam, lparam -> answer.
using WindowProc = std::function<std::intptr_t(int, std::intptr_t, std::intptr_t)>;

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // The procedure that receives this window's messages, on the window thread.
    void setProc(WindowProc proc) { m_proc = std::move(proc); }
    // Delivers a message to the procedure now (or the default handling when
    // none is set) and returns its answer.
    std::intptr_t send(int msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
    // The handling of a message the procedure passes on: closing destroys.
    std::intptr_t defaultProc(int msg, std::intptr_t wparam, std::intptr_t lparam);

    virtual void show(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual RectI frame() const = 0;  // screen position and size
    virtual void setFrame(const RectI& r) = 0;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void minimise() = 0;
    virtual void maximise() = 0;
    virtual void restore() = 0;
    virtual bool maximised() const = 0;
    virtual bool minimised() const = 0;
    virtual void activate() = 0;
    virtual void setTopmost(bool on) = 0;
    virtual bool topmost() const = 0;
    // Whole-window opacity 0-255, where the system offers it.
    virtual void setOpacity(int alpha) = 0;
    // Pixels with alpha 0 in `mask` are outside the window, where the system
    // offers shaped windows; an empty mask makes the window rectangular.
    virtual void setShape(const Bitmap& mask) = 0;
    // Copies `area` of `image` (window-sized) to the screen.
    virtual void present(const Bitmap& image, const RectI& area) = 0;
    virtual void setCursor(CursorKind cursor) = 0;
    virtual void captureMouse(bool on) = 0;
    // Ends the window: WM_DESTROY reaches the procedure, then the window is gone.
    virtual void destroy() = 0;
    virtual bool destroyed() const = 0;

    // Named properties of the window.
    std::map<std::string, std::intptr_t>& properties() { return m_properties; }
    NativeWindow* owner() const { return m_owner; }
    // What the window was made with (its boxes and border).
    const WindowParams& params() const { return m_params; }

protected:
    WindowParams m_params;
    WindowProc m_proc;
    std::map<std::string, std::intptr_t> m_properties;
    NativeWindow* m_owner = nullptr;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual std::unique_ptr<NativeWindow> createWindow(const WindowParams& params) = 0;
    // Waits up to timeoutMs (0 = only poll) for input or wake(), delivering
    // the input that arrived to the windows' procedures.
    virtual void wait(int timeoutMs) = 0;
    // Ends a wait() from any thread.
    virtual void wake() = 0;

    virtual std::string clipboardText() = 0;  // UTF-8; empty when none
    virtual void setClipboardText(const std::string& text) = 0;
    // Input method on (text from the input method arrives) or detached.
    virtual void setTextInput(bool enabled) = 0;
    virtual RectI workArea() = 0;
    virtual PointF mousePosition() = 0;        // screen coordinates
    virtual bool keyDown(int virtualKey) = 0;  // VK_SHIFT_, VK_CONTROL_, VK_MENU_
    virtual bool openUrl(const std::string& url) = 0;
    // 8-bit unsigned mono PCM; false when no audio device can play it.
    virtual bool playSound(const std::string& samples, int sampleRate) = 0;
    virtual void beep() = 0;
    // The window the system considers active (nullptr: none of ours).
    virtual NativeWindow* activeWindow() = 0;
};

std::unique_ptr<Backend> makeSdlBackend();  // nullptr when no display can be opened
std::unique_ptr<Backend> makeHeadlessBackend();

}  // namespace ui
