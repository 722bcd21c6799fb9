/*
 * Draws a push button and keeps its visual state. Events reach onEvent(), which picks a state and
 * hands it to changeState(); that arms a cross-fade and repaints, so the base class saves the old
 * face before paint() draws the new one. paint() copies its fields under m_mutex and draws without
 * holding it. The setters let go of the mutex before they repaint, because a repaint leads back to
 * paint(), which locks the same non-recursive mutex.
 */
#include "ui/Button.h"

#include "ui/Image.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <cmath>

namespace ui {
namespace {

constexpr int kTransitionSteps = 4;
constexpr int kTransitionIntervalMs = 60;
constexpr float kIconGap = 4;

}  // namespace

ButtonColours buttonColours(int state, std::uint32_t windowColour)
{
    const std::uint32_t w = windowColour;
    switch (state) {
    case BUTTON_HOVER:
        return {argb(0xECECEC, 204), argb(w, 21), argb(w, 153), argb(0x000000, 70), argb(0xFFFFFF, 51)};
    // Pressed is the hover gradient turned over: hover runs from 21 at the top to 153 at the
    // bottom, pressed from 153 to 21.
    case BUTTON_PRESSED:
        return {argb(0xECECEC, 204), argb(w, 153), argb(w, 21), argb(0x000000, 70), argb(0xFFFFFF, 51)};
    case BUTTON_FOCUSED:
        return {argb(0xECECEC, 204), argb(w, 51), argb(w, 153), argb(0x000000, 80), argb(0xFFFFFF, 61)};
    case BUTTON_DISABLED:
        return {argb(0xFFFFFF, 51), argb(w, 51), argb(w, 51), argb(0x000000, 35), argb(0xFFFFFF, 30)};
    // Takes the normal state and also any value outside the enum.
    default:
        return {argb(0xECECEC, 204), argb(w, 0), argb(w, 102), argb(0x000000, 80), argb(0xFFFFFF, 51)};
    }
}

Button::~Button() = default;

bool Button::createButton(SkinWindow* owner, float x, float y, float w, float h, const std::string& text,
                          const ButtonOptions& options)
{
    if (live())
        return false;
    {
        // These fields must be ready before create(), which dispatches EV_CREATED and EV_PAINT
        // before it returns. Both handlers lock the mutex, so this scope has to end first.
        std::lock_guard lock(m_mutex);
        m_options = options;
        m_font = resolveFont(options.font);
        m_text = text;
        m_utf8 = support::gbkToUtf8(text);
        m_icon = options.icon.empty() ? Bitmap() : loadImageFromBytes(options.icon);
        m_state = BUTTON_NORMAL;
    }
    setTransitionInterval(kTransitionIntervalMs);
    return create(owner, RectF{x, y, w, h}, KIND_BUTTON, options.visible, true, CursorKind::Arrow);
}

void Button::setText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        if (text == m_text)
            return;
        m_text = text;
        m_utf8 = support::gbkToUtf8(text);
    }
    // A control that is not live has no window to register with or redraw. createButton() later
    // replaces this text with its own argument.
    if (!live())
        return;
    sendToWindowThread([this] {
        // Asked again on the window thread, since the button may have been destroyed while the
        // call was waiting.
        if (live())
            registerMnemonic();
    });
    repaint();
}

std::string Button::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void Button::setTextColour(Argb colour)
{
    {
        std::lock_guard lock(m_mutex);
        m_options.textColour = colour;
    }
    if (live())
        repaint();
}

void Button::setIcon(const std::string& bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_options.icon = bytes;
        m_icon = bytes.empty() ? Bitmap() : loadImageFromBytes(bytes);
    }
    if (live())
        repaint();
}

int Button::state() const
{
    // Disabled is never stored in m_state; it is laid over it here and in paint(). setDisabled()
    // also sends EV_MOUSE_LEAVE, which puts the stored state back to normal.
    if (disabled())
        return BUTTON_DISABLED;
    std::lock_guard lock(m_mutex);
    return m_state;
}

int Button::cornerStyle() const
{
    if (m_options.cornerStyle)
        return *m_options.cornerStyle;
    // paint() only tests for zero, so the fallback of 7 without a window means rounded corners.
    return window() ? window()->cornerStyle() : 7;
}

void Button::registerMnemonic()
{
    char32_t c;
    {
        std::lock_guard lock(m_mutex);
        c = mnemonicOf(m_utf8);
        // A zero is passed on only when it replaces an earlier key. A nonzero key is sent each
        // time, even if unchanged.
        if (c == m_mnemonic && c == 0)
            return;
        m_mnemonic = c;
    }
    // Sent after the lock is released, so the window's handling of the message can call back into
    // the button.
    if (window())
        window()->sendMessage(TM_MNEMONIC, reinterpret_cast<std::intptr_t>(handle()), static_cast<std::intptr_t>(c));
}

