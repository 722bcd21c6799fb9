#pragma once
// Rectangles, points and colours of the toolkit.
//
// Colours come in as colour values 0x00BBGGRR plus an optional alpha and are
// kept as ARGB (0xAARRGGBB, not premultiplied). An opaque colour is stored
// with alpha 254, never 255, so that ARGB 0xFFFFFFFF (-1) can mean "unset".

#include <cstdint>

namespace ui {

using Argb = std::uint32_t;

inline constexpr Argb kUnsetArgb = 0xFFFFFFFFu;
inline constexpr int kNoAlpha = -1;

// Colour value (0x00BBGGRR) and alpha (0-255, or kNoAlpha) to ARGB.
constexpr Argb argb(std::uint32_t colour, int alpha = kNoAlpha)
{
    const std::uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const std::uint32_t a = (alpha < 0 || alpha >= 255) ? 254u : static_cast<std::uint32_t>(alpha);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

constexpr int alphaOf(Argb c)
{
    return static_cast<int>(c >> 24);
}
constexpr int redOf(Argb c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}
constexpr int greenOf(Argb c)
{
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(Argb c)
{
    return static_cast<int>(c & 0xFF);
}
constexpr Argb withAlpha(Argb c, int alpha)
{
    return (static_cast<Argb>(alpha & 0xFF) << 24) | (c & 0xFFFFFF);
}
// Perceived brightness 0.299 R + 0.587 G + 0.114 B (0-255).
constexpr double luminance(Argb c)
{
    return 0.299 * redOf(c) + 0.587 * greenOf(c) + 0.114 * blueOf(c);
}

inline constexpr double kTolerance = 1e-7;

struct PointF {
    float x = 0, y = 0;
};

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;

    // Left and top edges inside, right and bottom outside (with tolerance).
    bool contains(double px, double py) const
    {
        return px >= x - kTolerance && py >= y - kTolerance && px < x + w - kTolerance && py < y + h - kTolerance;
    }
    bool sameAs(const RectF& o) const;
    bool empty() const { return w <= 0 || h <= 0; }
    bool intersects(const RectF& o) const;
    RectF intersected(const RectF& o) const;
    RectF united(const RectF& o) const;
    RectF inset(float dx, float dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
    RectF translated(float dx, float dy) const { return {x + dx, y + dy, w, h}; }
    float right() const { return x + w; }
    float bottom() const { return y + h; }
};

inline bool operator==(const RectF& a, const RectF& b)
{
    return a.sameAs(b);
}

// Integer rectangle of whole pixels covering a RectF.
struct RectI {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    static RectI covering(const RectF& r);
    RectI intersected(const RectI& o) const;
};

// Mouse positions travel in the low and high 16 bits of an event's lparam,
// signed, as the window messages carry them.
constexpr std::intptr_t packPoint(int x, int y)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                      static_cast<std::uint32_t>(x & 0xFFFF));
}
constexpr int pointX(std::intptr_t l)
{
    return static_cast<std::int16_t>(l & 0xFFFF);
}
constexpr int pointY(std::intptr_t l)
{
    return static_cast<std::int16_t>((l >> 16) & 0xFFFF);
}

}  // namespace ui
