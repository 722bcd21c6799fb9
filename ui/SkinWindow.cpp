/*
 * Turns a native window into one that draws itself: it takes over the window procedure, paints
 * frame and background into m_background, composes the controls over a copy in m_compose and
 * presents that. Messages enter at procedure(), which sends mouse input through mouseRouting() and
 * keys to the focused control. Redraw requests are queued and end in redrawRect(). While m_busy is
 * set, during setup and effects, drawing and mouse routing are held back. Event handlers and hooks
 * may destroy controls or the window, so isLive() and alive() look pointers up by address after
 * such calls.
 */
#include "ui/SkinWindow.h"

#include "ui/CaptionButton.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/Painter.h"
#include "ui/Picture.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace ui {
namespace {

// The static is local to the function, so the mutex exists even if a window is constructed during
// static initialisation.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

// Holds each SkinWindow from its constructor to its destructor. The callers lock registryMutex()
// around every access.
std::unordered_set<const SkinWindow*>& registry()
{
    static std::unordered_set<const SkinWindow*> windows;
    return windows;
}

// Key of the native window property that attach() sets, of() reads and teardown() erases.
constexpr const char* kWindowProperty = "Ex_Wnd_Control";

// Depth first, a parent before its children, which is also the order in which Tab visits the
// controls in keyDown().
void collect(const std::vector<Control*>& list, std::vector<Control*>& out)
{
    for (Control* c : list) {
        out.push_back(c);
        collect(c->children(), out);
    }
}

// Takes the edge numbers of resizeEdge(): 1 left, 2 right, 3 top, 4 top left, 5 top right, 6
// bottom, 7 bottom left, 8 bottom right. The default case covers 5 and 7, the other diagonal.
CursorKind edgeCursor(int edge)
{
    switch (edge) {
    case 1:
    case 2:
        return CursorKind::SizeWE;
    case 3:
    case 6:
        return CursorKind::SizeNS;
    case 4:
    case 8:
        return CursorKind::SizeNWSE;
    default:
        return CursorKind::SizeNESW;
    }
}

// The deadline is taken before the pending messages are handled, so the time they need counts
// towards ms. They are handled once, also for zero or negative ms, and can run arbitrary window
// code before this returns.
void sleepPumping(int ms)
{
    const std::int64_t end = nowMs() + std::max(0, ms);
    processPending();
    while (nowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

SkinWindow::SkinWindow()
{
    std::lock_guard lock(registryMutex());
    registry().insert(this);
}

SkinWindow::~SkinWindow()
{
    // The native window's callback captures this object, so it is removed before teardown()
    // starts; no message can then reach a half dismantled window.
    if (m_hwnd) {
        m_hwnd->setProc(nullptr);
        teardown();
    }
    // The lock is taken after teardown() because std::mutex is not recursive: an alive() call made
    // while the controls are destroyed would otherwise block forever.
    std::lock_guard lock(registryMutex());
    registry().erase(this);
}

// The pointer is looked up and not dereferenced, so it may belong to a window that is already
// gone.
bool SkinWindow::alive(const SkinWindow* window)
{
    std::lock_guard lock(registryMutex());
    return registry().count(window) > 0;
}

SkinWindow* SkinWindow::of(NativeWindow* window)
{
    if (!window)
        return nullptr;
    auto it = window->properties().find(kWindowProperty);
    if (it == window->properties().end())
        return nullptr;
    // The property is a bare integer, so it is checked against the registry before anybody uses it
    // as a pointer.
    auto* skin = reinterpret_cast<SkinWindow*>(it->second);
    return alive(skin) ? skin : nullptr;
}

// Returns false and changes nothing if the window is null or destroyed, if this object already has
// a window, or if another SkinWindow holds the given one.
bool SkinWindow::attach(NativeWindow* window, const AttachOptions& options)
{
    if (!window || window->destroyed() || m_hwnd || of(window))
        return false;
    m_hwnd = window;
    m_layeredAlpha = options.layeredAlpha;
    m_imagePlacement = options.imagePlacement;
    m_cornerStyle = options.cornerStyle;
    // Without an explicit choice, the window can be resized if it was created with a sizing
    // border.
    m_resizable = options.resizable.value_or(window->params().sizingBorder);
    m_draggable = options.draggable;
    m_nineGrid = options.nineGrid;

    int flags = options.frameFlags;
    // The automatic flags are added to those given, not put in their place. Maximise and minimise
    // follow the parameters the native window was created with.
    if (flags == 0 || (flags & FRAME_AUTO)) {
        flags |= FRAME_ICON | FRAME_TITLE | FRAME_CLOSE;
        if (window->params().maximiseBox)
            flags |= FRAME_MAXIMISE;
        if (window->params().minimiseBox)
            flags |= FRAME_MINIMISE;
    }
    // The shadow flag is set in every case, which is why minimumSize() masks it out when it asks
    // whether the window has a caption at all.
    m_frameFlags = flags | FRAME_SHADOW;

    window->properties()[kWindowProperty] = reinterpret_cast<std::intptr_t>(this);
    // Creating the frame controls can ask for redraws before there is a background. With m_busy
    // set these stay in the queue, and setBackground() below replaces them with one full repaint.
    m_busy = true;
    const RectI frame = window->frame();
    m_width = frame.w;
    m_height = frame.h;
    createBuffers();
    m_redrawQueue.clear();
    m_flushing = false;
    window->setProc([this](int msg, std::intptr_t w, std::intptr_t l) { return procedure(msg, w, l); });

    // m_frameControls owns the frame's own controls. m_iconControl, m_titleControl and
    // m_captionButtons are plain pointers to them, which forgetControl() and teardown() clear.
    if (m_frameFlags & FRAME_ICON) {
        auto icon = std::make_unique<Picture>();
        PictureOptions po;
        po.takesMouse = false;
        icon->createPicture(this, 11, 11, 16, 16, std::string(), 1, po);
        icon->setBitmap(toolkit().classIcon);
        m_iconControl = icon.get();
        m_frameControls.push_back(std::move(icon));
    }
    if (m_frameFlags & FRAME_TITLE) {
        auto title = std::make_unique<Label>();
        LabelOptions lo;
        lo.textColour = argb(0xFFFFFF, 250);
        title->createLabel(this, 0, 9, 0, 18, support::utf8ToGbk(window->title()), lo);
        // A first width from the text alone; layoutCaption() later stretches the title up to the
        // leftmost caption button.
        title->move(std::nullopt, std::nullopt, title->textWidth() + 2);
        m_titleControl = title.get();
        m_frameControls.push_back(std::move(title));
    }
    // Buttons are placed from right to left in the order of their flag values, each one moving x
    // by its own width. layoutCaption() goes through m_captionButtons in the same order, so this
    // loop also decides which button ends up rightmost.
    float x = static_cast<float>(m_width - 12);
    for (int type : {4, 8, 16, 32, 64, 128, 256}) {
        if (!(m_frameFlags & type))
            continue;
        const float w = static_cast<float>(CaptionButton::stripWidth(type));
        x -= w;
        auto button = std::make_unique<CaptionButton>(type);
        button->createCaptionButton(this, x, 7, w, 19);
        m_captionButtons.push_back(button.get());
        m_frameControls.push_back(std::move(button));
    }
    m_busy = false;

    // Encoded picture bytes win over a ready bitmap, which is used if there are no bytes. Refresh
    // mode -1 composes the window without presenting it.
    std::optional<std::uint32_t> colour = options.backgroundColour;
    if (options.background.empty() && !options.backgroundImage.empty())
        setBackgroundImage(options.backgroundImage, colour, options.presentNow ? 0 : -1);
    else
        setBackground(options.background, colour, options.presentNow ? 0 : -1);
    if (m_layeredAlpha != -1 && options.presentNow)
        present();
    return true;
}

Argb SkinWindow::backgroundArgb() const
{
    return argb(m_backgroundColour);
}

// The lower limit of 1 keeps both bitmaps valid when the window has no width or height. They
// always change size together, as rectangles are copied between them with the same coordinates.
void SkinWindow::createBuffers()
{
    m_compose = Bitmap(std::max(1, m_width), std::max(1, m_height));
    m_background = Bitmap(std::max(1, m_width), std::max(1, m_height));
}

// Replaces the background picture and derives m_backgroundColour from it. An empty picture removes
// the old one and leaves the colour as it was.
void SkinWindow::takePicture(Bitmap picture)
{
    m_backgroundImage = std::move(picture);
    if (m_backgroundImage.empty())
        return;
    // Average colour of the inner pixels, divided by the whole area.
    const int w = m_backgroundImage.width(), h = m_backgroundImage.height();
    // The outermost row and column on each side are not summed but still count in the divisor: an
    // opaque white picture of 10 x 10 gives 64 * 255 / 100 = 163 per channel. Transparent pixels
    // add nothing either, so they darken the result.
    std::uint64_t r = 0, g = 0, b = 0;
    const unsigned char* data = m_backgroundImage.data();
    const int stride = m_backgroundImage.stride();
    for (int yy = 1; yy < h - 1; ++yy) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + yy * stride);
        for (int xx = 1; xx < w - 1; ++xx) {
            const std::uint32_t p = row[xx];
            const std::uint32_t a = p >> 24;
            // Also keeps the divisions below from dividing by zero. For a translucent pixel, a
            // stored channel of 64 with alpha 128 becomes (64 * 255 + 64) / 128 = 128.
            if (a == 0)
                continue;
            if (a == 255) {  // most pixels: premultiplied is plain
                r += (p >> 16) & 0xFF;
                g += (p >> 8) & 0xFF;
                b += p & 0xFF;
                continue;
            }
            // Stored premultiplied; the average is of the plain colours.
            r += std::min<std::uint32_t>(255, (((p >> 16) & 0xFF) * 255 + a / 2) / a);
            g += std::min<std::uint32_t>(255, (((p >> 8) & 0xFF) * 255 + a / 2) / a);
            b += std::min<std::uint32_t>(255, ((p & 0xFF) * 255 + a / 2) / a);
        }
    }
    // The area is computed in 64 bits so that a large picture cannot overflow it. The result has
    // red in the low byte: averages of red 0x10, green 0x20 and blue 0x30 give 0x302010.
    const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
    m_backgroundColour = static_cast<std::uint32_t>((r / n) | ((g / n) << 8) | ((b / n) << 16));
}

// An empty picture keeps the present one, unlike empty picture data given to setBackground(). The
// picture is taken here, and nullopt tells setBackground() to leave it alone.
void SkinWindow::setBackgroundImage(const Bitmap& picture, std::optional<std::uint32_t> colour, int refreshMode)
{
    if (!m_hwnd)
        return;
    if (!picture.empty())
        takePicture(picture);
    setBackground(std::nullopt, colour, refreshMode);
}

// Later sources override earlier ones: the picture sets its average colour, an explicit colour
// replaces that, and a skin source replaces both. Afterwards the frame is painted and all controls
// are composed. Mode 0 presents at once, mode 1 fades in, and other values leave the result
// unpresented.
void SkinWindow::setBackground(std::optional<std::string> picture, std::optional<std::uint32_t> colour, int refreshMode)
{
    if (!m_hwnd)
        return;
    if (picture)
        takePicture(loadImageFromBytes(*picture));
    if (colour)
        m_backgroundColour = *colour & 0xFFFFFF;
    // The source may have been destroyed since it was set, so alive() has to come before the first
    // access through the pointer.
    if (m_skinSource && alive(m_skinSource) && m_skinSource->attached()) {
        m_backgroundImage = m_skinSource->m_backgroundImage;
        m_backgroundColour = m_skinSource->m_backgroundColour;
    }
    paintFrame();
    // Single rectangles still waiting are dropped because repaintAll() draws every visible control
    // anyway.
    m_redrawQueue.clear();
    layoutCaption();
    repaintAll();
    if (refreshMode == 0) {
        present();
    } else if (refreshMode == 1) {
        // Starts the fade that onTimer() carries on: five ticks of 50 ms raise the opacity by 51
        // each, 51, 102, 153, 204, 255. m_busy holds other drawing back until the last one. The
        // timer id is the window's own address.
        m_busy = true;
        m_fadeAlpha = 0;
        m_hwnd->setOpacity(0);
        setTimer(this, reinterpret_cast<std::uintptr_t>(this), 50);
    }
}

// Repaints m_background from scratch. Corner style 1 fills the window to its edges and has no
// border; the other styles leave a margin of about 6 pixels around a bordered area, square for
// style 0 and rounded otherwise.
void SkinWindow::paintFrame()
{
    const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
    m_background.clear();
    Painter p(m_background);
    const Bitmap& image = m_backgroundImage;
    const float iw = static_cast<float>(image.width()), ih = static_cast<float>(image.height());
    if (m_cornerStyle == 1) {
        if (!image.empty()) {
            const auto& g = m_nineGrid;
            // The grid holds the left, top, right and bottom margins, and one nonzero value is
            // enough to use it. Corners keep their size while edges and centre stretch. With
            // margins 10 and 20, a picture 100 wide fills a window 300 wide as columns 0-10, 10-80
            // and 80-100 drawn to 0-10, 10-280 and 280-300.
            if (g[0] || g[1] || g[2] || g[3]) {
                const float l = static_cast<float>(g[0]), t = static_cast<float>(g[1]);
                const float r = static_cast<float>(g[2]), b = static_cast<float>(g[3]);
                const float sx[4] = {0, l, iw - r, iw}, dx[4] = {0, l, W - r, W};
                const float sy[4] = {0, t, ih - b, ih}, dy[4] = {0, t, H - b, H};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        p.drawBitmap(image, {sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]},
                                     {dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]});
            } else {
                p.drawBitmap(image, 0, 0);
            }
        } else {
            p.fillRect({0, 0, W, H}, withAlpha(argb(m_backgroundColour), m_layeredAlpha < 0 ? 254 : m_layeredAlpha));
        }
    } else {
        // The clip keeps picture and colour inside the outline. It is undone before the border,
        // whose lines would otherwise be cut where they touch the clip edge.
        p.save();
        p.clipPath(Path::rounded({6, 6, W - 11, H - 11}, m_cornerStyle == 0 ? 0 : 4));
        if (!image.empty()) {
            // Shows wherever the picture is translucent or does not reach.
            p.clear(argb(m_backgroundColour));
            // Placement 1 stretches the picture over the area inside the margin, 2 centres it
            // unscaled, and any other value puts it at the top left. Centring a picture 300 wide
            // in a window 400 wide gives x = 50; a wider one starts at a negative x and loses both
            // sides equally.
            if (m_imagePlacement == 1)
                p.drawBitmap(image, {0, 0, iw, ih}, {5, 5, W - 10, H - 10});
            else if (m_imagePlacement == 2)
                p.drawBitmap(image, (W - iw) / 2, (H - ih) / 2);
            else
                p.drawBitmap(image, 5, 5);
        } else {
            p.fillRect({0, 0, W, H}, withAlpha(argb(m_backgroundColour), m_layeredAlpha < 0 ? 254 : m_layeredAlpha));
        }
        p.restore();
        // A dark line with a light one a pixel further inside.
        const RectF outer{6, 6, W - 12, H - 12}, inner{7, 7, W - 14, H - 14};
        if (m_cornerStyle == 0) {
            p.frameRect(outer, argb(0x606060, 204));
            p.frameRect(inner, argb(0xFFFFFF, 102));
        } else {
            p.strokePath(Path::rounded(outer, 7), argb(0x606060, 204));
            p.strokePath(Path::rounded(inner, 6), argb(0xFFFFFF, 102));
        }
    }
    // The order matters: for a layered window applyRegion() draws the shadow into m_background,
    // the hook may then paint over everything, and shapeFromPicture() reads the finished pixels.
    // The copy to m_compose comes last so that it contains all of this.
    applyRegion();
    if (m_framePaintHook)
        m_framePaintHook(this, m_background, m_width, m_height);
    if (m_layeredAlpha != -1)
        shapeFromPicture();
    m_compose.copyFrom(m_background, {0, 0, m_width, m_height});
}

