#pragma once
// A scroll bar: two arrow buttons at the ends, a track between them and a
// thumb whose length shows the visible part of the content. Edit boxes and
// list views use it as a child control and follow its position through the
// change routine.
//
// Values: the content spans [minimum, maximum] and `page` of it is visible,
// so the position runs from minimum to maxPosition() = maximum - page (never
// below minimum). With maximum - minimum <= page there is nothing to scroll:
// no thumb is drawn and presses do nothing.
//
// The owner calls the setters on the window thread (from its own event
// routine); they clamp the position and repaint the bar but do not call the
// change routine. Mouse, wheel and scrollBy() changes call it.

#include "ui/Control.h"

#include <functional>

namespace ui {

class ScrollBar : public Control {
public:
    // Width of a vertical bar (height of a horizontal one) that owners use.
    static constexpr float kThickness = 10;

    enum Part : int {
        PART_NONE = 0,
        PART_FIRST_ARROW,
        PART_SECOND_ARROW,
        PART_TRACK_BEFORE,
        PART_TRACK_AFTER,
        PART_THUMB
    };

    ScrollBar() = default;

    // Creates the bar at (x, y, w, h) in window coordinates and makes it a
    // child of `parent` (nullptr: a top-level control of `owner`).
    bool createScrollBar(SkinWindow* owner, Control* parent, float x, float y, float w, float h, bool vertical);

    bool vertical() const { return m_vertical; }

    void setRange(int minimum, int maximum);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setPage(int page);
    int page() const { return m_page; }
    void setPosition(int position);
    int position() const { return m_position; }
    int maxPosition() const;
    // Distance of one arrow step (and of each timer step toward a track press).
    void setStep(int step);
    int step() const { return m_step; }
    // Called with the new position whenever the user (or scrollBy) moves it.
    void setOnChange(std::function<void(int position)> onChange) { m_onChange = std::move(onChange); }

    // True when the content is larger than the page.
    bool scrollable() const { return m_maximum - m_minimum > m_page; }
    // Moves the position by `delta` (clamped) and reports a change.
    void scrollBy(int delta);

    // Geometry in the bar's own coordinates (0, 0 at its top-left).
    RectF firstArrowRect() const;
    RectF secondArrowRect() const;
    RectF trackRect() const;
    RectF thumbRect() const;  // empty when there is nothing to scroll
    Part partAt(float localX, float localY) const;
    Part hoverPart() const { return m_hoverPart; }
    Part pressedPart() const { return m_pressedPart; }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    void changeTo(int position);
    int positionForThumbStart(float along) const;  // thumb start (track coordinates) -> position
    float along(float localX, float localY) const { return m_vertical ? localY : localX; }
    void pressAt(Part part, float localX, float localY);
    void stepTowardTarget();
    void release();

    bool m_vertical = true;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_page = 0;
    int m_position = 0;
    int m_step = 1;
    std::function<void(int)> m_onChange;

    Part m_hoverPart = PART_NONE;
    Part m_pressedPart = PART_NONE;
    bool m_pointerInside = false;
    float m_dragOffset = 0;    // pointer offset inside the thumb while dragging it
    float m_targetAlong = 0;   // track press point (bar coordinates along the axis)
    bool m_repeating = false;  // the first delay of a held press has passed
};

}  // namespace ui
