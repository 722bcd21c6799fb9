/*
 * Gives controls their lifetime, placement, events and buffered painting. Creation, moves and
 * destruction run on the window thread and check there again that the objects involved still
 * exist. An EV_PAINT goes through dispatchEvent() to onEvent(), which calls paint() and then
 * finishPaint(), and that either queues a redraw or starts a cross-fade. The fade blends from
 * m_snapshot, the old face, and is driven by transitionTick(). destroy() resets the object, after
 * which create() can be used again.
 */
#include "ui/Control.h"

#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace ui {

Control::~Control()
{
    if (m_live)
        destroy();
}

bool Control::create(SkinWindow* owner, const RectF& rect, int kind, bool visible, bool focusable, CursorKind cursor)
{
    if (m_live || !owner || !owner->attached())
        return false;
    bool linked = false;
    sendToWindowThread([&] {
        // The owner may have closed between the first check and this point, so it is looked up
        // before being used.
        if (!SkinWindow::alive(owner) || !owner->attached())
            return;
        m_window = owner;
        m_parent = nullptr;
        m_visible = visible;
        m_disabled = false;
        m_focusable = focusable;
        m_cursor = cursor;
        m_rect = rect;
        m_previousRect = rect;
        m_tipText.clear();
        m_kind = kind;
        m_opacity = 255;
        // Set before the events below, because dispatchEvent() runs no registered routines and
        // finishPaint() does nothing for a control that is not live.
        m_live = true;
        owner->link(this, nullptr);
        recreateBuffer();
        linked = true;
        dispatchEvent(this, EV_CREATED);
        dispatchEvent(this, EV_PAINT);
    });
    return linked;
}

void Control::recreateBuffer()
{
    // Rounded up so a fractional size is fully covered: 80.2 needs 81 columns. The minimum of 1
    // keeps the bitmap from being empty for a zero-sized control.
    const int w = std::max(1, static_cast<int>(std::ceil(m_rect.w)));
    const int h = std::max(1, static_cast<int>(std::ceil(m_rect.h)));
    m_backBuffer = Bitmap(w, h);
}

void Control::setParent(Control* parent)
{
    if (!m_live)
        return;
    sendToWindowThread([&] {
        if (parent == this)
            return;
        m_window->unlink(this);
        // A parent that is not live counts as none, which puts the control at the top level.
        m_window->link(this, parent && parent->m_live ? parent : nullptr);
    });
    update();
}

void Control::destroy()
{
    if (!m_live)
        return;
    sendToWindowThread([this] {
        if (!m_live)
            return;
        // Children go first, from the back, while this control is still live and has its window.
        while (!m_children.empty())
            m_children.back()->destroy();
        SkinWindow* w = m_window;
        if (SkinWindow::alive(w)) {
            // Both timer ids are made from this object's address: the address itself for
            // startTimer() and the address plus 1 for the fade. They must stop before the object
            // can go away.
            killTimer(w, reinterpret_cast<std::uintptr_t>(this));
            killTimer(w, reinterpret_cast<std::uintptr_t>(this) + 1);
            w->forgetControl(this);
            w->queueRedraw(m_rect);
        }
        m_live = false;
        m_window = nullptr;
        m_parent = nullptr;
        m_handlers.clear();
        m_backBuffer = Bitmap();
        m_snapshot = Bitmap();
        m_tipText.clear();
        m_tag.clear();
        m_transitionSteps = m_transitionStepsRunning = m_transitionStep = 0;
        m_visible = true;
        m_disabled = false;
        m_focusable = false;
        m_opacity = 255;
    });
}

void Control::setVisible(bool visible)
{
    if (!m_live || visible == m_visible)
        return;
    // Changed before the event is sent, so a handler already sees the new value.
    m_visible = visible;
    sendEvent(visible ? EV_SHOWN : EV_HIDDEN);
    update();
}

void Control::setDisabled(bool disabled)
{
    if (!m_live || disabled == m_disabled)
        return;
    m_disabled = disabled;
    sendToWindowThread([this] {
        if (!m_live)
            return;
        if (m_window->m_focus == this) {
            // Cleared before the event, so a handler that asks hasFocus() finds the focus gone.
            m_window->m_focus = nullptr;
            dispatchEvent(this, EV_LOST_FOCUS);
        }
        // Sent on enabling as well as disabling, which drops a hover or pressed look either way.
        dispatchEvent(this, EV_MOUSE_LEAVE);
    });
    update();
}

