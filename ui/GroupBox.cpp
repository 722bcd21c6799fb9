/*
 * Draws a captioned frame and keeps the caption in two encodings, GBK for callers and UTF-8 for
 * measuring and drawing. Both strings are replaced together, and a live control is then repainted.
 * Each paint rebuilds the whole back buffer from the stored options: fill, frame, a gap cut into
 * the top edge, and last the caption.
 */
#include "ui/GroupBox.h"

#include "ui/SkinWindow.h"

#include "support/Encoding.h"

#include <cmath>

namespace ui {
namespace {

constexpr float kCaptionX = 8;
constexpr float kCaptionPadding = 2;

}  // namespace

GroupBox::~GroupBox() = default;

bool GroupBox::createGroupBox(SkinWindow* owner, float x, float y, float w, float h, const std::string& caption,
                              const GroupBoxOptions& options)
{
    if (live())
        return false;
    // Options, font and both caption strings are set before create runs, so whatever it triggers
    // finds them complete.
    m_options = options;
    m_font = resolveFont(options.font);
    m_caption = caption;
    m_utf8 = support::gbkToUtf8(caption);
    return create(owner, RectF{x, y, w, h}, KIND_GROUP_BOX, options.visible, false, CursorKind::Arrow);
}

void GroupBox::setCaption(const std::string& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    m_utf8 = support::gbkToUtf8(caption);
    if (live())
        repaint();
}

std::string GroupBox::caption() const
{
    return m_caption;
}

void GroupBox::paint()
{
    Bitmap& buffer = backBuffer();
    if (buffer.empty())
        return;
    const float w = width(), h = height();
    // An explicit style wins, even 0 for square; then the window's, then 7. Below, only zero or
    // non-zero matters: the radius is 6 for each non-zero style.
    const int corner = m_options.cornerStyle ? *m_options.cornerStyle : (window() ? window()->cornerStyle() : 7);
    const SizeF text = m_utf8.empty() ? SizeF{} : measureText(m_utf8, m_font);
    const float lineH = lineHeight(m_font);
    // The top edge runs through the middle of the caption line.
    const float top = std::floor(lineH / 2);
    // The height shrinks by top, so the bottom edge stays at the control's: line height 17 gives
    // top 8 and height h - 8.
    const RectF frame{0, top, w, h - top};

    Painter p(buffer);
    p.clear();
    if (m_options.fillColour != 0)
        p.fillPath(corner != 0 ? Path::rounded(frame, 6) : Path::rect(frame), m_options.fillColour);
    if (corner != 0)
        p.strokePath(Path::rounded(frame, 6), m_options.frameColour);
    else
        p.frameRect(frame, m_options.frameColour);
    if (m_utf8.empty())
        return;
    // Leave a gap in the top edge for the caption.
    p.save();
    // The strip runs from x 6 to text.w + 10. It must be cleared after the fill and stroke, which
    // would otherwise close the gap again.
    p.clipRect(RectF{kCaptionX - kCaptionPadding, 0, text.w + 2 * kCaptionPadding, lineH});
    p.clear();
    p.restore();
    drawTextWithEffect(p, m_utf8, m_font, RectF{kCaptionX, 0, text.w + 1, lineH}, m_options.textColour, TextFormat{},
                       m_options.effect, effectColourFor(m_options.textColour, m_options.effectColour));
}

}  // namespace ui
