#pragma once
// Painting on a Bitmap: fills, lines, paths, gradients, pictures and text.
// This class is the only place that speaks cairo and pango; controls paint
// through it.

#include "ui/Bitmap.h"
#include "ui/Geometry.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

// A font by family name, size in pixels and style (1 bold, 2 italic,
// 4 underline, 8 strike-out). Families the system lacks, and the Windows
// names of the Chinese faces, fall back to the default CJK face.
struct Font {
    std::string family;  // UTF-8; empty = the default family
    float pixelSize = 12;
    int style = 0;
};

// The face the toolkit uses for Chinese text and as the fallback family.
std::string defaultFontFamily();
// True when the font system can make a face of that family (after mapping).
bool fontFamilyAvailable(const std::string& family);

enum class Align { Near = 0, Center = 1, Far = 2 };

struct TextFormat {
    Align align = Align::Near;      // horizontal
    Align lineAlign = Align::Near;  // vertical
    bool wrap = false;              // word wrap inside the rectangle's width
    bool hotkeyPrefix = false;      // "&X" draws X underlined, "&&" draws "&"
    bool ellipsis = false;          // trim with "…" at the end when too wide
};

struct SizeF {
    float w = 0, h = 0;
};

// A figure for filling, framing and clipping.
class Path {
public:
    // The toolkit's rounded path over (x, y, w, h) with corner box r: four
    // quarter arcs of size r x r at the corners, closed.
    static Path rounded(const RectF& r, float box);
    static Path rect(const RectF& r);
    static Path polygon(const std::vector<PointF>& points);
    static Path ellipse(const RectF& r);

    struct Op {
        int kind;  // 0 move, 1 line, 2 arc (x, y = centre; a = radius x, b = radius y; from, sweep degrees), 3 close
        float x, y, a, b, from, sweep;
    };
    const std::vector<Op>& ops() const { return m_ops; }

private:
    std::vector<Op> m_ops;
};

class Painter {
public:
    explicit Painter(Bitmap& target);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void save();
    void restore();
    void clipRect(const RectF& r);
    void clipPath(const Path& path);
    void resetClip();
    void translate(float dx, float dy);

    void clear(Argb colour = 0);  // replaces every pixel (inside the clip)
    void fillRect(const RectF& r, Argb colour);
    // 1-pixel frame on the outermost pixels of r.
    void frameRect(const RectF& r, Argb colour, bool dashed = false);
    void fillPath(const Path& path, Argb colour);
    void strokePath(const Path& path, Argb colour, float width = 1, bool dashed = false);
    void drawLine(float x1, float y1, float x2, float y2, Argb colour, float width = 1);
    // Linear gradient over `area`: mode 0 horizontal, 1 vertical, 2 forward
    // diagonal, 3 backward diagonal; the pattern repeats mirrored outside.
    void fillGradient(const Path& path, const RectF& area, Argb from, Argb to, int mode);

    // Draws `source`'s area `from` into `to` (scaled when sizes differ) at
    // opacity alpha / 255. `smooth` picks good scaling over fast.
    void drawBitmap(const Bitmap& source, const RectF& from, const RectF& to, int alpha = 255, bool smooth = true);
    void drawBitmap(const Bitmap& source, float x, float y, int alpha = 255);

    // Text (UTF-8).
    SizeF measureText(const std::string& text, const Font& font, const TextFormat& format = {}, float maxWidth = -1);
    void drawText(const std::string& text, const Font& font, const RectF& r, Argb colour,
                  const TextFormat& format = {});

    cairo_t* context() const { return m_cr; }

private:
    cairo_t* m_cr = nullptr;
};

// Measuring without a target bitmap.
SizeF measureText(const std::string& text, const Font& font, const TextFormat& format = {}, float maxWidth = -1);
// Height of one line of the font (what labels centre on and edit boxes step by).
float lineHeight(const Font& font);
// x offset of every character boundary of a one-line text: element i is where
// the i-th code point starts; the last element is the text's width.
std::vector<float> characterEdges(const std::string& text, const Font& font);

}  // namespace ui