// Style 1 passes an empty bitmap as the shape. A window that is not layered gets a mask of its
// outline, and a layered one gets a shadow here and its shape later from shapeFromPicture().
void SkinWindow::applyRegion()
{
    const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
    if (m_cornerStyle == 1) {
        m_hwnd->setShape(Bitmap());
        return;
    }
    if (m_layeredAlpha < 0) {
        // The visible window is the rounded area inside the soft margin.
        const float c = m_hwnd->maximised() ? 5.f : 6.f;
        Bitmap mask(m_width, m_height);
        Painter mp(mask);
        // With c = 6, a window 400 wide gets a mask 389 wide that runs from 6 to 395, so the
        // margin outside the border is left out.
        mp.fillPath(Path::rounded({c, c, W - 2 * c + 1, H - 2 * c + 1}, m_cornerStyle == 0 ? 0 : 5), 0xFF000000);
        m_hwnd->setShape(mask);
        return;
    }
    // Layered: a soft shadow around the outline.
    Painter p(m_background);
    // Four outlines, each a pixel further out and fainter than the last. For a window 400 wide the
    // first starts at 4 and is 391 wide, and the last starts at 1 and is 397 wide.
    const int alphas[4] = {45, 25, 10, 5};
    const float rounded[4] = {10, 12, 15, 18}, square[4] = {1, 4, 7, 11};
    for (int i = 0; i < 4; ++i) {
        const float d = static_cast<float>(i + 1);
        p.strokePath(Path::rounded({5 - d, 5 - d, W - 10 + 2 * d - 1, H - 10 + 2 * d - 1},
                                   m_cornerStyle == 0 ? square[i] : rounded[i]),
                     argb(0x000000, alphas[i]));
    }
}