void Button::changeState(int state)
{
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    setTransitionInterval(kTransitionIntervalMs);
    // Has to come before repaint(): the base class looks at the step count when EV_PAINT arrives
    // and saves the old face only if it is above zero. Four steps of 60 ms make a fade of about
    // 240 ms.
    setTransition(kTransitionSteps, 0);
    repaint();
}

void Button::paint()
{
    Bitmap& buffer = backBuffer();
    if (buffer.empty())
        return;
    std::string utf8;
    Argb textColour;
    int effect;
    Argb effectColourSetting;
    Font font;
    Bitmap icon;
    int state;
    {
        // The icon copy only adds a reference. It stays valid while drawing because setIcon() puts
        // a new Bitmap in place and does not write into the old pixels.
        std::lock_guard lock(m_mutex);
        utf8 = m_utf8;
        textColour = m_options.textColour;
        effect = m_options.effect;
        effectColourSetting = m_options.effectColour;
        font = m_font;
        icon = m_icon;
        state = m_state;
    }
    if (disabled())
        state = BUTTON_DISABLED;
    const std::uint32_t windowColour = window() ? window()->backgroundColour() : 0xFFFFFF;
    const ButtonColours c = buttonColours(state, windowColour);
    const bool rounded = cornerStyle() != 0;
    const float w = width(), h = height();

    Painter p(buffer);
    p.clear();
    // The face stops one row above the bottom edge, which stays transparent. An 80 by 30 button
    // has a work area of 80 by 29 and an inner area of 78 by 27 starting at 1, 1.
    const RectF work{0, 0, w, h - 1};
    p.save();
    if (rounded)
        p.clipPath(Path::rounded(work, 4));
    p.fillRect(work, c.baseFill);
    p.fillGradient(Path::rect(work), work, c.gradientTop, c.gradientBottom, 1);
    // Lifts the rounded clip before the frames are stroked, as it would cut off the outer half of
    // the outer line.
    p.restore();
    const RectF inner = work.inset(1, 1);
    if (rounded) {
        p.strokePath(Path::rounded(work, 3), c.outerFrame);
        p.strokePath(Path::rounded(inner, 3), c.innerFrame);
    } else {
        p.frameRect(work, c.outerFrame);
        p.frameRect(inner, c.innerFrame);
    }

    // Icon and text, centred together; a pressed face moves them 1 pixel.
    TextFormat format;
    format.hotkeyPrefix = true;
    const SizeF size = utf8.empty() ? SizeF{} : measureText(utf8, font, format);
    const float textW = utf8.empty() ? 0 : size.w + 2, textH = size.h + 2;
    const float iconW = icon.empty() ? 0 : static_cast<float>(icon.width());
    const float iconH = icon.empty() ? 0 : static_cast<float>(icon.height());
    // The gap counts only when both icon and text are there: a 16 pixel icon with 40 pixel text
    // gives 16 + 4 + 42 = 62.
    const float groupW = iconW + (iconW > 0 && textW > 0 ? kIconGap : 0) + textW;
    const float shift = state == BUTTON_PRESSED ? 1 : 0;
    // With that group in an inner width of 78, gx is floor(1 + 16 / 2) = 9, or 10 when pressed.
    // Whole pixels keep the icon sharp.
    float gx = std::floor(inner.x + (inner.w - groupW) / 2) + shift;
    p.save();
    // A group wider than the face gets a start left of it, so the clip trims both ends and
    // protects the frame.
    p.clipRect(inner);
    if (!icon.empty()) {
        const float iy = std::floor(inner.y + (inner.h - iconH) / 2) + shift;
        p.drawBitmap(icon, gx, iy);
        gx += iconW + (textW > 0 ? kIconGap : 0);
    }
    if (!utf8.empty()) {
        const RectF textRect{gx, inner.y + (inner.h - textH) / 2 + shift, textW, textH};
        drawTextWithEffect(p, utf8, font, textRect, textColour, format, effect,
                           effectColourFor(textColour, effectColourSetting));
    }
    p.restore();

    // Asked separately from the state, so the dashed border also shows on a focused button that is
    // drawn as hover or pressed.
    if (hasFocus())
        drawBorder(p, RectF{2, 2, w - 4, h - 5}, BORDER_DASHED);
}

int Button::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_CREATED:
        registerMnemonic();
        // Leaves the switch instead of returning, so the base class sees the event too.
        break;
    case EV_TAKES_PRESSES:
        return 0;
    case EV_LEFT_DOWN:
        changeState(BUTTON_PRESSED);
        return 0;
    case WM_LBUTTONUP_:
        changeState(BUTTON_HOVER);
        return 0;
    case EV_GOT_FOCUS:
        changeState(BUTTON_FOCUSED);
        return 0;
    case EV_MOUSE_ENTER:
        changeState(BUTTON_HOVER);
        return 0;
    // m_state holds just the latest event's look. When the pointer leaves a focused button the
    // face turns normal, while the dashed border stays.
    case EV_LOST_FOCUS:
    case EV_MOUSE_LEAVE:
        changeState(BUTTON_NORMAL);
        return 0;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

}  // namespace ui