bool Control::hasFocus()
{
    if (!m_live)
        return false;
    const int answer = sendEvent(EV_HAS_FOCUS);
    // -1 is what the base onEvent() gives for events it does not handle. A derived class can
    // answer 0 or 1 itself; otherwise the window's focus decides.
    if (answer != -1)
        return answer != 0;
    return m_window->focus() == this;
}

void Control::repaint()
{
    sendEvent(EV_PAINT);
}

void Control::update()
{
    if (!m_live)
        return;
    SkinWindow* w = m_window;
    const RectF r = m_rect;
    if (isWindowThread()) {
        w->queueRedraw(r);
        return;
    }
    // Captures the window and rectangle by value and not this, so the control may be destroyed
    // before the task runs.
    postToWindowThread([w, r] {
        if (SkinWindow::alive(w))
            w->queueRedraw(r);
    });
}

void Control::move(std::optional<float> x, std::optional<float> y, std::optional<float> w, std::optional<float> h)
{
    if (!m_live)
        return;
    sendToWindowThread([=, this] {
        if (!m_live)
            return;
        // Arguments left out keep their present value, so a caller can change just one side.
        const RectF next{x.value_or(m_rect.x), y.value_or(m_rect.y), w.value_or(m_rect.w), h.value_or(m_rect.h)};
        if (next.sameAs(m_rect))
            return;
        m_previousRect = m_rect;
        const float dx = next.x - m_rect.x, dy = next.y - m_rect.y;
        const bool resized = std::fabs(next.w - m_rect.w) > kTolerance || std::fabs(next.h - m_rect.h) > kTolerance;
        m_rect = next;
        // Children keep their place relative to the parent.
        std::vector<Control*> stack(m_children.begin(), m_children.end());
        // Rectangles are in window coordinates, so the whole subtree needs the shift: a parent
        // going from x 10 to 25 takes a child at 30 to 45. Descendants keep their sizes and
        // buffers.
        while (!stack.empty()) {
            Control* c = stack.back();
            stack.pop_back();
            c->m_previousRect = c->m_rect;
            c->m_rect = c->m_rect.translated(dx, dy);
            stack.insert(stack.end(), c->m_children.begin(), c->m_children.end());
        }
        // A pure move keeps the drawn pixels. A new size needs a new buffer, which is blank until
        // EV_PAINT fills it; kind 21 skips all three steps.
        if (resized && m_kind != 21) {
            recreateBuffer();
            dispatchEvent(this, EV_RESIZED);
            dispatchEvent(this, EV_PAINT);
        }
        m_window->procedure(TM_CONTROL_MOVED, reinterpret_cast<std::intptr_t>(this), m_visible ? 1 : 0);
    });
}

void Control::setEventHandler(int code, EventRoutine routine)
{
    sendToWindowThread([&] {
        // There is one routine per code, so setting it again replaces the earlier one in its old
        // position.
        for (auto& entry : m_handlers) {
            if (entry.first == code) {
                entry.second = std::move(routine);
                return;
            }
        }
        m_handlers.emplace_back(code, std::move(routine));
    });
}

void Control::setOpacity(int opacity)
{
    // Out-of-range values are pulled in, so 300 becomes 255. create() resets the opacity to 255,
    // so a value set earlier does not last.
    m_opacity = std::clamp(opacity, 0, 255);
    if (!m_live)
        return;
    sendEvent(EV_OPACITY_CHANGED);
    update();
}

std::string Control::tipText() const
{
    return m_tipText;
}

void Control::setTipText(const std::string& text)
{
    sendToWindowThread([&] { m_tipText = text; });
}

std::string Control::tag() const
{
    return m_tag;
}

void Control::setTag(const std::string& tag)
{
    sendToWindowThread([&] { m_tag = tag; });
}