void SkinWindow::shapeFromPicture()
{
    // Systems without per-pixel window alpha show a layered window through a
    // shape: its mostly opaque pixels; soft shadows are left out.
    Bitmap mask(m_width, m_height);
    const unsigned char* src = m_background.data();
    unsigned char* dst = mask.data();
    // Rows are addressed through each bitmap's own stride, since the two need not be equal. A
    // pixel with alpha 128 belongs to the shape, one with 127 does not.
    for (int y = 0; y < m_height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(src + y * m_background.stride());
        auto* out = reinterpret_cast<std::uint32_t*>(dst + y * mask.stride());
        for (int x = 0; x < m_width; ++x)
            out[x] = (in[x] >> 24) >= 128 ? 0xFF000000u : 0u;
    }
    mask.markDirty();
    m_hwnd->setShape(mask);
}

// Gives each caption button a step of 28 pixels from the right edge and the title what is left. At
// width 400 with a close button, b starts at 383, three buttons go to 355, 327 and 299, and a
// title after an icon spans 28 to 299. setBackground() calls this after each resize, which keeps
// the buttons at the right edge.
void SkinWindow::layoutCaption()
{
    float b = static_cast<float>((m_frameFlags & FRAME_CLOSE) ? m_width - 17 : m_width - 5);
    for (CaptionButton* button : m_captionButtons) {
        b -= 28;
        button->move(b, 7.f);
    }
    if ((m_frameFlags & FRAME_TITLE) && m_titleControl) {
        const float x = (m_frameFlags & FRAME_ICON) ? 28.f : 11.f;
        m_titleControl->move(x, 10.f, b - x, 20.f);
    }
}

// Lower limit for dragMove(), which uses just the width and height. Three caption buttons
// including close need 84 + 11 + 35 + 1 = 131 pixels; a window without any caption parts may
// shrink to 21 x 20.
RectI SkinWindow::minimumSize() const
{
    if ((m_frameFlags & ~FRAME_SHADOW) == 0)
        return {0, 0, 21, 20};
    const int w = 28 * static_cast<int>(m_captionButtons.size()) + ((m_frameFlags & FRAME_CLOSE) ? 11 : 0) + 35 + 1;
    return {0, 0, w, 38};
}

// Compares addresses without touching the control, so it can be asked about one that a handler has
// just destroyed. Null is not live.
bool SkinWindow::isLive(const Control* control) const
{
    return control && m_allLive.count(control) > 0;
}

// A new control goes to the end of its sibling list, so it is drawn last and, as hitTest() walks
// backwards, found first.
void SkinWindow::link(Control* control, Control* parent)
{
    m_allLive.insert(control);
    control->m_parent = parent;
    if (parent)
        parent->m_children.push_back(control);
    else
        m_controls.push_back(control);
}

// Removes the control from its siblings but not from m_allLive; forgetControl() does that as well.
void SkinWindow::unlink(Control* control)
{
    auto& list = control->m_parent ? control->m_parent->m_children : m_controls;
    list.erase(std::remove(list.begin(), list.end(), control), list.end());
    control->m_parent = nullptr;
}

