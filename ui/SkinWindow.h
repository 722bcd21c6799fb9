#pragma once
// A top-level window painted entirely by the toolkit: background picture in
// a rounded frame, caption buttons from the caption strip, and the
// windowless controls composited over it. It routes the window's input to
// the controls as events and keeps track of focus, hover and press.

#include "ui/Backend.h"
#include "ui/Bitmap.h"
#include "ui/Control.h"
#include "ui/Geometry.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace ui {

class CaptionButton;
class Label;
class Picture;

// Caption and button flags of attach().
enum FrameFlag : int {
    FRAME_ICON = 1,
    FRAME_TITLE = 2,
    FRAME_CLOSE = 4,
    FRAME_MAXIMISE = 8,
    FRAME_MINIMISE = 16,
    FRAME_MENU = 32,
    FRAME_SKIN = 64,
    FRAME_FEEDBACK = 128,
    FRAME_SETTINGS = 256,
    FRAME_SHADOW = 512,
    FRAME_AUTO = 1024,
};

struct AttachOptions {
    std::string background;                         // picture bytes (may be empty)
    Bitmap backgroundImage;                         // or the picture already decoded (used when `background` is empty)
    std::optional<std::uint32_t> backgroundColour;  // colour value 0x00BBGGRR; default: the picture's average
    int frameFlags = 0;                             // 0 = FRAME_AUTO
    int layeredAlpha = -1;                          // -1: an ordinary window
    int imagePlacement = 0;                         // 0 natural size, 1 stretched, 2 centred
    int cornerStyle = 7;                            // 0 square, 1 picture only, other rounded
    std::optional<bool> resizable;                  // default: the window's sizing border
    bool draggable = true;
    bool blurAllowed = true;
    std::array<int, 4> nineGrid{0, 0, 0, 0};
    bool presentNow = true;
};

// Hook signatures. Input hooks get (window, control, mouse flags, mouse
// position packed, control kind).
using InputHook = std::function<void(SkinWindow*, Control*, std::intptr_t, std::intptr_t, int)>;
using MessageHook = std::function<std::intptr_t(SkinWindow*, int, std::intptr_t, std::intptr_t)>;  // -1: go on
using SizeHook = std::function<void(SkinWindow*, int, int)>;
using FramePaintHook = std::function<void(SkinWindow*, Bitmap&, int, int)>;

class SkinWindow {
public:
    SkinWindow();
    ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    // Takes over `window`: strips its frame, paints the skin, creates the
    // caption buttons. False when `window` is null or already attached.
    bool attach(NativeWindow* window, const AttachOptions& options = {});
    bool attached() const { return m_hwnd != nullptr; }
    NativeWindow* hwnd() const { return m_hwnd; }
    // The skinned window of a native window (its "Ex_Wnd_Control" property).
    static SkinWindow* of(NativeWindow* window);
    // True while `window` exists (windows may be gone when a posted task runs).
    static bool alive(const SkinWindow* window);

    // Reloads the picture and colour and repaints the frame. Refresh mode 0
    // presents at once, 1 fades in, -1 only repaints the buffers.
    void setBackground(std::optional<std::string> picture, std::optional<std::uint32_t> colour, int refreshMode = 0);
    // The same with a decoded picture (an empty one keeps the current picture).
    void setBackgroundImage(const Bitmap& picture, std::optional<std::uint32_t> colour, int refreshMode = 0);
    void showWithEffect(int effect = 0, int durationMs = 200);
    void setCloseEffect(int effect) { m_closeEffect = effect; }
    void setFocus(Control* control, bool byKeyboard = false);
    void setDraggable(bool on) { m_draggable = on; }
    void setResizable(bool on) { m_resizable = on; }
    // Borrows the background picture and colour of another window (message boxes).
    void setSkinSource(SkinWindow* source) { m_skinSource = source; }

