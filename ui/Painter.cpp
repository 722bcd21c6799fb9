/*
 * Draws on a Bitmap through one cairo context per Painter, and lays out and measures text with
 * Pango. Shapes are held as a Path, a list of operations that addPath replays into cairo when a
 * fill, stroke, gradient or clip needs it. Text drawing and measuring both go through makeLayout,
 * so a measured size and the drawn result come from the same rules. The font list, the Pango
 * context and the lock are shared by the whole process, and public text functions take the lock
 * before they touch the helpers. A Painter on an empty bitmap has no context, and its drawing
 * calls then do nothing.
 */
#include "ui/Painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>
#include <set>

namespace ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Pango's font map and layouts are not thread-safe; labels measure their
// text on the calling thread, so every text operation takes this lock.
std::recursive_mutex& textMutex()
{
    // Built on first use, so text can be measured even while other static objects are still being
    // constructed. It guards text work only; fills, lines and pictures do not take it.
    static std::recursive_mutex m;
    return m;
}

// Cairo wants each channel as 0 to 1 and not premultiplied, so the colour's parts are just
// divided: 128 becomes about 0.502.
void setColour(cairo_t* cr, Argb c)
{
    cairo_set_source_rgba(cr, redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0, alphaOf(c) / 255.0);
}

// The caller must hold textMutex, because the first call asks Pango's font map. The names are read
// once per process, so a font installed later is not noticed.
const std::set<std::string>& installedFamilies()
{
    static const std::set<std::string> families = [] {
        std::set<std::string> out;
        PangoFontFamily** list = nullptr;
        int count = 0;
        pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
        for (int i = 0; i < count; ++i)
            out.insert(pango_font_family_get_name(list[i]));
        // Only the array belongs to us. The families in it belong to the font map and must not be
        // released.
        g_free(list);
        return out;
    }();
    return families;
}

std::string resolveFamily(const std::string& family)
{
    static const std::set<std::string> chineseFaces = {"微软雅黑",        "宋体",   "新宋体", "黑体",
                                                       "Microsoft YaHei", "SimSun", "Tahoma"};
    // The listed faces go to the default even when the system has them, so their text looks the
    // same everywhere. Other names are kept only if installed, and the match is exact, including
    // case.
    if (family.empty() || chineseFaces.count(family) || !installedFamilies().count(family))
        return defaultFontFamily();
    return family;
}