int Control::sendEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    if (!m_live)
        return 0;
    if (isWindowThread())
        return dispatchEvent(this, code, wparam, lparam);
    auto result = std::make_shared<int>(0);
    SkinWindow* w = m_window;
    sendToWindowThread([this, w, code, wparam, lparam, result] {
        // The window is asked about the pointer instead of reading m_live, because the object may
        // be gone by now. If the event is not delivered, the result stays 0.
        if (SkinWindow::alive(w) && w->isLive(this))
            *result = dispatchEvent(this, code, wparam, lparam);
    });
    return *result;
}

void Control::postEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    if (!m_live)
        return;
    SkinWindow* w = m_window;
    postToWindowThread([this, w, code, wparam, lparam] {
        if (SkinWindow::alive(w) && w->isLive(this))
            dispatchEvent(this, code, wparam, lparam);
    });
}

int Control::onEvent(int code, std::intptr_t, std::intptr_t)
{
    if (code != EV_PAINT)
        return -1;
    if (m_transitionSteps > 0 && m_transitionInterval > 0 && !m_backBuffer.empty()) {
        // Ends a running fade first, so its timer and snapshot are gone before the new one is set
        // up. The newly armed m_transitionSteps is not touched by this.
        if (m_transitionStepsRunning > 0)
            endTransition();
        // Has to happen before paint() overwrites the buffer, and with copy(), as a plain
        // assignment would share the pixels and show the new face too.
        m_snapshot = m_backBuffer.copy();
        m_snapshotTaken = true;
    }
    paint();
    finishPaint();
    return 0;
}

void Control::startTimer(int periodMs)
{
    if (m_live)
        setTimer(m_window, reinterpret_cast<std::uintptr_t>(this), periodMs);
}

void Control::stopTimer()
{
    if (m_live)
        killTimer(m_window, reinterpret_cast<std::uintptr_t>(this));
}

void Control::finishPaint()
{
    if (!m_live)
        return;
    if (m_snapshotTaken && m_transitionSteps > 0 && m_transitionInterval > 0) {
        m_snapshotTaken = false;
        m_transitionStepsRunning = m_transitionSteps;
        // Cleared so that the fade runs once; a later repaint changes at once unless it is armed
        // again.
        m_transitionSteps = 0;
        m_transitionStep = 0;
        dispatchEvent(this, EV_TRANSITION_START);
        setTimer(m_window, reinterpret_cast<std::uintptr_t>(this) + 1, m_transitionInterval);
        // No redraw is queued here: the old face stays on screen until the first timer tick calls
        // update().
        return;
    }
    m_snapshotTaken = false;
    update();
}

void Control::transitionTick()
{
    if (m_transitionStepsRunning <= 0) {
        killTimer(m_window, reinterpret_cast<std::uintptr_t>(this) + 1);
        return;
    }
    ++m_transitionStep;
    // With 4 steps, ticks 1 to 3 redraw the blend and the fourth ends the fade, which redraws the
    // plain new face.
    if (m_transitionStep >= m_transitionStepsRunning) {
        endTransition();
        return;
    }
    update();
}

void Control::endTransition()
{
    killTimer(m_window, reinterpret_cast<std::uintptr_t>(this) + 1);
    m_transitionStepsRunning = 0;
    m_transitionStep = 0;
    m_snapshot = Bitmap();
    dispatchEvent(this, EV_TRANSITION_END);
    update();
}

int dispatchEvent(Control* control, int code, std::intptr_t wparam, std::intptr_t lparam)
{
    if (!control)
        return 0;
    const int result = control->onEvent(code, wparam, lparam);
    // onEvent() may have destroyed the control, so its routines are then left alone. The result
    // returned is onEvent()'s own; a routine cannot change it.
    if (!control->m_live)
        return result;
    for (const auto& [registered, routine] : control->m_handlers) {
        // A marked left press also matches a double-click routine. Only the first match runs, so
        // with routines for both codes the one registered earlier gets it.
        if (registered == code ||
            (registered == EV_DOUBLE_CLICK && code == EV_LEFT_DOWN && wparam == kDoubleClickMark)) {
            if (routine) {
                EventRoutine copy = routine;  // the routine may replace its own entry
                copy(control->m_parent, control, code, wparam, lparam);
            }
            // Leaving here also keeps the loop from going on through m_handlers after the routine
            // may have changed it.
            break;
        }
    }
    return result;
}

}  // namespace ui
