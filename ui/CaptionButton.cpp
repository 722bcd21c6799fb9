/*
 * Draws one window frame button from a slice of the shared caption strip and turns a click into a
 * posted window message. Mouse events go through show(), which stores the state and repaints only
 * if it differs from m_shownState, the state last drawn. Button types other than 4, 8 and 16 post
 * nothing on a click here.
 */
#include "ui/CaptionButton.h"

#include "ui/Painter.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

namespace ui {

bool CaptionButton::createCaptionButton(SkinWindow* owner, float x, float y, float w, float h)
{
    setTransitionInterval(60);
    return create(owner, RectF{x, y, w, h}, KIND_CAPTION_BUTTON, true, false);
}

// The states of a type lie step pixels apart, so type 8 in hover is at 120 + 29 = 149, or 207 + 29
// = 236 when maximised. The numbers must match the slice table in captionStripBytes().
int CaptionButton::stripOffset(int buttonType, int state, bool maximised)
{
    int normal = 0, step = 29;
    switch (buttonType) {
    case 4:
        normal = 0;
        step = 40;
        break;
    case 8:
        normal = maximised ? 207 : 120;
        break;
    case 16:
        normal = 294;
        break;
    case 32:
        normal = 381;
        break;
    case 64:
        normal = 468;
        break;
    case 128:
        normal = 555;
        break;
    case 256:
        normal = 642;
        break;
    default:
        break;
    }
    return normal + state * step;
}

void CaptionButton::paint()
{
    Bitmap& buffer = backBuffer();
    buffer.clear();
    const bool maximised = window() && window()->hwnd() && window()->hwnd()->maximised();
    const float width = static_cast<float>(stripWidth(m_buttonType));
    Painter p(buffer);
    // The slices start at row 2 of the strip but are drawn from row 0 of the button.
    p.drawBitmap(toolkit().captionStrip,
                 RectF{static_cast<float>(stripOffset(m_buttonType, m_state, maximised)), 2, width, 19},
                 RectF{0, 0, width, 19});
    m_shownState = m_state;
}

void CaptionButton::show(int state, int transitionSteps)
{
    m_state = state;
    if (m_state == m_shownState)
        return;
    setTransition(transitionSteps, 0);
    // Calls the base handler directly, because this class's own EV_PAINT case resets m_state to 0
    // and would lose the state just stored.
    Control::onEvent(EV_PAINT, 0, 0);
}

int CaptionButton::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_PAINT:
        m_state = 0;
        return Control::onEvent(code, wparam, lparam);
    case EV_LEFT_DOWN:
        show(2, 0);
        return 0;
    case WM_LBUTTONUP_:
        show(1, 0);
        return 0;
    case EV_MOUSE_ENTER:
        // Entering fades in over 3 steps and leaving fades out over 4; presses and releases use 0
        // steps and change at once.
        show(1, 3);
        return 0;
    case EV_MOUSE_LEAVE:
        show(0, 4);
        return 0;
    case EV_MOVED:
        if (m_buttonType == 8) {
            // Type 8 has another slice when maximised, though its state number is the same. No
            // state equals -1, so show() is made to redraw.
            m_shownState = -1;
            show(m_state, 0);
        }
        return 0;
    case EV_TAKES_PRESSES:
        return 0;
    case EV_CLICK: {
        if (disabled() || !window() || !window()->hwnd())
            return 0;
        NativeWindow* hwnd = window()->hwnd();
        SkinWindow* w = window();
        switch (m_buttonType) {
        case 4:
            w->postMessage(WM_CLOSE_);
            break;
        case 8:
            w->postMessage(WM_SYSCOMMAND_, hwnd->maximised() ? SC_RESTORE_ : SC_MAXIMIZE_);
            break;
        case 16:
            if (!hwnd->minimised())
                w->postMessage(WM_SYSCOMMAND_, SC_MINIMIZE_);
            break;
        default:
            break;
        }
        return 0;
    }
    default:
        return Control::onEvent(code, wparam, lparam);
    }
}

}  // namespace ui
