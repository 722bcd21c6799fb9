#pragma once
// The base of every control: a windowless element of a SkinWindow with its
// own ARGB picture, a rectangle in the window's client coordinates, a place
// in the window's (or its parent's) list, and an event routine.
//
// A control's handle is its address: it stays the same for the control's
// life, and events, hooks and the window's lists hold handles. Controls are
// owned by whoever made them (usually the application's window object); the
// window only links them.
//
// Threads: data may change on any thread; painting and event routines run on
// the window thread. sendEvent from another thread waits for the window
// thread; postEvent does not.

#include "ui/Backend.h"
#include "ui/Bitmap.h"
#include "ui/Events.h"
#include "ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

class SkinWindow;
class Control;

// A handler registered by the owner: (parent or nullptr, control, code,
// wparam, lparam) -> answer.
using EventRoutine =
    std::function<int(Control* parent, Control* control, int code, std::intptr_t wparam, std::intptr_t lparam)>;

// Control kinds.
enum ControlKind : int {
    KIND_CAPTION_BUTTON = 1,
    KIND_BUTTON = 2,
    KIND_LABEL = 3,
    KIND_PICTURE = 4,
    KIND_SCROLL_BAR = 5,
    KIND_LIST_VIEW = 8,
    KIND_MENU_ITEM = 7,
    KIND_EDIT = 9,
    KIND_GROUP_BOX = 16,
};

class Control {
public:
    Control() = default;
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Links the control into `owner` (which must be attached) with its
    // rectangle, creates its picture and sends EV_CREATED and EV_PAINT.
    // False when the window is not attached or the control already lives.
    bool create(SkinWindow* owner, const RectF& rect, int kind, bool visible = true, bool focusable = false,
                CursorKind cursor = CursorKind::Arrow);
    void setParent(Control* parent);  // nullptr: the window's own list
    void destroy();
    bool live() const { return m_live; }

    Control* handle() { return this; }
    SkinWindow* window() const { return m_window; }
    Control* parent() const { return m_parent; }
    const std::vector<Control*>& children() const { return m_children; }
    int kind() const { return m_kind; }

    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    bool disabled() const { return m_disabled; }
    void setDisabled(bool disabled);
    bool focusable() const { return m_focusable; }
    void setFocusable(bool focusable) { m_focusable = focusable; }
    bool hasFocus();

    // Paints the picture again (EV_PAINT), which then asks for a redraw.
    void repaint();
    // Queues the control's rectangle for redrawing on the window.
    void update();
    void move(std::optional<float> x, std::optional<float> y = std::nullopt, std::optional<float> w = std::nullopt,
              std::optional<float> h = std::nullopt);

    RectF rect() const { return m_rect; }
    float x() const { return m_rect.x; }
    float y() const { return m_rect.y; }
    float width() const { return m_rect.w; }
    float height() const { return m_rect.h; }
    RectF previousRect() const { return m_previousRect; }

    void setEventHandler(int code, EventRoutine routine);
    int opacity() const { return m_opacity; }
    void setOpacity(int opacity);
    CursorKind cursor() const { return m_cursor; }
    void setCursor(CursorKind cursor) { m_cursor = cursor; }
    std::string tipText() const;
    void setTipText(const std::string& text);  // GBK
    std::string tag() const;
    void setTag(const std::string& tag);

    // Delivers an event on the window thread: sent (the caller waits for the
    // answer) or posted. From the window thread a sent event runs inline.
    // A stop request of a calling worker ends its wait early, so wparam and
    // lparam must not point into the caller's stack from a worker thread.
    int sendEvent(int code, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
    void postEvent(int code, std::intptr_t wparam = 0, std::intptr_t lparam = 0);

    // The picture the control painted, and its transition state.
    Bitmap& backBuffer() { return m_backBuffer; }
    const Bitmap& snapshot() const { return m_snapshot; }
    int transitionStep() const { return m_transitionStep; }
    int transitionSteps() const { return m_transitionStepsRunning; }
    int transitionKind() const { return m_transitionKind; }
    int transitionInterval() const { return m_transitionInterval; }

    // The class's event routine; answers -1 when it did not handle the event.
    // Runs on the window thread. The base handles EV_PAINT (keeps the old
    // picture when a transition is prepared, calls paint(), then finishPaint())
    // and the timer of a running transition; classes pass what they do not
    // handle on to it.
    virtual int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam);

protected:
    // Paints the control's picture into backBuffer() (window thread).
    virtual void paint() {}

    // Timer whose WM_TIMER arrives as EV_TIMER (id = the handle).
    void startTimer(int periodMs);
    void stopTimer();
    // The next repaint runs as a transition of `steps` steps of
    // transitionInterval ms (0 steps: none).
    void setTransition(int steps, int kind = 0)
    {
        m_transitionSteps = steps;
        m_transitionKind = kind;
    }
    void setTransitionInterval(int ms) { m_transitionInterval = ms; }
    // Ends a paint: starts the prepared transition, or asks for a redraw.
    void finishPaint();

private:
    friend class SkinWindow;
    friend int dispatchEvent(Control* control, int code, std::intptr_t wparam, std::intptr_t lparam);

    void recreateBuffer();
    void unlink();
    void transitionTick();
    void endTransition();

    SkinWindow* m_window = nullptr;
    Control* m_parent = nullptr;
    std::vector<Control*> m_children;
    bool m_live = false;
    bool m_visible = true;
    bool m_disabled = false;
    bool m_focusable = false;
    CursorKind m_cursor = CursorKind::Arrow;
    std::vector<std::pair<int, EventRoutine>> m_handlers;
    RectF m_rect;
    RectF m_previousRect;
    std::string m_tipText;
    std::string m_tag;
    int m_kind = 0;
    Bitmap m_backBuffer;
    int m_opacity = 255;
    Bitmap m_snapshot;
    int m_transitionInterval = 0;
    int m_transitionSteps = 0;
    int m_transitionKind = 0;
    int m_transitionStep = 0;
    int m_transitionStepsRunning = 0;
    bool m_snapshotTaken = false;
};

// Runs the control's event routine, then the first registered handler for
// `code` (or for 515 on a left press marked kDoubleClickMark). The routine's
// answer is the result; a null control gives 0. Window thread only.
int dispatchEvent(Control* control, int code, std::intptr_t wparam = 0, std::intptr_t lparam = 0);

}  // namespace ui