// Clears the plain pointers the window keeps to a control that is going away, so that later input
// and timers do not reach it. Ownership in m_frameControls is not touched.
void SkinWindow::forgetControl(Control* control)
{
    if (m_tipControl == control) {
        hideTooltip();
        m_tipControl = nullptr;
    }
    unlink(control);
    m_allLive.erase(control);
    // If the pressed control disappears, its press ends with it. Otherwise the mouse would stay
    // captured for a control that can no longer receive the button release.
    if (m_pressed == control) {
        m_pressed = nullptr;
        m_pressActive = false;
        if (m_hwnd)
            m_hwnd->captureMouse(false);
    }
    if (m_hover == control)
        m_hover = nullptr;
    if (m_focus == control)
        m_focus = nullptr;
    m_mnemonics.erase(
        std::remove_if(m_mnemonics.begin(), m_mnemonics.end(), [&](auto& m) { return m.first == control; }),
        m_mnemonics.end());
    m_captionButtons.erase(std::remove(m_captionButtons.begin(), m_captionButtons.end(), control),
                           m_captionButtons.end());
    if (m_titleControl == control)
        m_titleControl = nullptr;
    if (m_iconControl == control)
        m_iconControl = nullptr;
}

// Keeps controls off the border and rounded corners: at width 400 they may draw from 7 to 394.
// Corner style 1 has no border and needs no clip.
void SkinWindow::clipToChildArea(Painter& p) const
{
    if (m_cornerStyle != 1)
        p.clipPath(Path::rounded({7, 7, static_cast<float>(m_width) - 13, static_cast<float>(m_height) - 13}, 3));
}

// Draws a sibling list in order, so later controls cover earlier ones, and recurses into children.
// A null area means a full repaint; otherwise controls that do not touch the area are skipped
// together with their children.
void SkinWindow::drawControls(const std::vector<Control*>& list, Painter& p, const RectF* area)
{
    // Walks a copy because the events sent below may add or remove controls, which would
    // invalidate iterators into the real list.
    for (Control* c : std::vector<Control*>(list)) {
        if (!c->visible() || !isLive(c))
            continue;
        if (area && !c->rect().intersects(*area))
            continue;
        // Sent before the back buffer is read, so a control can still update its picture. A
        // partial redraw uses the buffers as they are.
        if (!area)
            dispatchEvent(c, EV_FULL_REPAINT);
        int alpha = c->opacity();
        // The answer -1 means the event was not handled: a disabled control without a look of its
        // own is drawn at half opacity, 255 becoming 127.
        if (c->disabled() && dispatchEvent(c, EV_OWN_DISABLED_LOOK) == -1)
            alpha /= 2;
        const RectF r = c->rect();
        const Bitmap& picture = c->backBuffer();
        const RectF src{0, 0, static_cast<float>(picture.width()), static_cast<float>(picture.height())};
        // A running transition blends the snapshot of the old picture with the current one; f goes
        // from 0 to 1 with the steps.
        if (c->transitionSteps() > 0 && !c->snapshot().empty()) {
            const int k = c->transitionStep(), n = c->transitionSteps();
            const float f = static_cast<float>(k) / static_cast<float>(n);
            const RectF box{r.x, r.y, src.w, src.h};
            p.save();
            p.clipRect(r);
            switch (c->transitionKind()) {
            case 1:
            case 2: {
                // Kind 1 slides downwards and kind 2 upwards, with the new picture directly behind
                // the old. At height 40 and step 5 of 10, kind 1 draws the old one 20 lower and
                // the new one 20 higher than the control.
                const float dir = c->transitionKind() == 1 ? 1.f : -1.f;
                p.drawBitmap(c->snapshot(), src, box.translated(0, dir * f * r.h), alpha);
                p.drawBitmap(picture, src, box.translated(0, dir * (f - 1) * r.h), alpha);
                break;
            }
            case 3:
            case 4: {
                // The same sideways: kind 3 moves to the right, kind 4 to the left.
                const float dir = c->transitionKind() == 3 ? 1.f : -1.f;
                p.drawBitmap(c->snapshot(), src, box.translated(dir * f * r.w, 0), alpha);
                p.drawBitmap(picture, src, box.translated(dir * (f - 1) * r.w, 0), alpha);
                break;
            }
            default:
                // Cross-fade: the old picture stays at full strength and the new one grows over
                // it, at step 3 of 10 with alpha 255 * 3 / 10 = 76.
                p.drawBitmap(c->snapshot(), src, box, alpha);
                p.drawBitmap(picture, src, box, alpha * k / n);
                break;
            }
            p.restore();
        } else {
            p.drawBitmap(picture, src, RectF{r.x, r.y, src.w, src.h}, alpha);
        }
        // Child rectangles are in window coordinates like the parent's, so there is no offset to
        // add, just a clip to the parent.
        if (!c->children().empty()) {
            p.save();
            p.clipRect(r);
            drawControls(c->children(), p, area);
            p.restore();
        }
    }
}

// Rebuilds m_compose completely but shows nothing; the caller has to present it. It clears the
// stale flag because everything queued while hidden is now drawn.
void SkinWindow::repaintAll()
{
    if (!m_hwnd || m_busy)
        return;
    m_composeStale = false;
    m_compose.copyFrom(m_background, {0, 0, m_width, m_height});
    Painter p(m_compose);
    clipToChildArea(p);
    drawControls(m_controls, p, nullptr);
}

void SkinWindow::queueRedraw(const RectF& r, bool first)
{
    if (!m_hwnd || r.empty())
        return;
    if (!m_hwnd->visible()) {
        // Nobody sees a hidden window: compose it once, when it shows.
        m_composeStale = true;
        return;
    }
    // Rectangles marked first jump the queue.
    if (first)
        m_redrawQueue.push_front(r);
    else
        m_redrawQueue.push_back(r);
    // A handler can ask for another redraw while one is being drawn. That request is just queued,
    // and the loop already running in flushRedraws() picks it up, so drawing does not recurse.
    if (!m_flushing)
        flushRedraws();
}

void SkinWindow::flushRedraws()
{
    if (m_busy)
        return;  // drawn when the effect ends
    m_flushing = true;
    while (!m_redrawQueue.empty()) {
        const RectF r = m_redrawQueue.front();
        m_redrawQueue.pop_front();
        redrawRect(r);
    }
    m_flushing = false;
    // A layered window is presented whole, once for the entire queue, instead of once per
    // rectangle in redrawRect().
    if (m_layeredAlpha != -1)
        present();
}

// Works on whole pixels inside the window, so a rectangle entirely outside costs nothing.
void SkinWindow::redrawRect(const RectF& r)
{
    if (!m_hwnd || m_busy)
        return;
    const RectI area = RectI::covering(r).intersected({0, 0, m_width, m_height});
    if (area.empty())
        return;
    // The background comes back first; translucent controls would otherwise be blended over their
    // own earlier picture and grow denser with each redraw.
    m_compose.copyFrom(m_background, area);
    const RectF clip{static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.w),
                     static_cast<float>(area.h)};
    {
        // The inner block ends the Painter before m_compose is presented.
        Painter p(m_compose);
        p.clipRect(clip);
        clipToChildArea(p);
        drawControls(m_controls, p, &clip);
    }
    if (m_layeredAlpha == -1)
        presentRect(area);
}

void SkinWindow::presentRect(const RectI& r)
{
    // A hidden window is presented whole when it shows (WM_PAINT).
    if (!m_hwnd || m_busy || !m_hwnd->visible())
        return;
    m_hwnd->present(m_compose, r);
}

void SkinWindow::present()
{
    if (!m_hwnd || m_busy || !m_hwnd->visible())
        return;
    // Redraws asked for while the window was hidden just set the flag; here they are made up for
    // in one full repaint.
    if (m_composeStale)
        repaintAll();
    m_hwnd->present(m_compose, {0, 0, m_width, m_height});
}

