/*
 * Draws a static or scrolling text whose content may change from other threads. GBK and UTF-8
 * input meet in storeText, which keeps both forms, measures the text and passes timer changes to
 * the window thread. Timer events then advance m_scrollOffset, from which paint places the text.
 * Setters release m_mutex before asking for a repaint, because paint and the event handler lock
 * the same non-recursive mutex.
 */
#include "ui/Label.h"

#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <cmath>

namespace ui {

Label::~Label() = default;

bool Label::createLabel(SkinWindow* owner, float x, float y, float w, float h, const std::string& text,
                        const LabelOptions& options)
{
    if (live())
        return false;
    {
        // The lock ends before create, so events raised from there can take it. measure is given w
        // because create, which receives the bounds, has not run yet.
        std::lock_guard lock(m_mutex);
        m_options = options;
        m_font = resolveFont(options.font);
        m_text = text;
        m_utf8 = support::gbkToUtf8(text);
        m_drawnColour = options.textColour;
        measure(w);
    }
    return create(owner, RectF{x, y, w, h}, KIND_LABEL, options.visible, false, CursorKind::Arrow);
}

TextFormat Label::format() const
{
    TextFormat f;
    f.align = m_options.align;
    f.wrap = m_options.wordWrap;
    // Word wrap wins: a wrapped text is not trimmed.
    f.ellipsis = m_options.ellipsis && !m_options.wordWrap;
    return f;
}

void Label::measure(float labelWidth)
{
    // Matches the 2-pixel inset on both sides that paint uses: a label 100 wide wraps at 96. Very
    // narrow labels still get a width of 1.
    const float maxWidth = m_options.wordWrap ? std::max(1.0f, labelWidth - 4) : -1;
    TextFormat f = format();
    f.ellipsis = false;  // the natural width, not the trimmed one
    const SizeF size = measureText(m_utf8, m_font, f, maxWidth);
    m_textWidth = size.w;
    // An empty text has height 0, whatever measureText reports for it.
    m_textHeight = m_utf8.empty() ? 0 : size.h;
}

std::string Label::setText(const std::string& text, const TextScrolling& scrolling)
{
    return storeText(text, support::gbkToUtf8(text), scrolling);
}

std::string Label::setTextUtf8(const std::string& text, const TextScrolling& scrolling)
{
    // The GBK form is derived from the validated text, while m_utf8, the form that is drawn, never
    // passes through GBK.
    const std::string utf8 = support::validUtf8(text);
    return storeText(support::utf8ToGbk(utf8), utf8, scrolling);
}

std::string Label::textUtf8() const
{
    std::lock_guard lock(m_mutex);
    return m_utf8;
}

std::string Label::storeText(const std::string& text, const std::string& utf8, const TextScrolling& scrolling)
{
    bool scrollingChanged = false;
    {
        std::lock_guard lock(m_mutex);
        // Leaving out the scrolling argument means direction None, so a plain setText on a
        // scrolling label counts as a change and stops it.
        scrollingChanged = scrolling.direction != m_scrolling.direction || scrolling.step != m_scrolling.step ||
                           scrolling.intervalMs != m_scrolling.intervalMs;
        // Both forms are compared, since different UTF-8 texts may share one GBK form.
        if (utf8 == m_utf8 && text == m_text && !scrollingChanged)
            return m_text;
        m_text = text;
        m_utf8 = utf8;
        m_scrolling = scrolling;
        // A step or interval below 1 falls back to the defaults, so the offset moves forward on
        // each tick.
        if (m_scrolling.step < 1)
            m_scrolling.step = 5;
        if (m_scrolling.intervalMs < 1)
            m_scrolling.intervalMs = 60;
        // A new text with the same scrolling keeps the offset, so the marquee runs on without a
        // jump.
        if (scrollingChanged)
            m_scrollOffset = 0;
        measure(width());
    }
    if (live()) {
        // The timer of scrolling text belongs to the window thread.
        if (scrollingChanged) {
            const bool on = scrolling.direction != ScrollDirection::None;
            const int interval = m_scrolling.intervalMs;
            // live() is tested again on the window thread, as the label may have ended since the
            // test above.
            sendToWindowThread([this, on, interval] {
                if (!live())
                    return;
                if (on)
                    startTimer(interval);
                else
                    stopTimer();
            });
        }
        repaint();
    }
    // Returns the argument because reading m_text would need the lock again.
    return text;
}

std::string Label::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

float Label::textWidth() const
{
    std::lock_guard lock(m_mutex);
    return m_textWidth;
}

float Label::textHeight() const
{
    std::lock_guard lock(m_mutex);
    return m_textHeight;
}

Argb Label::textColour() const
{
    std::lock_guard lock(m_mutex);
    return m_options.textColour;
}

void Label::setTextColour(Argb colour)
{
    {
        std::lock_guard lock(m_mutex);
        // An unchanged colour returns early and saves a repaint.
        if (m_options.textColour == colour)
            return;
        m_options.textColour = colour;
    }
    if (live())
        repaint();
}

void Label::setFill(int fillMode, Argb colour1, Argb colour2)
{
    {
        std::lock_guard lock(m_mutex);
        m_options.fillMode = fillMode;
        m_options.fillColour1 = colour1;
        m_options.fillColour2 = colour2;
    }
    if (live())
        repaint();
}

void Label::setBorderStyle(std::uint32_t borderStyle)
{
    {
        std::lock_guard lock(m_mutex);
        m_options.borderStyle = borderStyle;
    }
    if (live())
        repaint();
}

void Label::setEffect(int effect, Argb effectColour)
{
    {
        std::lock_guard lock(m_mutex);
        m_options.effect = effect;
        m_options.effectColour = effectColour;
    }
    if (live())
        repaint();
}

// Holds the result of the last paint; before the first one it is the colour given to createLabel.
Argb Label::drawnTextColour() const
{
    std::lock_guard lock(m_mutex);
    return m_drawnColour;
}

float Label::scrollOffset() const
{
    std::lock_guard lock(m_mutex);
    return m_scrollOffset;
}

// White or black by the window picture behind the label: the mean brightness
// of nine samples at 20, 50 and 80 per cent of its width and height decides.
Argb Label::contrastColour(Argb colour) const
{
    SkinWindow* w = window();
    if (!w)
        return colour;
    const Bitmap& image = w->backgroundImage();
    const Argb fallback = w->backgroundArgb();
    // A label at x 100 and 200 wide is sampled at window columns 140, 200 and 260, which are
    // columns 135, 195 and 255 of the picture. Points outside the picture, or all nine without
    // one, count as the window's background colour.
    double sum = 0;
    for (double fx : {0.2, 0.5, 0.8}) {
        for (double fy : {0.2, 0.5, 0.8}) {
            // The picture is drawn from (5, 5) of the window.
            const int px = static_cast<int>(x() + width() * fx) - 5;
            const int py = static_cast<int>(y() + height() * fy) - 5;
            Argb sample = fallback;
            if (!image.empty() && px >= 0 && py >= 0 && px < image.width() && py < image.height())
                sample = image.pixel(px, py);
            sum += luminance(sample);
        }
    }
    const int alpha = alphaOf(colour);
    // A mean below 128 is dark and gives white, otherwise black. The alpha of the requested colour
    // is kept, so the text stays as translucent as before.
    return sum / 9 < 128 ? withAlpha(0xFFFFFF, alpha) : withAlpha(0x000000, alpha);
}

void Label::paint()
{
    Bitmap& buffer = backBuffer();
    if (buffer.empty())
        return;
    std::string utf8;
    LabelOptions options;
    Font font;
    float textH = 0, textW = 0, offset = 0;
    ScrollDirection direction;
    {
        // Copied in one go and released before drawing, so a setter on another thread does not
        // wait for the whole paint.
        std::lock_guard lock(m_mutex);
        utf8 = m_utf8;
        options = m_options;
        font = m_font;
        textH = m_textHeight;
        textW = m_textWidth;
        offset = m_scrollOffset;
        direction = m_scrolling.direction;
    }
    const float w = width(), h = height();
    Painter p(buffer);
    p.clear();
    if (options.fillMode != -1) {
        const RectF area{0, 0, w - 1, h - 1};
        p.fillGradient(Path::rect(area), area, options.fillColour1, options.fillColour2, options.fillMode);
    }
    drawBorder(p, RectF{0, 0, w, h}, options.borderStyle);

    Argb colour = options.textColour;
    if (!utf8.empty()) {
        const RectF inset{2, 2, w - 4, h - 4};
        // Centres the text vertically: height 30 and text height 16 give y = 2 + (26 - 16) / 2 =
        // 7. A text taller than the inset sticks out equally above and below, and the clip cuts
        // it.
        RectF textRect{inset.x, inset.y + (inset.h - textH) / 2, inset.w, textH};
        if (options.autoContrast)
            colour = contrastColour(colour);
        // Worked out after the contrast step, so an automatic effect colour follows the colour
        // really drawn.
        const Argb effectColour = effectColourFor(colour, options.effectColour);
        TextFormat f = format();
        p.save();
        p.clipRect(inset);
        if (direction != ScrollDirection::None) {
            // Scrolling text is positioned by its offset, so wrapping, trimming and alignment are
            // switched off.
            f.wrap = false;
            f.ellipsis = false;
            f.align = Align::Near;
            // At offset 0 the text is just out of view. Moving left, a label 100 wide starts it at
            // x 98, the right inner edge; moving right, it starts at 2 - textW and ends at the
            // left inner edge.
            const float x = direction == ScrollDirection::Left ? inset.x + inset.w - offset : inset.x - textW + offset;
            textRect = RectF{x, textRect.y, textW + 1, textH};
        }
        drawTextWithEffect(p, utf8, font, textRect, colour, f, options.effect, effectColour);
        p.restore();
    }
    {
        // Taken again only to publish the colour for drawnTextColour.
        std::lock_guard lock(m_mutex);
        m_drawnColour = colour;
    }
    if (focusable() && hasFocus())
        drawBorder(p, RectF{0, 0, w, h}, BORDER_DASHED);
}

int Label::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    // The wrap width follows the label width, so the text is measured again. Unlike the other
    // cases this one goes on to Control::onEvent, after the lock has been released.
    case EV_RESIZED: {
        std::lock_guard lock(m_mutex);
        measure(width());
        break;
    }
    case EV_GOT_FOCUS:
    case EV_LOST_FOCUS:
        if (focusable())
            repaint();
        return 0;
    case EV_FULL_REPAINT: {
        // The flag is copied out so that paint runs without the lock, which it takes itself.
        bool contrast = false;
        {
            std::lock_guard lock(m_mutex);
            contrast = m_options.autoContrast;
        }
        // The picture behind may have changed: paint again before the window draws us.
        if (contrast)
            paint();
        return 0;
    }
    case EV_TIMER: {
        {
            std::lock_guard lock(m_mutex);
            // A tick can still arrive after scrolling was switched off; it is dropped without a
            // repaint.
            if (m_scrolling.direction == ScrollDirection::None)
                return 0;
            // With width 100, text width 50 and step 5 the limit is 146: the offset climbs to 145,
            // and the next tick makes it 150 and returns it to 0.
            m_scrollOffset += static_cast<float>(m_scrolling.step);
            // Come round once the text has crossed the whole label.
            if (m_scrollOffset > width() - 4 + m_textWidth)
                m_scrollOffset = 0;
        }
        // Outside the lock, like the repaints in the setters.
        repaint();
        return 0;
    }
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

}  // namespace ui
