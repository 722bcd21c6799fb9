/*
 * Keeps a scroll position as an integer and computes all geometry afresh from the control's
 * current size, so hit testing, dragging and painting share the same rectangles. Input enters
 * through onEvent(), which turns pointer positions into bar coordinates and passes a press to
 * pressAt(). That records the pressed part, and later moves, timer ticks and the button release
 * act on it until release() clears it. Movement by the user ends in changeTo(), the one place that
 * runs the change routine.
 */
#include "ui/ScrollBar.h"

#include "ui/Painter.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui {

namespace {

// A held press on an arrow or the track repeats after a pause.
constexpr int kFirstRepeatMs = 300;
constexpr int kRepeatMs = 50;
// Lower bound for the thumb length, so very long content still leaves something to grab.
// thumbRect() lets a shorter track win over it.
constexpr float kMinThumb = 8;
constexpr int kHoverSteps = 5;
constexpr int kHoverStepMs = 30;

}  // namespace

bool ScrollBar::createScrollBar(SkinWindow* owner, Control* parent, float x, float y, float w, float h, bool vertical)
{
    // The axis is stored before create(), so an event or paint arriving during creation would
    // already use the right one.
    m_vertical = vertical;
    if (!create(owner, RectF{x, y, w, h}, KIND_SCROLL_BAR, true, false, CursorKind::Arrow))
        return false;
    if (parent)
        setParent(parent);
    return true;
}

int ScrollBar::maxPosition() const
{
    // With range 0..100 and page 30 this is 70; with page 150 the difference is -50 and the
    // minimum wins. The result is never below m_minimum, which std::clamp needs in the callers.
    return std::max(m_minimum, m_maximum - m_page);
}

void ScrollBar::setRange(int minimum, int maximum)
{
    // A reversed range collapses to an empty one at `minimum`, which keeps m_minimum <= m_maximum
    // for the geometry code.
    if (maximum < minimum)
        maximum = minimum;
    if (minimum == m_minimum && maximum == m_maximum)
        return;
    m_minimum = minimum;
    m_maximum = maximum;
    // A smaller range can leave the old position past the end: at position 70 with page 30,
    // lowering the maximum from 100 to 80 pulls it back to 50.
    m_position = std::clamp(m_position, m_minimum, maxPosition());
    repaint();
}

void ScrollBar::setPage(int page)
{
    page = std::max(0, page);
    if (page == m_page)
        return;
    m_page = page;
    // A larger page lowers maxPosition(), so the position may have to move back with it.
    m_position = std::clamp(m_position, m_minimum, maxPosition());
    repaint();
}

void ScrollBar::setPosition(int position)
{
    position = std::clamp(position, m_minimum, maxPosition());
    if (position == m_position)
        return;
    m_position = position;
    repaint();
}

void ScrollBar::setStep(int step)
{
    // A step of 0 would make the arrows do nothing and a negative one would reverse them.
    m_step = std::max(1, step);
}

void ScrollBar::changeTo(int position)
{
    position = std::clamp(position, m_minimum, maxPosition());
    // No report is made when clamping leaves the position unchanged, for instance at either end of
    // the range.
    if (position == m_position)
        return;
    m_position = position;
    repaint();
    // The new position is stored before the call, so a change routine that reads position() sees
    // it, and one that calls setPosition() with the same value returns at once.
    if (m_onChange)
        m_onChange(m_position);
}

void ScrollBar::scrollBy(int delta)
{
    changeTo(m_position + delta);
}

RectF ScrollBar::firstArrowRect() const
{
    const float thickness = m_vertical ? width() : height();
    const float length = m_vertical ? height() : width();
    // Arrow buttons are as long as the bar is thick, but at most half its length, so they never
    // overlap. A 10 x 100 vertical bar gets 10 each; a 10 x 12 one gets 6 each and no track.
    const float a = std::min(thickness, length / 2);
    return m_vertical ? RectF{0, 0, width(), a} : RectF{0, 0, a, height()};
}

RectF ScrollBar::secondArrowRect() const
{
    const RectF first = firstArrowRect();
    return m_vertical ? RectF{0, height() - first.h, width(), first.h} : RectF{width() - first.w, 0, first.w, height()};
}

RectF ScrollBar::trackRect() const
{
    const RectF first = firstArrowRect();
    if (m_vertical)
        return {0, first.h, width(), std::max(0.0f, height() - 2 * first.h)};
    return {first.w, 0, std::max(0.0f, width() - 2 * first.w), height()};
}