// Usable from any thread. On the window's own thread the message is sent directly; otherwise it is
// handed over, and the answer is 0 if the window has gone before it runs.
std::intptr_t SkinWindow::sendMessage(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    if (isWindowThread())
        return m_hwnd ? m_hwnd->send(msg, wparam, lparam) : 0;
    // Shared between this call and the closure, so the closure has valid storage to write to
    // however long it is kept.
    auto result = std::make_shared<std::intptr_t>(0);
    sendToWindowThread([this, msg, wparam, lparam, result] {
        if (alive(this) && m_hwnd)
            *result = m_hwnd->send(msg, wparam, lparam);
    });
    return *result;
}

// Does not wait, so whatever wparam or lparam points to must stay valid until the closure has run.
void SkinWindow::postMessage(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    postToWindowThread([this, msg, wparam, lparam] {
        if (alive(this) && m_hwnd)
            m_hwnd->send(msg, wparam, lparam);
    });
}

// Finds the topmost control by walking siblings from last to first and children before their
// parent. A hidden or disabled control takes its whole subtree out of the search, and the point
// falls through to what lies beneath. A child counts only where its parent also contains the
// point.
Control* SkinWindow::hitTest(float x, float y) const
{
    std::function<Control*(const std::vector<Control*>&)> walk = [&](const std::vector<Control*>& list) -> Control* {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            Control* c = *it;
            if (!c->visible() || c->disabled() || !c->rect().contains(x, y))
                continue;
            if (Control* child = walk(c->children()))
                return child;
            return c;
        }
        return nullptr;
    };
    return walk(m_controls);
}

// The top and bottom strips are tested before the sides, so the corners belong to them. The result
// 0 means the point is on no edge.
int SkinWindow::resizeEdge(float x, float y) const
{
    const double W = m_width, H = m_height, t = kTolerance;
    if (y <= 7 + t) {
        if (x < 10 - t)
            return 4;
        if (x <= W - 10 + t)
            return 3;
        return 5;
    }
    if (y > H - 10 + t) {
        if (x < 10 - t)
            return 7;
        if (x <= W - 10 + t)
            return 6;
        return 8;
    }
    if (x <= 7 + t)
        return 1;
    if (x > W - 10 + t)
        return 2;
    return 0;
}

// Ignores controls that cannot take the focus, caption buttons among them, and one that already
// has it. The old control hears of the loss before the new one hears of the gain, and each event
// carries the other control, null if there was none.
void SkinWindow::setFocus(Control* control, bool)
{
    if (!control || !isLive(control) || control->disabled() || !control->visible() || !control->focusable() ||
        control->kind() == KIND_CAPTION_BUTTON)
        return;
    Control* old = m_focus;
    if (old == control)
        return;
    // Set before the events go out, so their handlers already see the new focus.
    m_focus = control;
    if (old) {
        dispatchEvent(old, EV_LOST_FOCUS, 0, reinterpret_cast<std::intptr_t>(control));
        if (m_lostFocusHook)
            m_lostFocusHook(this, old, 0, 0, old->kind());
    }
    dispatchEvent(control, EV_GOT_FOCUS, 0, reinterpret_cast<std::intptr_t>(old));
    if (m_gotFocusHook)
        m_gotFocusHook(this, control, 0, 0, control->kind());
}

void SkinWindow::clickControl(Control* control, std::intptr_t flags, std::intptr_t point)
{
    dispatchEvent(control, EV_CLICK, flags, point);
    // The click event may have destroyed the control, for example with a close button of its own,
    // so the hook runs only if it still exists.
    if (m_clickedHook && isLive(control))
        m_clickedHook(this, control, flags, point, control->kind());
}

// Leaves m_hover alone; the callers set it afterwards, so during the enter event it still has its
// former value.
void SkinWindow::enterControl(Control* control, std::intptr_t flags, std::intptr_t point)
{
    dispatchEvent(control, EV_MOUSE_ENTER, flags, point);
    if (m_mouseEnterHook)
        m_mouseEnterHook(this, control, flags, point, control->kind());
    if (isLive(control))
        armTooltip(control);
}

namespace {
constexpr int kTooltipDelayMs = 500;
}

// Timer ids are made from addresses: the window's own is the fade and plus 2 is the tooltip, while
// a control's own is its timer and plus 1 its transition. Objects are aligned, so these small
// offsets do not run into another object's id.
static std::uintptr_t tooltipTimerId(const SkinWindow* w)
{
    return reinterpret_cast<std::uintptr_t>(w) + 2;
}

// Restarts the delay for a newly entered control. Without a tip text no timer runs.
void SkinWindow::armTooltip(Control* control)
{
    hideTooltip();
    m_tipControl = control;
    if (!control->tipText().empty())
        setTimer(this, tooltipTimerId(this), kTooltipDelayMs);
}

void SkinWindow::showTooltip()
{
    // The timer would repeat, so it is stopped before anything else and the tip appears once per
    // visit.
    killTimer(this, tooltipTimerId(this));
    // During the delay the pointer may have moved on, the control may have gone or a button may
    // have been pressed; in each case no tip is shown.
    if (!m_tipControl || m_tipControl != m_hover || !isLive(m_tipControl) || m_tipControl->tipText().empty() ||
        m_pressActive)
        return;
    // Control texts are kept in GBK, whereas measuring and drawing take UTF-8.
    const std::string text = support::gbkToUtf8(m_tipControl->tipText());
    const Font font = toolkit().defaultFont;
    const SizeF size = measureText(text, font, {}, 1024);
    // Room for a border and padding: a text of 80 x 14 gives a tip of 90 x 20, with the text at 5,
    // 3.
    const int w = static_cast<int>(size.w) + 10, h = static_cast<int>(size.h) + 6;
    const PointF mouse = backend().mousePosition();
    WindowParams params;
    params.x = static_cast<int>(mouse.x) + 12;
    params.y = static_cast<int>(mouse.y) + 20;
    params.width = w;
    params.height = h;
    params.topmost = true;
    params.toolWindow = true;
    params.owner = m_hwnd;
    m_tooltip = backend().createWindow(params);
    if (!m_tooltip)
        return;
    Bitmap picture(w, h);
    Painter p(picture);
    p.fillRect({0, 0, static_cast<float>(w), static_cast<float>(h)}, 0xFEFFFFE1);
    p.frameRect({0, 0, static_cast<float>(w), static_cast<float>(h)}, 0xFF767676);
    p.drawText(text, font, {5, 3, size.w + 1, size.h}, 0xFE000000);
    m_tooltip->show(true);
    m_tooltip->present(picture, {0, 0, w, h});
}

// Stops the delay as well as removing a visible tip, so it also cancels one that has not appeared
// yet.
void SkinWindow::hideTooltip()
{
    killTimer(this, tooltipTimerId(this));
    if (m_tooltip) {
        m_tooltip->destroy();
        m_tooltip.reset();
    }
}

