#pragma once
// A 32-bit ARGB picture in memory, the surface every control paints into
// and the window composites from. Pixels are stored premultiplied (as cairo
// keeps them); pixel() and setPixel() speak plain ARGB.

#include "ui/Geometry.h"

#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height);  // transparent; sizes below 1 give an empty bitmap
    Bitmap(const Bitmap& other);    // shares the pixels; use copy() for a separate picture
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap();

    bool empty() const { return m_surface == nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    Argb pixel(int x, int y) const;  // 0 outside
    void setPixel(int x, int y, Argb colour);
    void clear(Argb colour = 0);
    Bitmap copy() const;
    // Copies `area` of `source` to the same place here, replacing what was there.
    void copyFrom(const Bitmap& source, const RectI& area);

    unsigned char* data();
    const unsigned char* data() const;
    int stride() const;
    // Call after writing pixels through data(), before painting on the bitmap again.
    void markDirty();
    cairo_surface_t* surface() const { return m_surface; }

    // PNG encoding, for the caption strip and for test output.
    std::string encodePng() const;

private:
    cairo_surface_t* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace ui
