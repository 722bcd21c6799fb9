/*
 * Float and whole-pixel rectangle arithmetic: comparison, overlap, union and rounding outwards.
 * Each operation returns a new value and leaves its operands alone. An overlap without area comes
 * back with zero width and height, and intersects relies on that by testing the result with
 * empty().
 */
#include "ui/Geometry.h"

#include <algorithm>
#include <cmath>

namespace ui {

bool RectF::sameAs(const RectF& o) const
{
    return std::fabs(x - o.x) <= kTolerance && std::fabs(y - o.y) <= kTolerance && std::fabs(w - o.w) <= kTolerance &&
           std::fabs(h - o.h) <= kTolerance;
}

bool RectF::intersects(const RectF& o) const
{
    return !intersected(o).empty();
}

RectF RectF::intersected(const RectF& o) const
{
    const float l = std::max(x, o.x), t = std::max(y, o.y);
    const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Rectangles that merely share an edge count as disjoint.
    if (r <= l || b <= t)
        return {l, t, 0, 0};
    return {l, t, r - l, b - t};
}

RectF RectF::united(const RectF& o) const
{
    // Empty operands are skipped, otherwise a zero-sized rectangle at the origin would stretch the
    // union to (0, 0).
    if (empty())
        return o;
    if (o.empty())
        return *this;
    const float l = std::min(x, o.x), t = std::min(y, o.y);
    return {l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
}

RectI RectI::covering(const RectF& r)
{
    // Rounding each edge outwards keeps partly covered pixels: x 1.5 with w 2 ends at 3.5, so l is
    // 1, rr is 4 and the width 3.
    const int l = static_cast<int>(std::floor(r.x)), t = static_cast<int>(std::floor(r.y));
    const int rr = static_cast<int>(std::ceil(r.x + r.w)), b = static_cast<int>(std::ceil(r.y + r.h));
    return {l, t, std::max(0, rr - l), std::max(0, b - t)};
}

RectI RectI::intersected(const RectI& o) const
{
    const int l = std::max(x, o.x), t = std::max(y, o.y);
    const int r = std::min(x + w, o.x + o.w), b = std::min(y + h, o.y + o.h);
    if (r <= l || b <= t)
        return {l, t, 0, 0};
    return {l, t, r - l, b - t};
}

}  // namespace ui