// The caller frees the result. Only style bits 1 and 2 are handled here; underline and strike-out
// are text attributes in Pango, so makeLayout adds them.
PangoFontDescription* describe(const Font& font)
{
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, resolveFamily(font.family).c_str());
    // An absolute size is in pixels, not points, so the screen's resolution does not change it. A
    // size of zero or less becomes 12.
    pango_font_description_set_absolute_size(d, (font.pixelSize > 0 ? font.pixelSize : 12) * PANGO_SCALE);
    pango_font_description_set_weight(d, (font.style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (font.style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

PangoContext* sharedContext()
{
    static PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // Many Chinese and Japanese characters share code points; the language tells Pango to
        // prefer the simplified Chinese shapes.
        pango_context_set_language(c, pango_language_from_string("zh-cn"));
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        // Without metric hinting, advances are not rounded to whole pixels, so widths can be
        // fractional and callers must not assume integers.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return ctx;
}

// A layout of the text in the shared context, with the hotkey prefix turned
// into an underline and the width set for wrapping or trimming.
PangoLayout* makeLayout(const std::string& text, const Font& font, const TextFormat& format, float maxWidth)
{
    // The caller must hold textMutex and release the layout with g_object_unref.
    PangoLayout* layout = pango_layout_new(sharedContext());
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);

    PangoAttrList* attrs = pango_attr_list_new();
    std::string shown;
    if (format.hotkeyPrefix) {
        shown.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A lone '&' at the very end has nothing to mark and is kept as an ordinary character.
            // For "&&" the index already stands on the second '&', which is pushed once below.
            if (text[i] == '&' && i + 1 < text.size()) {
                ++i;
                if (text[i] != '&') {
                    std::size_t len = 1;
                    const unsigned char c = static_cast<unsigned char>(text[i]);
                    // The lead byte gives the length of the UTF-8 character, so that a multi-byte
                    // character is underlined and copied whole.
                    if (c >= 0xF0)
                        len = 4;
                    else if (c >= 0xE0)
                        len = 3;
                    else if (c >= 0xC0)
                        len = 2;
                    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                    // Attribute ranges are byte offsets into the shown text, not the source. In
                    // "是(&Y)" the first character takes 3 bytes and the bracket 1, so Y is
                    // underlined from 4 to 5.
                    u->start_index = static_cast<guint>(shown.size());
                    u->end_index = static_cast<guint>(shown.size() + len);
                    pango_attr_list_insert(attrs, u);
                    shown.append(text, i, len);
                    i += len - 1;
                    continue;
                }
            }
            shown.push_back(text[i]);
        }
    } else {
        shown = text;
    }
    if (font.style & 4) {
        // A new attribute covers the whole text unless its range is set. The list takes ownership
        // of it, so it is not freed here.
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        pango_attr_list_insert(attrs, u);
    }
    if (font.style & 8)
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list; this drops only ours.
    pango_attr_list_unref(attrs);
    pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));

    // A width that is not positive leaves the text unlimited, so neither wrapping nor trimming
    // happens. If both are asked for, wrapping wins.
    if (maxWidth > 0 && (format.wrap || format.ellipsis)) {
        pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
        if (format.wrap)
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        else
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    // Only wrapped text is aligned by Pango, line by line within the width. Unwrapped text is
    // placed as one block by drawText.
    if (format.wrap)
        pango_layout_set_alignment(layout, format.align == Align::Center ? PANGO_ALIGN_CENTER
                                           : format.align == Align::Far  ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT);
    return layout;
}

SizeF layoutSize(PangoLayout* layout)
{
    PangoRectangle logical;
    // The logical rectangle is used rather than the ink, so the height does not depend on which
    // letters occur. Pango units are turned back into pixels.
    pango_layout_get_extents(layout, nullptr, &logical);
    return {static_cast<float>(logical.width) / PANGO_SCALE, static_cast<float>(logical.height) / PANGO_SCALE};
}

void addPath(cairo_t* cr, const Path& path)
{
    cairo_new_path(cr);
    for (const auto& op : path.ops()) {
        switch (op.kind) {
        case 0:
            cairo_move_to(cr, op.x, op.y);
            break;
        case 1:
            cairo_line_to(cr, op.x, op.y);
            break;
        case 2: {
            cairo_save(cr);
            // An arc is drawn as part of a unit circle stretched to the two radii. Cairo stores
            // points already transformed, so restoring the matrix afterwards keeps the shape,
            // while a later stroke keeps an even line width.
            cairo_translate(cr, op.x, op.y);
            // A zero scale would make the matrix non-invertible and put the whole cairo context
            // into an error state, hence the tiny minimum.
            cairo_scale(cr, op.a > 0 ? op.a : 1e-3, op.b > 0 ? op.b : 1e-3);
            const double from = op.from * kPi / 180, to = (op.from + op.sweep) * kPi / 180;
            if (op.sweep >= 0)
                cairo_arc(cr, 0, 0, 1, from, to);
            else
                cairo_arc_negative(cr, 0, 0, 1, from, to);
            cairo_restore(cr);
            break;
        }
        case 3:
            cairo_close_path(cr);
            break;
        }
    }
}

}  // namespace

std::string defaultFontFamily()
{
    return "Noto Sans CJK SC";
}

bool fontFamilyAvailable(const std::string& family)
{
    std::lock_guard lock(textMutex());
    // The name is mapped first, so an unknown family answers whether the default face is
    // installed.
    return installedFamilies().count(resolveFamily(family)) > 0;
}

