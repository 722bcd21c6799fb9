/*
 * Paints the program's built-in pictures from vector shapes and returns them as PNG bytes.
 * captionStripBytes() goes through a table of button types and draws each glyph three times with
 * drawGlyph(): bare, on the hover colour and on the pressed colour. CaptionButton cuts the slices
 * out again with its own copy of the offsets and widths, so both places have to change together.
 * classIconBytes() stands apart and draws a single icon.
 */
#include "ui/CaptionStrip.h"

#include "ui/Bitmap.h"
#include "ui/Painter.h"

#include <cmath>

namespace ui {
namespace {

constexpr Argb kGlyph = 0xFEFFFFFF;

void drawGlyph(Painter& p, int type, float x, float w)
{
    // The band of slices starts at row 2 and is 19 high, so cy is 11.5. For the first close slice,
    // x 0 and width 39 give cx 19.5.
    const float cx = x + w / 2, cy = 2 + 19 / 2.0f;
    switch (type) {
    case 4:  // close: a cross
        p.drawLine(cx - 4, cy - 4, cx + 4, cy + 4, kGlyph, 1.5f);
        p.drawLine(cx - 4, cy + 4, cx + 4, cy - 4, kGlyph, 1.5f);
        break;
    case 8:  // maximise: a square
        p.strokePath(Path::rect({cx - 4, cy - 4, 8, 8}), kGlyph);
        p.drawLine(cx - 4, cy - 3, cx + 4, cy - 3, kGlyph);
        break;
    case 9:  // restore: two squares
        p.strokePath(Path::rect({cx - 2, cy - 5, 7, 7}), kGlyph);
        p.fillRect({cx - 5, cy - 2, 8, 8}, 0);
        p.strokePath(Path::rect({cx - 5, cy - 2, 7, 7}), kGlyph);
        break;
    case 16:  // minimise: a bar
        p.fillRect({cx - 4, cy + 2, 9, 2}, kGlyph);
        break;
    case 32:  // menu: three lines
        for (int i = -1; i <= 1; ++i)
            p.fillRect({cx - 5, cy + i * 4 - 0.5f, 10, 1.5f}, kGlyph);
        break;
    case 64:  // skin: a shirt
        p.fillPath(Path::polygon({{cx - 6, cy - 3},
                                  {cx - 2, cy - 6},
                                  {cx + 2, cy - 6},
                                  {cx + 6, cy - 3},
                                  {cx + 4, cy},
                                  {cx + 3, cy - 1},
                                  {cx + 3, cy + 6},
                                  {cx - 3, cy + 6},
                                  {cx - 3, cy - 1},
                                  {cx - 4, cy}}),
                   kGlyph);
        break;
    case 128:  // feedback: a speech bubble
        p.fillPath(Path::rounded({cx - 6, cy - 5, 12, 9}, 4), kGlyph);
        p.fillPath(Path::polygon({{cx - 3, cy + 3}, {cx - 4, cy + 7}, {cx + 1, cy + 3}}), kGlyph);
        break;
    case 256: {  // settings: a gear
        std::vector<PointF> teeth;
        // Sixteen points 22.5 degrees apart alternate between radius 6.5 and 4.5, which makes
        // eight teeth. Point 0 is at cx + 6.5, cy and point 1 at about cx + 4.16, cy + 1.72.
        for (int i = 0; i < 16; ++i) {
            const double angle = i * 3.14159265358979 / 8;
            const float r = (i % 2 == 0) ? 6.5f : 4.5f;
            teeth.push_back(
                {cx + static_cast<float>(r * std::cos(angle)), cy + static_cast<float>(r * std::sin(angle))});
        }
        p.fillPath(Path::polygon(teeth), kGlyph);
        p.save();
        // The clip limits clear() to the hub, a circle 4 pixels across, and leaves the teeth
        // alone. restore() lifts it again so that the next glyph is drawn whole.
        p.clipPath(Path::ellipse({cx - 2, cy - 2, 4, 4}));
        p.clear(0);
        p.restore();
        break;
    }
    default:
        break;
    }
}

}  // namespace

std::string captionStripBytes()
{
    Bitmap strip(729, 20);
    Painter p(strip);
    struct Slice {
        int type;
        int normal;
        int width;
        Argb hover;
        Argb pressed;
    };
    const Argb blue = 0xFE3C8CDC, darkBlue = 0xFE2A6AAE;
    // The groups follow each other without overlap: three close slices of 40 end at 120, and each
    // later group takes 3 * 29 = 87, up to 642 + 87 = 729, the strip's width. Type 9 exists only
    // in this table; CaptionButton reaches it as type 8 when maximised.
    const Slice slices[] = {
        {4, 0, 39, 0xFEE81123, 0xFEA50E19}, {8, 120, 28, blue, darkBlue},   {9, 207, 28, blue, darkBlue},
        {16, 294, 28, blue, darkBlue},      {32, 381, 28, blue, darkBlue},  {64, 468, 28, blue, darkBlue},
        {128, 555, 28, blue, darkBlue},     {256, 642, 28, blue, darkBlue},
    };
    for (const Slice& s : slices) {
        // One more than the slice width (39 or 28), which leaves an empty column between
        // neighbours.
        const int step = s.type == 4 ? 40 : 29;
        for (int state = 0; state < 3; ++state) {
            const float x = static_cast<float>(s.normal + state * step);
            // The normal state gets no background, so only its glyph covers what lies behind the
            // button.
            if (state > 0)
                p.fillPath(Path::rounded({x, 2, static_cast<float>(s.width), 19}, 4), state == 1 ? s.hover : s.pressed);
            drawGlyph(p, s.type, x, static_cast<float>(s.width));
        }
    }
    const std::string png = strip.encodePng();
    // Whoever loads the strip has to put the eight signature bytes back first. The size test also
    // covers an empty encoding result, on which substr(8) would throw.
    return png.size() > 8 ? png.substr(8) : std::string();
}

std::string classIconBytes()
{
    // A magnifier over a page: the program collects search results.
    Bitmap icon(16, 16);
    Painter p(icon);
    p.fillPath(Path::rounded({1, 1, 11, 13}, 3), 0xFEF4F6FA);
    p.strokePath(Path::rounded({1, 1, 11, 13}, 3), 0xFE3C6EA8);
    // The ring is centred on 9, 8 with radius 3, so the handle drawn next starts on its lower
    // right edge at 11, 10.
    p.strokePath(Path::ellipse({6, 5, 6, 6}), 0xFE1E5AA0, 1.6f);
    p.drawLine(11, 10, 14, 13, 0xFE1E5AA0, 2);
    return icon.encodePng();
}

}  // namespace ui
