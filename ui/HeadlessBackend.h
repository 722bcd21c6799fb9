/*
 * Records what the toolkit asks of its windows and system, and lets a caller read that back or set
 * what the toolkit will be told next. HeadlessBackend creates HeadlessWindow objects and keeps
 * unowned pointers to them; each window points back to it for the work area, activation and its
 * own removal. Messages come from inject or from state changes such as show, setFrame and
 * activate. The mutex covers only the wake flag, so the other state belongs to one thread.
 */
#pragma once
// A backend without a display: windows are pictures in memory, input is
// injected by the caller. Tests drive the toolkit through it.

#include "ui/Backend.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace ui {

// One simulated window. m_screen is replaced whenever the size of m_frame changes, so the picture
// keeps the size of the frame.
class HeadlessWindow : public NativeWindow {
public:
    explicit HeadlessWindow(const WindowParams& params, class HeadlessBackend* backend);
    ~HeadlessWindow() override;

    // What was last presented, window-sized.
    const Bitmap& screen() const { return m_screen; }
    // Delivers input as the system would, on the calling (window) thread.
    std::intptr_t inject(int msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0)
    {
        // Hands back the result of send, so the caller can check the answer to a message.
        return send(msg, wparam, lparam);
    }
    CursorKind cursor() const { return m_cursor; }
    bool capturing() const { return m_capture; }
    int opacity() const { return m_opacity; }
    const Bitmap& shape() const { return m_shape; }
    // Counts calls to present whatever their area, which shows whether a repaint reached the
    // window.
    int presentCount() const { return m_presents; }

    void show(bool visible) override;
    bool visible() const override { return m_visible; }
    RectI frame() const override { return m_frame; }
    void setFrame(const RectI& r) override;
    std::string title() const override { return m_title; }
    void setTitle(const std::string& title) override { m_title = title; }
    void minimise() override;
    void maximise() override;
    void restore() override;
    bool maximised() const override { return m_state == 2; }
    bool minimised() const override { return m_state == 1; }
    void activate() override;
    void setTopmost(bool on) override { m_topmost = on; }
    bool topmost() const override { return m_topmost; }
    void setOpacity(int alpha) override { m_opacity = alpha; }
    void setShape(const Bitmap& mask) override { m_shape = mask; }
    void present(const Bitmap& image, const RectI& area) override;
    void setCursor(CursorKind cursor) override { m_cursor = cursor; }
    void captureMouse(bool on) override { m_capture = on; }
    void destroy() override;
    bool destroyed() const override { return m_destroyed; }

private:
    // Shared by setFrame, maximise and the way back from maximised. A plain move changes m_frame
    // without sending WM_SIZE.
    void resizeTo(const RectI& r, int state);

    // Not owned. It must stay valid until destroy has called forget on it.
    HeadlessBackend* m_backend;
    Bitmap m_screen;
    RectI m_frame;
    // Where restore returns a maximised window; saved when maximise starts from the normal state.
    RectI m_restored;
    std::string m_title;
    CursorKind m_cursor = CursorKind::Arrow;
    int m_state = 0;  // 0 normal, 1 minimised, 2 maximised
    int m_opacity = 255;
    int m_presents = 0;
    Bitmap m_shape;
    bool m_visible = false;
    bool m_topmost = false;
    bool m_capture = false;
    bool m_destroyed = false;
};

// The simulated system its windows share. Keyboard, mouse, clipboard and work area are plain
// stored values, so answers depend on the setters and not on the real machine.
class HeadlessBackend : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    std::unique_ptr<NativeWindow> createWindow(const WindowParams& params) override;
    // Returns after a wake or the timeout and clears the wake flag in either case.
    void wait(int timeoutMs) override;
    void wake() override;
    std::string clipboardText() override { return m_clipboard; }
    void setClipboardText(const std::string& text) override { m_clipboard = text; }
    void setTextInput(bool enabled) override { m_textInput = enabled; }
    RectI workArea() override { return m_workArea; }
    PointF mousePosition() override { return m_mouse; }
    bool keyDown(int virtualKey) override;
    bool openUrl(const std::string& url) override;
    // Plays nothing: non-empty samples are counted and reported as played, empty ones return false
    // uncounted. The sample rate is ignored.
    bool playSound(const std::string& samples, int sampleRate) override;
    void beep() override {}
    NativeWindow* activeWindow() override { return m_active; }

    // Test controls.
    bool textInputEnabled() const { return m_textInput; }
    // Read when a window is maximised; windows already maximised keep their frame.
    void setWorkArea(const RectI& r) { m_workArea = r; }
    void setMousePosition(PointF p) { m_mouse = p; }
    void setKeyDown(int virtualKey, bool down);
    const std::vector<std::string>& openedUrls() const { return m_opened; }
    int soundsPlayed() const { return m_sounds; }
    // Makes `window` the active one: the old active window gets WM_ACTIVATE 0
    // and the new one WM_ACTIVATE 1, as when the user clicks another window.
    void activateWindow(NativeWindow* window);
    // Called from a window's destroy so that no pointer to it stays behind in the list or as the
    // active window.
    void forget(NativeWindow* window);

private:
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    // Stays set from wake until the next wait takes it, so several wakes in between count as one.
    bool m_woken = false;
    std::string m_clipboard;
    bool m_textInput = true;
    RectI m_workArea{0, 0, 1920, 1040};
    PointF m_mouse{100, 100};
    std::vector<int> m_keysDown;
    std::vector<std::string> m_opened;
    int m_sounds = 0;
    NativeWindow* m_active = nullptr;
    // Not owned: the unique_ptr returned by createWindow is the owner.
    std::vector<NativeWindow*> m_windows;
};

}  // namespace ui