    // Hooks.
    void setControlClickedHook(InputHook hook) { m_clickedHook = std::move(hook); }
    void setMouseDownHook(InputHook hook) { m_mouseDownHook = std::move(hook); }
    void setMouseUpHook(InputHook hook) { m_mouseUpHook = std::move(hook); }
    void setDoubleClickHook(InputHook hook) { m_doubleClickHook = std::move(hook); }
    void setRightDownHook(InputHook hook) { m_rightDownHook = std::move(hook); }
    void setRightUpHook(InputHook hook) { m_rightUpHook = std::move(hook); }
    void setMouseEnterHook(InputHook hook) { m_mouseEnterHook = std::move(hook); }
    void setMouseLeaveHook(InputHook hook) { m_mouseLeaveHook = std::move(hook); }
    void setGotFocusHook(InputHook hook) { m_gotFocusHook = std::move(hook); }
    void setLostFocusHook(InputHook hook) { m_lostFocusHook = std::move(hook); }
    void setMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }
    // The current message hook, so a modal box can wrap it and put it back.
    const MessageHook& messageHook() const { return m_messageHook; }
    void setSizeHook(SizeHook hook) { m_sizeHook = std::move(hook); }
    void setFramePaintHook(FramePaintHook hook) { m_framePaintHook = std::move(hook); }

    // The window procedure (window thread).
    std::intptr_t procedure(int msg, std::intptr_t wparam, std::intptr_t lparam);
    // Sends / posts a message to this window's procedure on the window thread.
    std::intptr_t sendMessage(int msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
    void postMessage(int msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0);

    // State.
    Control* focus() const { return m_focus; }
    Control* hover() const { return m_hover; }
    Control* pressed() const { return m_pressed; }
    bool pressActive() const { return m_pressActive; }
    bool busy() const { return m_busy; }
    bool dragging() const { return m_dragMode != 0; }
    int frameFlags() const { return m_frameFlags; }
    int cornerStyle() const { return m_cornerStyle; }
    int layeredAlpha() const { return m_layeredAlpha; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    Argb backgroundArgb() const;                                           // backgroundColour with alpha 254
    std::uint32_t backgroundColour() const { return m_backgroundColour; }  // 0x00BBGGRR
    const Bitmap& backgroundImage() const { return m_backgroundImage; }
    // The composed picture (brought up to date first if the window was hidden).
    const Bitmap& composeBuffer()
    {
        if (m_composeStale)
            repaintAll();
        return m_compose;
    }
    const std::vector<Control*>& controls() const { return m_controls; }
    const std::vector<CaptionButton*>& captionButtons() const { return m_captionButtons; }
    Label* titleControl() const { return m_titleControl; }
    // Minimum track size of the window (from its caption buttons).
    RectI minimumSize() const;
    bool isLive(const Control* control) const;
    // The tooltip window while one shows (its text is the hovered control's tip).
    NativeWindow* tooltipWindow() const { return m_tooltip.get(); }

    // Hit test at a client point: the topmost visible, enabled control (children win).
    Control* hitTest(float x, float y) const;
    // Redraws every control now (a full repaint) and presents the window.
    void repaintAll();
    // Queues a rectangle for redrawing; `first` puts it at the front.
    void queueRedraw(const RectF& r, bool first = false);
    // Presents the whole compose buffer.
    void present();

private:
    friend class Control;

    void link(Control* control, Control* parent);
    void unlink(Control* control);
    void forgetControl(Control* control);
    void createBuffers();
    void takePicture(Bitmap picture);
    void paintFrame();
    void layoutCaption();
    void drawControls(const std::vector<Control*>& list, class Painter& p, const RectF* area);
    void clipToChildArea(class Painter& p) const;
    void redrawRect(const RectF& r);
    void flushRedraws();
    void presentRect(const RectI& r);
    void applyRegion();
    void shapeFromPicture();
    std::intptr_t mouseRouting(int msg, std::intptr_t wparam, std::intptr_t lparam);
    int resizeEdge(float x, float y) const;
    void keyDown(std::intptr_t key);
    bool mnemonic(std::intptr_t character);
    void clickControl(Control* control, std::intptr_t flags, std::intptr_t point);
    void startDrag(int mode);
    void dragMove();
    void endDrag();
    void toggleMaximise();
    void enterControl(Control* control, std::intptr_t flags, std::intptr_t point);
    void leaveHover(std::intptr_t flags, std::intptr_t point);
    void runEffect(bool closing, int effect, int durationMs);
    void teardown();
    void onTimer(std::uintptr_t id);
    void armTooltip(Control* control);
    void showTooltip();
    void hideTooltip();

    NativeWindow* m_hwnd = nullptr;
    Control* m_focus = nullptr;
    Control* m_hover = nullptr;
    Control* m_pressed = nullptr;
    bool m_pressActive = false;
    bool m_busy = false;
    Bitmap m_compose;
    Bitmap m_background;
    Bitmap m_backgroundImage;
    std::uint32_t m_backgroundColour = 0xFFFFFF;
    std::vector<Control*> m_controls;              // top-level list, painting order
    std::unordered_set<const Control*> m_allLive;  // every live control
    int m_frameFlags = 0;
    int m_cornerStyle = 7;
    int m_layeredAlpha = -1;
    int m_imagePlacement = 0;
    bool m_resizable = false;
    bool m_draggable = true;
    int m_closeEffect = 0;
    int m_width = 0;
    int m_height = 0;
    std::array<int, 4> m_nineGrid{0, 0, 0, 0};
    bool m_trackingMouse = false;
    std::vector<std::pair<Control*, char32_t>> m_mnemonics;
    std::vector<CaptionButton*> m_captionButtons;
    std::vector<std::unique_ptr<Control>> m_frameControls;  // caption buttons, icon, title
    Picture* m_iconControl = nullptr;
    Label* m_titleControl = nullptr;
    std::deque<RectF> m_redrawQueue;
    bool m_flushing = false;
    // Redraws asked for while the window was hidden: composed whole when it shows.
    bool m_composeStale = false;
    SkinWindow* m_skinSource = nullptr;
    int m_fadeAlpha = -1;
    std::unique_ptr<NativeWindow> m_tooltip;
    Control* m_tipControl = nullptr;
    // Dragging (1) or resizing (2 + edge code) the window with the mouse.
    int m_dragMode = 0;
    PointF m_dragStartMouse;
    RectI m_dragStartFrame;

    InputHook m_clickedHook, m_mouseDownHook, m_mouseUpHook, m_doubleClickHook, m_rightDownHook, m_rightUpHook,
        m_mouseEnterHook, m_mouseLeaveHook, m_gotFocusHook, m_lostFocusHook;
    MessageHook m_messageHook;
    SizeHook m_sizeHook;
    FramePaintHook m_framePaintHook;
};

}  // namespace ui