// Sends the leave event and hook but does not reset m_hover; that is up to the callers.
void SkinWindow::leaveHover(std::intptr_t flags, std::intptr_t point)
{
    hideTooltip();
    m_tipControl = nullptr;
    if (!m_hover)
        return;
    Control* old = m_hover;
    dispatchEvent(old, EV_MOUSE_LEAVE, flags, point);
    if (m_mouseLeaveHook)
        m_mouseLeaveHook(this, old, flags, point, old->kind());
}

// Mode 1 moves the window, and 2 plus an edge number resizes it. Mouse and frame are remembered so
// that dragMove() can work from the start of the drag each time.
void SkinWindow::startDrag(int mode)
{
    m_dragMode = mode;
    m_dragStartMouse = backend().mousePosition();
    m_dragStartFrame = m_hwnd->frame();
    m_hwnd->captureMouse(true);
}

void SkinWindow::dragMove()
{
    const PointF now = backend().mousePosition();
    const int dx = static_cast<int>(now.x - m_dragStartMouse.x), dy = static_cast<int>(now.y - m_dragStartMouse.y);
    // Starting again from the original frame keeps rounding and size limits from adding up over
    // many moves.
    RectI f = m_dragStartFrame;
    if (m_dragMode == 1) {
        f.x += dx;
        f.y += dy;
    } else {
        const int edge = m_dragMode - 2;
        const RectI min = minimumSize();
        // Dragging a left edge must keep the right one in place, so x follows the limited width. A
        // frame at 100, 300 wide, dragged 200 to the right with a minimum of 131 becomes 131 wide
        // at 269, and the right edge stays at 400. The top edge works the same way.
        if (edge == 1 || edge == 4 || edge == 7) {
            const int w = std::max(min.w, f.w - dx);
            f.x += f.w - w;
            f.w = w;
        }
        if (edge == 2 || edge == 5 || edge == 8)
            f.w = std::max(min.w, f.w + dx);
        if (edge == 3 || edge == 4 || edge == 5) {
            const int h = std::max(min.h, f.h - dy);
            f.y += f.h - h;
            f.h = h;
        }
        if (edge == 6 || edge == 7 || edge == 8)
            f.h = std::max(min.h, f.h + dy);
    }
    m_hwnd->setFrame(f);
}

void SkinWindow::endDrag()
{
    m_dragMode = 0;
    m_hwnd->captureMouse(false);
}

void SkinWindow::toggleMaximise()
{
    m_hwnd->send(WM_SYSCOMMAND_, m_hwnd->maximised() ? SC_RESTORE_ : SC_MAXIMIZE_, 0);
}

// Runs numbered stages in a fixed order: edges first, then an active press, then the control under
// the pointer. A double click arrives as a left press with a mark in wparam.
std::intptr_t SkinWindow::mouseRouting(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    if (m_busy)
        return 0;
    const float x = static_cast<float>(pointX(lparam)), y = static_cast<float>(pointY(lparam));
    const bool doubleClick = msg == WM_LBUTTONDOWN_ && wparam == kDoubleClickMark;

    // 1. Resize edges.
    if (m_resizable && !m_pressActive && !m_hwnd->maximised() && (msg == WM_MOUSEMOVE_ || msg == WM_LBUTTONDOWN_)) {
        if (const int edge = resizeEdge(x, y)) {
            m_hwnd->setCursor(edgeCursor(edge));
            // Edges win over controls beneath them, so the hovered control is told that the
            // pointer has left and gets neither this move nor the press.
            if (m_hover) {
                dispatchEvent(m_hover, EV_MOUSE_LEAVE, wparam, lparam);
                m_hover = nullptr;
            }
            if (msg == WM_LBUTTONDOWN_)
                startDrag(2 + edge);
            return 0;
        }
    }

    // 2. A press is active: the pressed control gets the input.
    if (m_pressActive && m_pressed) {
        Control* pressed = m_pressed;
        dispatchEvent(pressed, msg, wparam, lparam);
        if (msg == WM_LBUTTONUP_) {
            if (m_mouseUpHook)
                m_mouseUpHook(this, pressed, wparam, lparam, pressed->kind());
            // The press is fully reset before the click is sent, so a click handler that destroys
            // the control or opens another window finds no press still active.
            m_hwnd->captureMouse(false);
            m_pressed = nullptr;
            m_pressActive = false;
            if (!isLive(pressed))
                return 0;
            Control* hit = hitTest(x, y);
            // Releasing over the pressed control makes a click. Released elsewhere, the control
            // gets a leave event instead, and the one now under the pointer is entered.
            if (hit == pressed) {
                clickControl(pressed, wparam, lparam);
            } else {
                if (pressed->visible()) {
                    dispatchEvent(pressed, EV_MOUSE_LEAVE, wparam, lparam);
                    if (m_mouseLeaveHook)
                        m_mouseLeaveHook(this, pressed, wparam, lparam, pressed->kind());
                }
                if (hit)
                    enterControl(hit, wparam, lparam);
                m_hover = hit;
            }
        }
        // During a press other controls get no hover or input, even when the pointer is over them.
        return 0;
    }

    // 3. Hit test; leaving the old hover.
    Control* hit = hitTest(x, y);
    if (hit != m_hover && m_hover && m_hover->visible())
        leaveHover(wparam, lparam);

    // 4. Left press.
    if (msg == WM_LBUTTONDOWN_) {
        hideTooltip();
        m_hwnd->activate();
        bool pressStarted = false;
        if (hit) {
            // A control takes the press if it answers the event or can have the focus. Anything
            // else, such as a plain caption text, serves as a handle for moving the window.
            const bool takesPresses = dispatchEvent(hit, EV_TAKES_PRESSES) != -1 || hit->focusable();
            if (takesPresses && isLive(hit)) {
                if (m_mouseDownHook)
                    m_mouseDownHook(this, hit, wparam, lparam, hit->kind());
                m_pressed = hit;
                m_pressActive = true;
                pressStarted = true;
                if (hit->focusable() && m_focus != hit)
                    setFocus(hit);
                if (doubleClick && m_doubleClickHook)
                    m_doubleClickHook(this, hit, wparam, lparam, hit->kind());
                m_hwnd->captureMouse(true);
            } else if (doubleClick && (m_frameFlags & FRAME_TITLE) && (m_frameFlags & FRAME_MAXIMISE) &&
                       hit == m_titleControl) {
                toggleMaximise();
            }
            if (!pressStarted && m_draggable)
                startDrag(1);
        } else if (doubleClick && y < 30 && (m_frameFlags & FRAME_MAXIMISE)) {
            // A double click on the empty part of the caption, the top 30 pixels, works like one
            // on the title.
            toggleMaximise();
        } else if (m_draggable) {
            startDrag(1);
        }
    }

    // 5. Right button hooks.
    if (msg == WM_RBUTTONDOWN_ && m_rightDownHook)
        m_rightDownHook(this, hit, wparam, lparam, hit ? hit->kind() : 0);
    if (msg == WM_RBUTTONUP_ && m_rightUpHook)
        m_rightUpHook(this, hit, wparam, lparam, hit ? hit->kind() : 0);

    // 6. Entering a new control.
    if (msg == WM_MOUSEMOVE_ && hit && hit != m_hover) {
        enterControl(hit, wparam, lparam);
        if (isLive(hit))
            m_hwnd->setCursor(hit->cursor());
    } else if (msg == WM_MOUSEMOVE_ && !hit && m_hover) {
        m_hwnd->setCursor(toolkit().defaultCursor);
    }

    // 7. The hit control gets the input itself.
    if (hit && isLive(hit))
        dispatchEvent(hit, msg, wparam, lparam);
    // Updated last, since the stages above compare against the old hover. The control may have
    // been destroyed by the message it just got.
    m_hover = (hit && isLive(hit)) ? hit : nullptr;
    return 0;
}

