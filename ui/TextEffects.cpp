/*
 * Free functions that text-drawing code shares, with no state kept between calls. Font and effect
 * colour are settled first, because drawing uses both exactly as passed and does not replace
 * kUnsetArgb itself. Drawing then goes straight to the caller's painter, with scratch bitmaps only
 * for glow and outline. The mnemonic scan is independent of the rest.
 */
#include "ui/TextEffects.h"

#include "ui/Bitmap.h"
#include "ui/Toolkit.h"

#include <cmath>

namespace ui {

Font resolveFont(const Font& requested)
{
    Font font = requested;
    // Mixing a stored font with a temporary makes the conditional yield a copy, which this
    // reference keeps alive until return.
    const Font& fallback = toolkitStarted() ? toolkit().defaultFont : Font{};
    if (font.family.empty() || !fontFamilyAvailable(font.family))
        font.family = fallback.family;
    if (font.pixelSize < 1)
        font.pixelSize = 12;
    return font;
}

Argb effectColourFor(Argb textColour, Argb effectColour)
{
    if (effectColour != kUnsetArgb)
        return effectColour;
    return luminance(textColour) < 192 ? argb(0xFFFFFF, 85) : argb(0x000000, 75);
}

void drawBorder(Painter& painter, const RectF& r, std::uint32_t borderStyle)
{
    if (r.w < 1 || r.h < 1)
        return;
    // Right and bottom are the last pixels inside the rectangle: x 10 with width 20 gives right
    // 29.
    const float left = r.x, top = r.y, right = r.x + r.w - 1, bottom = r.y + r.h - 1;
    switch (borderStyle) {
    case BORDER_NONE:
        return;
    case BORDER_SUNKEN:
    case BORDER_RAISED: {
        const Argb dark = borderStyle == BORDER_SUNKEN ? argb(0x000000, 160) : argb(0x000000, 168);
        const Argb light = argb(0xFFFFFF, 245);
        const Argb topLeft = borderStyle == BORDER_SUNKEN ? dark : light;
        const Argb bottomRight = borderStyle == BORDER_SUNKEN ? light : dark;
        // The strips share no pixel, so the translucent colours never blend twice at a corner. The
        // top-right and bottom-left corners take the top-left colour.
        painter.fillRect({left, top, r.w, 1}, topLeft);
        painter.fillRect({left, top + 1, 1, r.h - 1}, topLeft);
        painter.fillRect({left + 1, bottom, r.w - 1, 1}, bottomRight);
        painter.fillRect({right, top + 1, 1, r.h - 2}, bottomRight);
        return;
    }
    case BORDER_FLAT:
        painter.frameRect(r, argb(0x646464));
        return;
    case BORDER_DASHED:
        painter.frameRect(r, argb(0x000000, 120), true);
        return;
    default:
        painter.frameRect(r, borderStyle);
        return;
    }
}

void drawTextWithEffect(Painter& painter, const std::string& utf8, const Font& font, const RectF& r, Argb colour,
                        const TextFormat& format, int effect, Argb effectColour)
{
    if (utf8.empty() || r.w <= 0 || r.h <= 0)
        return;
    if (effect == EFFECT_GLOW || effect == EFFECT_OUTLINE) {
        // The 7 extra pixels leave room for the shifted copies, whose origins run from 3 to 5.
        const int w = static_cast<int>(std::ceil(r.w)) + 7;
        const int h = static_cast<int>(std::ceil(r.h)) + 7;
        Bitmap scratch(w, h);
        {
            Painter p(scratch);
            static constexpr float offsets[5][2] = {{5, 4}, {3, 4}, {4, 3}, {4, 5}, {4, 4}};
            for (const auto& o : offsets)
                p.drawText(utf8, font, RectF{o[0], o[1], r.w, r.h}, effectColour, format);
        }
        // Scratch position 4 lands on r.x and r.y, so the centre copy lies exactly under the final
        // text when the sizes are whole numbers.
        const RectF target{r.x - 4, r.y - 4, r.w + 7, r.h + 7};
        const RectF whole{0, 0, static_cast<float>(w), static_cast<float>(h)};
        if (effect == EFFECT_GLOW) {
            // Shrinking by 3 and enlarging back smears the strokes into a soft halo.
            const int sw = std::max(1, w / 3), sh = std::max(1, h / 3);
            Bitmap small(sw, sh);
            {
                Painter p(small);
                p.drawBitmap(scratch, whole, RectF{0, 0, static_cast<float>(sw), static_cast<float>(sh)}, 255, true);
            }
            painter.drawBitmap(small, RectF{0, 0, static_cast<float>(sw), static_cast<float>(sh)}, target, 255, true);
        } else {
            painter.drawBitmap(scratch, whole, target, 255, true);
        }
    }
    // Drawn last to stay sharp above the effect; any other effect value gets just this.
    painter.drawText(utf8, font, r, colour, format);
}

char32_t mnemonicOf(const std::string& utf8)
{
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        if (utf8[i] != '&')
            continue;
        const unsigned char c = static_cast<unsigned char>(utf8[i + 1]);
        if (c == '&') {
            // Together with the loop's own step this passes both ampersands, so "A&&B&Cd" yields
            // C, not B.
            ++i;
            continue;
        }
        if (c < 0x80)
            return (c >= 'a' && c <= 'z') ? static_cast<char32_t>(c - 'a' + 'A') : static_cast<char32_t>(c);
        // A multi-byte character: decode it.
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // A character cut off by the end of the string counts as no mnemonic.
        if (i + 1 + len > utf8.size())
            return 0;
        // The lead byte gives the top bits and each later byte six more: C3 A9 gives 3, then E9.
        char32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + 1 + k]) & 0x3F);
        return cp;
    }
    return 0;
}

}  // namespace ui
