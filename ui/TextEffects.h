#pragma once
// Drawing shared by the text controls (label, button, group box, menu items):
// the font rule, the rectangle border styles, and text with a glow or an
// outline behind it.

#include "ui/Geometry.h"
#include "ui/Painter.h"

#include <cstdint>
#include <string>

namespace ui {

// Text effects drawn behind a control's text.
enum TextEffect : int { EFFECT_NONE = 0, EFFECT_GLOW = 3, EFFECT_OUTLINE = 4 };

// Border styles. Any value outside 0-4 is itself the ARGB colour of a flat
// 1-pixel rectangle.
enum BorderStyle : std::uint32_t {
    BORDER_NONE = 0,
    BORDER_SUNKEN = 1,  // top and left dark, bottom and right light
    BORDER_RAISED = 2,  // top and left light, bottom and right dark
    BORDER_FLAT = 3,    // 0x646464
    BORDER_DASHED = 4,  // dashed, black alpha 120 (also the focus rectangle)
};

// The font a control uses: an empty family takes the default font's family,
// a size below 1 becomes 12 pixels; a family the font system cannot make
// falls back to the default family.
Font resolveFont(const Font& requested);

// The effect colour: the given one, or (kUnsetArgb) white alpha 85 behind
// dark text (luminance below 192), black alpha 75 behind light text.
Argb effectColourFor(Argb textColour, Argb effectColour);

// Draws a border style on the outermost pixels of `r`.
void drawBorder(Painter& painter, const RectF& r, std::uint32_t borderStyle);

// Draws the effect (glow or outline) of `text` in `effectColour`, then the
// text itself in `colour`. The effect is the text drawn five times around
// its place into a scratch picture 7 pixels larger than `r`; the glow is
// that picture shrunk by 3 and enlarged back over (x - 4, y - 4, w + 7, h + 7).
void drawTextWithEffect(Painter& painter, const std::string& utf8, const Font& font, const RectF& r, Argb colour,
                        const TextFormat& format, int effect, Argb effectColour);

// The first "&X" mnemonic character of a text ("&&" is a literal "&"),
// upper-cased when it is a letter; 0 when there is none.
char32_t mnemonicOf(const std::string& utf8);

}  // namespace ui