// The focused control is asked first, and any answer other than -1 ends the handling here.
void SkinWindow::keyDown(std::intptr_t key)
{
    int answer = -1;
    if (m_focus)
        answer = dispatchEvent(m_focus, WM_KEYDOWN_, key, 0);
    if (answer != -1)
        return;
    if (key == VK_TAB_) {
        std::vector<Control*> all;
        collect(m_controls, all);
        auto usable = [](Control* c) {
            return c->visible() && c->focusable() && !c->disabled() && c->kind() != KIND_CAPTION_BUTTON;
        };
        auto start = std::find(all.begin(), all.end(), m_focus);
        const std::size_t from = start == all.end() ? all.size() : static_cast<std::size_t>(start - all.begin());
        // Starts behind the focused control and wraps round: with five controls and the focus on
        // index 3 the order is 4, 0, 1, 2, 3. With no controls the loop does not run, so nothing
        // is divided by zero.
        for (std::size_t i = 1; i <= all.size(); ++i) {
            Control* c = all[(from + i) % all.size()];
            if (usable(c)) {
                setFocus(c, true);
                break;
            }
        }
        return;
    }
    // Enter and Space act as a click with no flags and the point 0.
    if ((key == VK_RETURN_ || key == VK_SPACE_) && m_focus && m_focus->visible() && !m_focus->disabled())
        clickControl(m_focus, 0, 0);
}

// Returns true once a visible, enabled control with this character has been clicked; the first
// match wins.
bool SkinWindow::mnemonic(std::intptr_t character)
{
    // Case is ignored for ASCII letters alone; other characters must match exactly.
    const auto lower = [](char32_t c) {
        return c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
    };
    // A copy, because the click may register or remove mnemonics.
    for (auto& [control, ch] : std::vector<std::pair<Control*, char32_t>>(m_mnemonics)) {
        if (lower(ch) == lower(static_cast<char32_t>(character)) && control->visible() && !control->disabled()) {
            clickControl(control, 0, 0);
            return true;
        }
    }
    return false;
}

void SkinWindow::onTimer(std::uintptr_t id)
{
    if (id == tooltipTimerId(this)) {
        showTooltip();
        return;
    }
    if (id == reinterpret_cast<std::uintptr_t>(this)) {
        // Fading in after setBackground(refresh mode 1).
        m_fadeAlpha = std::min(255, m_fadeAlpha + 51);
        m_hwnd->setOpacity(m_fadeAlpha);
        if (m_fadeAlpha >= 255) {
            killTimer(this, id);
            m_busy = false;
            m_fadeAlpha = -1;
            present();
        } else {
            // present() does nothing while m_busy is set, so the flag is lifted just for this one
            // call and the fade goes on undisturbed.
            m_busy = false;
            present();
            m_busy = true;
        }
        return;
    }
    // The id is compared with the addresses of live controls instead of being turned into a
    // pointer, so a late tick for a destroyed control does no harm. The copy allows the handler to
    // change the set.
    for (const Control* live : std::vector<const Control*>(m_allLive.begin(), m_allLive.end())) {
        auto* c = const_cast<Control*>(live);
        const auto h = reinterpret_cast<std::uintptr_t>(c);
        if (h == id) {
            dispatchEvent(c, EV_TIMER, static_cast<std::intptr_t>(id), 0);
            return;
        }
        if (h + 1 == id) {
            c->transitionTick();
            return;
        }
    }
    killTimer(this, id);  // its control is gone
}

// Blocks the caller until the effect is over. sleepPumping() handles messages meanwhile, and
// m_busy keeps them from drawing or routing the mouse.
void SkinWindow::runEffect(bool closing, int effect, int durationMs)
{
    // Without per-pixel alpha on every system, the frames of each effect are
    // shown as whole-window opacity steps with the effect's own timing.
    m_busy = true;
    if (!closing) {
        for (int k = 1; k <= 10; ++k) {
            m_hwnd->setOpacity(25 * (k - 1));
            // The window is first shown at opacity 0, so it does not flash up before the fade.
            // m_busy is lifted for a moment because present() would otherwise refuse.
            if (k == 1) {
                m_busy = false;
                m_hwnd->show(true);
                present();
                m_busy = true;
            }
            // Effect 7 waits 10, 9, down to 1 ms, 55 ms in all, and ignores the duration. The
            // others divide it evenly, 200 ms giving ten waits of 20.
            sleepPumping(effect == 7 ? 11 - k : durationMs / 10);
        }
    } else if (effect == 1) {
        // Fifteen steps of 17 reach exactly 0 after about 150 ms.
        for (int k = 1; k <= 15; ++k) {
            m_hwnd->setOpacity(std::max(0, 255 - 17 * k));
            sleepPumping(10);
        }
    } else if (effect == 2) {
        // Twenty steps of 12 end at opacity 15. The waits shrink from 15 ms to 10 by the sixth
        // step and stay there.
        for (int j = 1; j <= 20; ++j) {
            m_hwnd->setOpacity(std::max(0, 255 - 12 * j));
            sleepPumping(std::max(10, 16 - j));
        }
    } else {
        for (int k = 1; k <= 15; ++k) {
            m_hwnd->setOpacity(std::max(0, 255 - 17 * k));
            sleepPumping(8);
        }
    }
    if (!closing)
        m_hwnd->setOpacity(255);
    m_busy = false;
    // Redraws requested during the effect are still in the queue and are drawn now.
    if (!closing) {
        present();
        flushRedraws();
    }
}

// Effect 0 shows the window at once. A duration of zero or less stands for 200 ms.
void SkinWindow::showWithEffect(int effect, int durationMs)
{
    if (!m_hwnd)
        return;
    if (effect == 0) {
        m_hwnd->show(true);
        present();
        return;
    }
    runEffect(false, effect, durationMs <= 0 ? 200 : durationMs);
}

// Detaches from the native window and leaves the object ready for another attach(). m_hwnd is
// cleared last because forgetControl() still uses it to release the mouse.
void SkinWindow::teardown()
{
    hideTooltip();
    m_tipControl = nullptr;
    // Timers stop before the controls go, so that none fires for a control being destroyed.
    killTimers(this);
    // Ends only because destroying a control takes it out of m_controls. The frame's own controls
    // are in that list too, and their memory is released afterwards with m_frameControls.
    while (!m_controls.empty())
        m_controls.back()->destroy();
    m_frameControls.clear();
    m_captionButtons.clear();
    m_titleControl = nullptr;
    m_iconControl = nullptr;
    m_allLive.clear();
    m_focus = m_hover = m_pressed = nullptr;
    m_pressActive = false;
    m_redrawQueue.clear();
    m_mnemonics.clear();
    m_compose = Bitmap();
    m_background = Bitmap();
    if (m_hwnd)
        m_hwnd->properties().erase(kWindowProperty);
    m_hwnd = nullptr;
}