// Each arc starts where the next straight side ends, and cairo joins them with lines by itself.
// The extra 1 puts the far sides on the last pixel: for width 100 and box 10 at x = 0, the right
// arcs are centred at 94 with radius 5 and reach 99, which strokePath moves to 99.5, the middle of
// pixel 99.
Path Path::rounded(const RectF& r, float box)
{
    Path p;
    if (box <= 0)
        return rect(r);
    const float rad = box / 2;
    auto arc = [&](float x, float y, float from) { p.m_ops.push_back({2, x + rad, y + rad, rad, rad, from, 90}); };
    arc(r.x, r.y, 180);
    arc(r.x + r.w - box - 1, r.y, 270);
    arc(r.x + r.w - box - 1, r.y + r.h - box - 1, 0);
    arc(r.x, r.y + r.h - box - 1, 90);
    p.m_ops.push_back({3, 0, 0, 0, 0, 0, 0});
    return p;
}

Path Path::rect(const RectF& r)
{
    Path p;
    p.m_ops = {{0, r.x, r.y, 0, 0, 0, 0},
               {1, r.x + r.w, r.y, 0, 0, 0, 0},
               {1, r.x + r.w, r.y + r.h, 0, 0, 0, 0},
               {1, r.x, r.y + r.h, 0, 0, 0, 0},
               {3, 0, 0, 0, 0, 0, 0}};
    return p;
}

// No points give a path without operations; filling it paints nothing.
Path Path::polygon(const std::vector<PointF>& points)
{
    Path p;
    for (std::size_t i = 0; i < points.size(); ++i)
        p.m_ops.push_back({i == 0 ? 0 : 1, points[i].x, points[i].y, 0, 0, 0, 0});
    if (!points.empty())
        p.m_ops.push_back({3, 0, 0, 0, 0, 0, 0});
    return p;
}

Path Path::ellipse(const RectF& r)
{
    Path p;
    p.m_ops.push_back({2, r.x + r.w / 2, r.y + r.h / 2, r.w / 2, r.h / 2, 0, 360});
    p.m_ops.push_back({3, 0, 0, 0, 0, 0, 0});
    return p;
}

Painter::Painter(Bitmap& target)
{
    if (!target.empty()) {
        m_cr = cairo_create(target.surface());
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_GOOD);
    }
}

Painter::~Painter()
{
    if (m_cr)
        cairo_destroy(m_cr);
}

void Painter::save()
{
    if (m_cr)
        cairo_save(m_cr);
}
void Painter::restore()
{
    if (m_cr)
        cairo_restore(m_cr);
}
void Painter::translate(float dx, float dy)
{
    if (m_cr)
        cairo_translate(m_cr, dx, dy);
}

// Clips intersect with the one in force, so they can only shrink until restore or resetClip.
// Negative sizes are raised to 0, since cairo would otherwise extend the rectangle to the other
// side.
void Painter::clipRect(const RectF& r)
{
    if (!m_cr)
        return;
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, r.x, r.y, std::max(0.f, r.w), std::max(0.f, r.h));
    cairo_clip(m_cr);
}

// An empty path hides everything drawn afterwards, as nothing lies inside it.
void Painter::clipPath(const Path& path)
{
    if (!m_cr)
        return;
    addPath(m_cr, path);
    cairo_clip(m_cr);
}

void Painter::resetClip()
{
    if (m_cr)
        cairo_reset_clip(m_cr);
}

void Painter::clear(Argb colour)
{
    if (!m_cr)
        return;
    cairo_save(m_cr);
    // With the normal operator a transparent colour would change nothing. SOURCE overwrites the
    // pixels, alpha included, so colour 0 really erases.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    setColour(m_cr, colour);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

void Painter::fillRect(const RectF& r, Argb colour)
{
    if (!m_cr || r.empty())
        return;
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, r.x, r.y, r.w, r.h);
    setColour(m_cr, colour);
    cairo_fill(m_cr);
}