RectF ScrollBar::thumbRect() const
{
    if (!scrollable())
        return {};
    const RectF track = trackRect();
    const float trackLength = m_vertical ? track.h : track.w;
    if (trackLength <= 0)
        return {};
    const float span = static_cast<float>(m_maximum - m_minimum);
    // The thumb takes the page's share of the track: on a track of 80 with range 0..100, page 25
    // gives 20, while page 5 gives 4 and is raised to 8. The span is above zero here because
    // scrollable() has passed.
    const float thumbLength = std::min(trackLength, std::max(kMinThumb, trackLength * m_page / span));
    const float free = trackLength - thumbLength;
    const int range = maxPosition() - m_minimum;
    // The free track is shared out over the positions: 60 free, 75 positions and position 25 put
    // the thumb 20 past the track's start.
    const float start = range > 0 ? free * static_cast<float>(m_position - m_minimum) / range : 0;
    if (m_vertical)
        return {1, track.y + start, width() - 2, thumbLength};
    return {track.x + start, 1, thumbLength, height() - 2};
}

// Inverse of the start computed in thumbRect(). With the track at 10, 60 free and 75 positions, a
// thumb start of 40 is half way, 37.5, and rounds to 38. Starts beyond either end clamp to the
// first or last position.
int ScrollBar::positionForThumbStart(float thumbStart) const
{
    const RectF track = trackRect();
    const RectF thumb = thumbRect();
    const float free = m_vertical ? track.h - thumb.h : track.w - thumb.w;
    if (free <= 0)
        return m_minimum;
    const float offset = thumbStart - (m_vertical ? track.y : track.x);
    const int range = maxPosition() - m_minimum;
    return m_minimum + static_cast<int>(std::lround(std::clamp(offset / free, 0.0f, 1.0f) * range));
}

ScrollBar::Part ScrollBar::partAt(float localX, float localY) const
{
    if (firstArrowRect().contains(localX, localY))
        return PART_FIRST_ARROW;
    if (secondArrowRect().contains(localX, localY))
        return PART_SECOND_ARROW;
    if (!trackRect().contains(localX, localY))
        return PART_NONE;
    const RectF thumb = thumbRect();
    // Without a thumb the whole track counts as one part; pressAt() ignores the press anyway
    // because nothing can scroll.
    if (thumb.empty())
        return PART_TRACK_BEFORE;
    const float a = along(localX, localY);
    const float start = m_vertical ? thumb.y : thumb.x;
    const float end = start + (m_vertical ? thumb.h : thumb.w);
    if (a < start)
        return PART_TRACK_BEFORE;
    if (a >= end)
        return PART_TRACK_AFTER;
    return PART_THUMB;
}

void ScrollBar::pressAt(Part part, float localX, float localY)
{
    // The part is recorded even when nothing can scroll, so the arrow still shows as pressed until
    // release().
    m_pressedPart = part;
    m_repeating = false;
    if (!scrollable() || part == PART_NONE) {
        repaint();
        return;
    }
    switch (part) {
    case PART_FIRST_ARROW:
        scrollBy(-m_step);
        break;
    case PART_SECOND_ARROW:
        scrollBy(m_step);
        break;
    case PART_TRACK_BEFORE:
    case PART_TRACK_AFTER:
        // The target must be set before the step, since stepTowardTarget() compares it with the
        // thumb.
        m_targetAlong = along(localX, localY);
        stepTowardTarget();
        break;
    case PART_THUMB: {
        const RectF thumb = thumbRect();
        // Remembers where inside the thumb it was gripped, so the first move does not make it jump
        // to the pointer. A drag follows mouse moves and returns before the repeat timer is
        // started.
        m_dragOffset = along(localX, localY) - (m_vertical ? thumb.y : thumb.x);
        repaint();
        return;
    }
    default:
        break;
    }
    repaint();
    startTimer(kFirstRepeatMs);
}

// Moves one step toward the press point, choosing the direction from the thumb's present place.
// Once the thumb covers the point nothing moves, which the timer branch in onEvent() takes as the
// signal to stop.
void ScrollBar::stepTowardTarget()
{
    const RectF thumb = thumbRect();
    if (thumb.empty())
        return;
    const float start = m_vertical ? thumb.y : thumb.x;
    const float end = start + (m_vertical ? thumb.h : thumb.w);
    if (m_targetAlong < start)
        scrollBy(-m_step);
    else if (m_targetAlong >= end)
        scrollBy(m_step);
}

void ScrollBar::release()
{
    stopTimer();
    m_pressedPart = PART_NONE;
    m_repeating = false;
    repaint();
}