// The message hook sees each message first, and any answer other than -1 ends the handling.
std::intptr_t SkinWindow::procedure(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    if (m_messageHook) {
        // Called through a copy, so the hook may replace or clear m_messageHook while it is
        // running.
        MessageHook hook = m_messageHook;
        const std::intptr_t answer = hook(this, msg, wparam, lparam);
        if (answer != -1)
            return answer;
    }
    // The hook may have detached the window, and everything below needs it.
    if (!m_hwnd)
        return 0;
    switch (msg) {
    case WM_DESTROY_: {
        // teardown() clears m_hwnd, but the default handling still has to follow.
        NativeWindow* hwnd = m_hwnd;
        teardown();
        return hwnd->defaultProc(msg, wparam, lparam);
    }
    case WM_SIZE_: {
        // The mask turns the coordinates, which may come back signed, into unsigned sizes.
        const int w = pointX(lparam) & 0xFFFF, h = pointY(lparam) & 0xFFFF;
        // wparam 1 means minimised; the buffers and size of the visible window are kept for its
        // return.
        if (wparam == 1 || (w == m_width && h == m_height))
            return 0;
        m_width = w;
        m_height = h;
        // The hook already sees the new size, while the bitmaps still have the old one until
        // createBuffers() runs.
        if (m_sizeHook)
            m_sizeHook(this, w, h);
        createBuffers();
        setBackground(std::nullopt, std::nullopt, 0);
        return 0;
    }
    case WM_ACTIVATE_:
        if (wparam != 0) {
            // Deactivation below clears m_pressActive but not m_pressed, so the control whose
            // press was interrupted can be told here that the window is back.
            if (m_pressed)
                dispatchEvent(m_pressed, EV_GOT_FOCUS, 0, 0);
        } else {
            if (m_hover)
                dispatchEvent(m_hover, EV_MOUSE_LEAVE, 0, 0);
            // The button release may go to another window, so the press is cancelled now rather
            // than left waiting for it.
            if (m_pressActive && m_pressed) {
                dispatchEvent(m_pressed, EV_LOST_FOCUS, 0, 0);
                m_hwnd->captureMouse(false);
                m_pressActive = false;
            }
        }
        return 0;
    case WM_SETTEXT_: {
        // lparam points to a UTF-8 std::string; the title control gets it in GBK.
        const auto* text = reinterpret_cast<const std::string*>(lparam);
        if (!text)
            return 0;
        m_hwnd->setTitle(*text);
        if ((m_frameFlags & FRAME_TITLE) && m_titleControl)
            m_titleControl->setText(support::utf8ToGbk(*text));
        return 1;
    }
    case WM_PAINT_:
        present();
        return 0;
    case WM_CLOSE_: {
        // The closing effect handles messages while it runs, and one of them may clear m_hwnd, so
        // the pointer is kept. Closing effects have their own timing and ignore the duration of 0.
        NativeWindow* hwnd = m_hwnd;
        if (m_closeEffect)
            runEffect(true, m_closeEffect, 0);
        hwnd->show(false);
        return hwnd->defaultProc(msg, wparam, lparam);
    }
    case WM_KEYDOWN_:
        keyDown(wparam);
        return 0;
    case WM_KEYUP_:
    case WM_CHAR_:
    case WM_SYSKEYDOWN_:
    case WM_SYSKEYUP_:
    case WM_IME_COMPOSITION_:
    case WM_COMMAND_:
    case WM_MOUSEWHEEL_:
        if (m_focus)
            dispatchEvent(m_focus, msg, wparam, lparam);
        return 0;
    case WM_SYSCHAR_:
        if (m_focus)
            dispatchEvent(m_focus, msg, wparam, lparam);
        // The focused control gets the character in any case; the answer 0 reports that a mnemonic
        // was clicked as well.
        return mnemonic(wparam) ? 0 : 1;
    case WM_MOUSEMOVE_:
        // A drag of the window takes all moves, so controls do not react to the pointer passing
        // over them.
        if (m_dragMode) {
            dragMove();
            return 0;
        }
        m_trackingMouse = true;
        return mouseRouting(msg, wparam, lparam);
    case WM_LBUTTONUP_:
        // The release that ends a drag is used up here and cannot click a control.
        if (m_dragMode) {
            endDrag();
            return 0;
        }
        return mouseRouting(msg, wparam, lparam);
    case WM_LBUTTONDOWN_:
    case WM_RBUTTONDOWN_:
    case WM_RBUTTONUP_:
        return mouseRouting(msg, wparam, lparam);
    case WM_LBUTTONDBLCLK_:
        // Goes through procedure() again so that the message hook sees the press too. The mark
        // takes the place of the key flags in wparam.
        procedure(WM_LBUTTONDOWN_, kDoubleClickMark, lparam);
        return 0;
    case WM_MOUSELEAVE_:
        m_trackingMouse = false;
        // While a control is pressed it keeps the mouse even outside the window, so leaving
        // changes nothing until the release.
        if (!m_pressActive) {
            m_hwnd->captureMouse(false);
            leaveHover(0, 0);
            m_hover = nullptr;
        }
        return 0;
    case WM_TIMER_:
        onTimer(static_cast<std::uintptr_t>(wparam));
        return 0;
    case WM_SYSCOMMAND_:
        // The low four bits carry the edge in the numbering of resizeEdge(): 0xF004 is the top
        // left corner and starts drag mode 6.
        if ((wparam & 0xFFF0) == SC_SIZE_) {
            startDrag(2 + static_cast<int>(wparam & 0xF));
            return 0;
        }
        return m_hwnd->defaultProc(msg, wparam, lparam);
    case TM_SET_FOCUS:
        setFocus(reinterpret_cast<Control*>(lparam));
        return 0;
    case TM_MNEMONIC: {
        auto* control = reinterpret_cast<Control*>(wparam);
        // The old entry goes first, so a control has at most one mnemonic, and a zero lparam
        // simply removes it.
        m_mnemonics.erase(
            std::remove_if(m_mnemonics.begin(), m_mnemonics.end(), [&](auto& m) { return m.first == control; }),
            m_mnemonics.end());
        if (lparam != 0 && isLive(control))
            m_mnemonics.emplace_back(control, static_cast<char32_t>(lparam));
        return 0;
    }
    case TM_PRESENT:
        present();
        return 0;
    case TM_REDRAW:
        // The rectangle is copied into the queue, so the sender's need not outlive this message.
        if (lparam)
            queueRedraw(*reinterpret_cast<const RectF*>(lparam));
        return 0;
    case TM_CONTROL_MOVED: {
        auto* control = reinterpret_cast<Control*>(wparam);
        if (!isLive(control))
            return 1;
        // Both places need drawing: the old one to bring back what was behind the control, the new
        // one to show it.
        queueRedraw(control->previousRect());
        queueRedraw(control->rect());
        dispatchEvent(control, EV_MOVED, 0, 0);
        return 1;
    }
    default:
        return m_hwnd->defaultProc(msg, wparam, lparam);
    }
}

}  // namespace ui