void Painter::frameRect(const RectF& r, Argb colour, bool dashed)
{
    if (!m_cr || r.w < 1 || r.h < 1)
        return;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // A 1-pixel line is centred on its path, so the path is inset by half a pixel. For x = 10 and
    // w = 20 it runs from 10.5 to 29.5 and fills columns 10 and 29.
    cairo_rectangle(m_cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
    setColour(m_cr, colour);
    cairo_set_line_width(m_cr, 1);
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    if (dashed) {
        const double dash[] = {3, 1};
        cairo_set_dash(m_cr, dash, 2, 0);
    }
    cairo_stroke(m_cr);
    cairo_restore(m_cr);
}

void Painter::fillPath(const Path& path, Argb colour)
{
    if (!m_cr)
        return;
    addPath(m_cr, path);
    setColour(m_cr, colour);
    cairo_fill(m_cr);
}

void Painter::strokePath(const Path& path, Argb colour, float width, bool dashed)
{
    if (!m_cr)
        return;
    cairo_save(m_cr);
    // Lines of odd width sit on pixel centres, as the toolkit's 1-pixel frames expect.
    cairo_translate(m_cr, 0.5, 0.5);
    addPath(m_cr, path);
    setColour(m_cr, colour);
    cairo_set_line_width(m_cr, width);
    if (dashed) {
        const double dash[] = {3, 1};
        cairo_set_dash(m_cr, dash, 2, 0);
    }
    cairo_stroke(m_cr);
    cairo_restore(m_cr);
}

void Painter::drawLine(float x1, float y1, float x2, float y2, Argb colour, float width)
{
    if (!m_cr)
        return;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // The half pixel centres the line on its pixel row: at y = 5 and width 1 it covers exactly 5
    // to 6.
    cairo_move_to(m_cr, x1 + 0.5, y1 + 0.5);
    cairo_line_to(m_cr, x2 + 0.5, y2 + 0.5);
    setColour(m_cr, colour);
    cairo_set_line_width(m_cr, width);
    cairo_stroke(m_cr);
    cairo_restore(m_cr);
}

// The path decides what is painted; the area only fixes the axis along which the colours run.
// Unknown modes are horizontal.
void Painter::fillGradient(const Path& path, const RectF& area, Argb from, Argb to, int mode)
{
    if (!m_cr)
        return;
    double x0 = area.x, y0 = area.y, x1 = area.x + area.w, y1 = area.y;
    switch (mode) {
    case 1:
        x1 = area.x;
        y1 = area.y + area.h;
        break;
    case 2:
        y1 = area.y + area.h;
        break;
    case 3:
        // The backward diagonal starts at the top right corner and ends at the bottom left.
        x0 = area.x + area.w;
        x1 = area.x;
        y1 = area.y + area.h;
        break;
    default:
        break;
    }
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    cairo_pattern_add_color_stop_rgba(p, 0, redOf(from) / 255.0, greenOf(from) / 255.0, blueOf(from) / 255.0,
                                      alphaOf(from) / 255.0);
    cairo_pattern_add_color_stop_rgba(p, 1, redOf(to) / 255.0, greenOf(to) / 255.0, blueOf(to) / 255.0,
                                      alphaOf(to) / 255.0);
    // Mirroring: for an area from 0 to 100, a point at 150 has the same colour as one at 50.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT);
    addPath(m_cr, path);
    cairo_set_source(m_cr, p);
    cairo_fill(m_cr);
    cairo_pattern_destroy(p);
}

void Painter::drawBitmap(const Bitmap& source, const RectF& from, const RectF& to, int alpha, bool smooth)
{
    if (!m_cr || source.empty() || from.empty() || to.empty() || alpha <= 0)
        return;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // The clip is essential, because the paint below covers everything inside it and not just the
    // target rectangle.
    cairo_rectangle(m_cr, to.x, to.y, to.w, to.h);
    cairo_clip(m_cr);
    cairo_translate(m_cr, to.x, to.y);
    cairo_scale(m_cr, to.w / from.w, to.h / from.h);
    // Set after the scaling, because cairo fixes a source's position by the matrix in force at
    // that moment. The negative offset brings the corner of the source area to the target's
    // corner.
    cairo_set_source_surface(m_cr, source.surface(), -from.x, -from.y);
    // At equal size the pixels are copied without filtering and stay sharp.
    const bool sameSize = std::fabs(to.w - from.w) < 1e-3 && std::fabs(to.h - from.h) < 1e-3;
    cairo_pattern_set_filter(cairo_get_source(m_cr), sameSize ? CAIRO_FILTER_NEAREST
                                                     : smooth ? CAIRO_FILTER_GOOD
                                                              : CAIRO_FILTER_FAST);
    // Scaled edges repeat the source's edge pixels instead of fading into
    // the transparency around it.
    if (!sameSize)
        cairo_pattern_set_extend(cairo_get_source(m_cr), CAIRO_EXTEND_PAD);
    if (alpha >= 255)
        cairo_paint(m_cr);
    else
        cairo_paint_with_alpha(m_cr, alpha / 255.0);
    cairo_restore(m_cr);
}

void Painter::drawBitmap(const Bitmap& source, float x, float y, int alpha)
{
    drawBitmap(source, RectF{0, 0, static_cast<float>(source.width()), static_cast<float>(source.height())},
               RectF{x, y, static_cast<float>(source.width()), static_cast<float>(source.height())}, alpha);
}

SizeF Painter::measureText(const std::string& text, const Font& font, const TextFormat& format, float maxWidth)
{
    // The qualifier is needed; without it this method would call itself.
    return ui::measureText(text, font, format, maxWidth);
}

void Painter::drawText(const std::string& text, const Font& font, const RectF& r, Argb colour, const TextFormat& format)
{
    if (!m_cr || text.empty())
        return;
    std::lock_guard lock(textMutex());
    PangoLayout* layout = makeLayout(text, font, format, r.w);
    const SizeF size = layoutSize(layout);
    double x = r.x, y = r.y;
    // Wrapped text already has its alignment inside the layout's width. For other text the block
    // is shifted: 60 wide in a rectangle of 100, it starts 20 in when centred. Centred text that
    // is too wide starts left of the rectangle, and the clip cuts both ends.
    if (!format.wrap) {
        if (format.align == Align::Center)
            x = r.x + (r.w - size.w) / 2;
        else if (format.align == Align::Far)
            x = r.x + r.w - size.w;
    }
    if (format.lineAlign == Align::Center)
        y = r.y + (r.h - size.h) / 2;
    else if (format.lineAlign == Align::Far)
        y = r.y + r.h - size.h;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, r.x, r.y, r.w, r.h);
    cairo_clip(m_cr);
    setColour(m_cr, colour);
    cairo_move_to(m_cr, x, y);
    // The shared context takes over this target's matrix and font options, and the layout must
    // then be told to drop what it computed under the old ones.
    pango_cairo_update_context(m_cr, sharedContext());
    pango_layout_context_changed(layout);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
    g_object_unref(layout);
}