int ScrollBar::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_TAKES_PRESSES:
        return 1;
    case EV_LEFT_DOWN: {
        const float lx = static_cast<float>(pointX(lparam)) - x();
        const float ly = static_cast<float>(pointY(lparam)) - y();
        pressAt(partAt(lx, ly), lx, ly);
        return 0;
    }
    case WM_MOUSEMOVE_: {
        const float lx = static_cast<float>(pointX(lparam)) - x();
        const float ly = static_cast<float>(pointY(lparam)) - y();
        if (m_pressedPart == PART_THUMB) {
            changeTo(positionForThumbStart(along(lx, ly) - m_dragOffset));
            return 0;
        }
        // A held track press only updates its target here; the scrolling is left to the timer
        // ticks.
        if (m_pressedPart == PART_TRACK_BEFORE || m_pressedPart == PART_TRACK_AFTER) {
            m_targetAlong = along(lx, ly);
            return 0;
        }
        // While a part is pressed the hover part stays frozen, so dragging across an arrow does
        // not light it up.
        const Part part = m_pressedPart == PART_NONE ? partAt(lx, ly) : m_hoverPart;
        if (part != m_hoverPart) {
            m_hoverPart = part;
            repaint();
        }
        return 0;
    }
    case WM_LBUTTONUP_:
        release();
        return 0;
    case EV_TIMER: {
        if (m_pressedPart == PART_NONE) {
            stopTimer();
            return 0;
        }
        // The first tick ends the long initial pause and switches to the short repeat interval.
        if (!m_repeating) {
            m_repeating = true;
            startTimer(kRepeatMs);
        }
        const int before = m_position;
        if (m_pressedPart == PART_FIRST_ARROW)
            scrollBy(-m_step);
        else if (m_pressedPart == PART_SECOND_ARROW)
            scrollBy(m_step);
        else if (m_pressedPart == PART_TRACK_BEFORE || m_pressedPart == PART_TRACK_AFTER)
            stepTowardTarget();
        if (m_position == before)
            stopTimer();  // at the range limit, or the thumb reached the press point
        return 0;
    }
    case WM_MOUSEWHEEL_: {
        // The wheel distance is the signed high word of wparam, so it goes through int16_t: 0xFF88
        // becomes -120, not 65416.
        const int delta = static_cast<std::int16_t>((static_cast<std::uintptr_t>(wparam) >> 16) & 0xFFFF);
        // A positive distance moves toward the minimum, three steps per kWheelDelta. Multiplying
        // before dividing keeps part of a notch: half a notch with step 2 moves by 3.
        scrollBy(-delta * 3 * m_step / kWheelDelta);
        return 0;
    }
    case EV_MOUSE_ENTER:
    case EV_MOUSE_LEAVE: {
        m_pointerInside = code == EV_MOUSE_ENTER;
        if (!m_pointerInside)
            m_hoverPart = PART_NONE;
        setTransitionInterval(kHoverStepMs);
        setTransition(kHoverSteps, 0);
        repaint();
        return 0;
    }
    // Once focus is gone the button release may never arrive, so the press ends here and its timer
    // stops.
    case EV_LOST_FOCUS:
        if (m_pressedPart != PART_NONE)
            release();
        return 0;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

void ScrollBar::paint()
{
    Bitmap& target = backBuffer();
    if (target.empty())
        return;
    Painter p(target);
    p.clear(0);

    const RectF track = trackRect();
    if (!track.empty()) {
        const Path path = Path::rounded(track, 6);
        p.fillPath(path, argb(0x000000, 40));
        p.strokePath(path, argb(0x000000, 30));
    }
    const RectF thumb = thumbRect();
    if (!thumb.empty()) {
        const Path path = Path::rounded(thumb, 6);
        p.fillPath(path, argb(0x000000, 110));
        p.strokePath(path, argb(0x000000, 80));
    }

    // The arrows: a small triangle in the middle of each button, pointing
    // away from the track.
    auto arrow = [&](const RectF& button, bool first, Part part) {
        if (button.empty())
            return;
        const int alpha = (m_hoverPart == part || m_pressedPart == part) ? 160 : 100;
        // Points of the up/left triangle in a 9 x 7 box.
        const PointF points[3] = {{4.5f, 2}, {1, 5}, {8, 5}};
        // Centres the 9 pixel side of the triangle across the bar, on whole pixels: a button 10
        // wide gives floor(0.5) = 0.
        const float ox = button.x + std::floor(((m_vertical ? button.w : button.h) - 9) / 2);
        const float oy =
            m_vertical ? button.y + std::floor((button.h - 7) / 2) : button.y + std::floor((button.h - 9) / 2);
        std::vector<PointF> poly;
        // The second arrow is the first one mirrored along the axis: 7 - y turns the tip at 2 into
        // 5 and the base at 5 into 2. A horizontal bar uses the same points with the two axes
        // exchanged.
        for (const PointF& pt : points) {
            // Along-axis coordinate: y for a vertical bar, x for a horizontal one.
            float acrossValue = pt.x, alongValue = first ? pt.y : 7 - pt.y;
            if (m_vertical)
                poly.push_back({ox + acrossValue, oy + alongValue});
            else
                poly.push_back({button.x + std::floor((button.w - 7) / 2) + alongValue, oy + acrossValue});
        }
        p.fillPath(Path::polygon(poly), argb(0x000000, alpha));
    };
    arrow(firstArrowRect(), true, PART_FIRST_ARROW);
    arrow(secondArrowRect(), false, PART_SECOND_ARROW);
}

}  // namespace ui