SizeF measureText(const std::string& text, const Font& font, const TextFormat& format, float maxWidth)
{
    // Pango gives an empty layout the height of one line; here empty text has no size at all.
    if (text.empty())
        return {0, 0};
    std::lock_guard lock(textMutex());
    PangoLayout* layout = makeLayout(text, font, format, maxWidth);
    const SizeF size = layoutSize(layout);
    g_object_unref(layout);
    return size;
}

float lineHeight(const Font& font)
{
    std::lock_guard lock(textMutex());
    // The sample mixes Chinese and Latin letters, so the height allows for both faces and does not
    // vary with the text in use.
    PangoLayout* layout = makeLayout("中Ag", font, {}, -1);
    const SizeF size = layoutSize(layout);
    g_object_unref(layout);
    return size.h;
}

std::vector<float> characterEdges(const std::string& text, const Font& font)
{
    std::vector<float> edges;
    std::lock_guard lock(textMutex());
    PangoLayout* layout = makeLayout(text, font, {}, -1);
    // Pango is asked by byte index, so the loop steps from lead byte to lead byte. "a中" asks at 0
    // and 1 and, with the final width, gives three edges; empty text gives the single edge 0.
    for (std::size_t i = 0; i < text.size();) {
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, static_cast<int>(i), &pos);
        edges.push_back(static_cast<float>(pos.x) / PANGO_SCALE);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    edges.push_back(layoutSize(layout).w);
    g_object_unref(layout);
    return edges;
}

}  // namespace ui
