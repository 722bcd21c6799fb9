/*
 * Shows a still or animated picture in a control. Encoded bytes or a bitmap become a list of
 * frames, each padded with a 1-pixel border, and paint draws the current frame in one of four
 * modes. Creation fills the frames directly, while later changes pass through replaceFrames, which
 * swaps them on the window thread once the control is live. With more than one frame, each timer
 * event moves to the next frame, restarts the timer with that frame's delay and repaints.
 */
#include "ui/Picture.h"

#include "ui/Image.h"
#include "ui/Painter.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// Frames without a delay step at 100 ms, as browsers do.
constexpr int kDefaultFrameDelayMs = 100;

// The picture with a 1-pixel border repeating its edge pixels. Scaling
// samples a little beyond the area it draws from; with the border it finds
// the edge colour there instead of transparency, so stretched pictures keep
// crisp, opaque edges.
Bitmap padded(const Bitmap& image)
{
    if (image.empty())
        return image;
    const int w = image.width(), h = image.height();
    Bitmap out(w + 2, h + 2);
    {
        // The inner block ends the painter before the pixels are read and written directly.
        Painter p(out);
        p.drawBitmap(image, 1, 1);
    }
    // Running from -1 to w with clamping fills the corners as well. For w = 4 the six border
    // pixels take source columns 0, 0, 1, 2, 3, 3.
    for (int x = -1; x <= w; ++x) {
        const int sx = std::clamp(x, 0, w - 1);
        out.setPixel(x + 1, 0, image.pixel(sx, 0));
        out.setPixel(x + 1, h + 1, image.pixel(sx, h - 1));
    }
    for (int y = 0; y < h; ++y) {
        out.setPixel(0, y + 1, image.pixel(0, y));
        out.setPixel(w + 1, y + 1, image.pixel(w - 1, y));
    }
    return out;
}

// `image` is padded: its picture starts at (1, 1).
void drawNineGrid(Painter& p, const Bitmap& image, const RectF& to, const std::array<int, 4>& m)
{
    const float iw = static_cast<float>(image.width() - 2), ih = static_cast<float>(image.height() - 2);
    const float l = static_cast<float>(m[0]), t = static_cast<float>(m[1]), r = static_cast<float>(m[2]),
                b = static_cast<float>(m[3]);
    const float srcX[4] = {0, l, iw - r, iw};
    const float srcY[4] = {0, t, ih - b, ih};
    const float dstX[4] = {to.x, to.x + l, to.x + to.w - r, to.x + to.w};
    const float dstY[4] = {to.y, to.y + t, to.y + to.h - b, to.y + to.h};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // The added 1 skips the padding border.
            const RectF from{srcX[col] + 1, srcY[row] + 1, srcX[col + 1] - srcX[col], srcY[row + 1] - srcY[row]};
            const RectF dest{dstX[col], dstY[row], dstX[col + 1] - dstX[col], dstY[row + 1] - dstY[row]};
            // A zero margin makes cells without width or height, which are skipped.
            if (!from.empty() && !dest.empty())
                p.drawBitmap(image, from, dest, 255, true);
        }
    }
}

}  // namespace

Picture::~Picture() = default;

bool Picture::createPicture(SkinWindow* owner, float x, float y, float w, float h, const std::string& imageBytes,
                            int drawMode, const PictureOptions& options)
{
    // A live control is left untouched; its picture is changed with setImage or setBitmap.
    if (live())
        return false;
    m_bytes = imageBytes;
    AnimatedImage anim = loadAnimationFromBytes(imageBytes);
    for (Bitmap& frame : anim.frames)
        frame = padded(frame);
    m_frames = std::move(anim.frames);
    m_delays = std::move(anim.delaysMs);
    m_frame = 0;
    m_drawMode = std::clamp(drawMode, 0, 3);
    m_nineGrid = options.nineGrid;
    m_takesMouse = options.takesMouse;
    // The frames and options are set first, so that a paint or event arriving as soon as the
    // control exists finds them ready.
    if (!create(owner, RectF{x, y, w, h}, KIND_PICTURE, options.visible, false, CursorKind::Arrow))
        return false;
    if (options.opacity != 255)
        setOpacity(options.opacity);
    startAnimation();
    return true;
}

// Needs a live control. A single frame stops the timer, which matters when a still picture
// replaces an animation.
void Picture::startAnimation()
{
    if (!live())
        return;
    if (m_frames.size() > 1) {
        const int delay = m_delays.empty() || m_delays[0] <= 0 ? kDefaultFrameDelayMs : m_delays[0];
        startTimer(delay);
    } else {
        stopTimer();
    }
}

void Picture::setImage(const std::string& bytes)
{
    AnimatedImage anim = loadAnimationFromBytes(bytes);
    replaceFrames(bytes, std::move(anim.frames), std::move(anim.delaysMs));
}

// An empty bitmap leaves no frames, so the control is shown cleared. The stored bytes are emptied
// too, as they would no longer match the picture.
void Picture::setBitmap(const Bitmap& bitmap)
{
    std::vector<Bitmap> frames;
    std::vector<int> delays;
    if (!bitmap.empty()) {
        frames.push_back(bitmap);
        delays.push_back(0);
    }
    replaceFrames(std::string(), std::move(frames), std::move(delays));
}

void Picture::replaceFrames(std::string bytes, std::vector<Bitmap> frames, std::vector<int> delays)
{
    // Padding is done before the swap, on the calling thread, which keeps the work on the window
    // thread short.
    for (Bitmap& frame : frames)
        frame = padded(frame);
    auto apply = [this, bytes = std::move(bytes), frames = std::move(frames), delays = std::move(delays)]() mutable {
        m_bytes = std::move(bytes);
        m_frames = std::move(frames);
        m_delays = std::move(delays);
        // The new list may be shorter, so the old position cannot be kept.
        m_frame = 0;
        if (live()) {
            startAnimation();
            repaint();
        }
    };
    if (live())
        sendToWindowThread(apply);
    else
        apply();
}

void Picture::setDrawMode(int drawMode)
{
    // Values outside the range go to the nearest mode: -1 becomes 0 and 9 becomes 3.
    m_drawMode = std::clamp(drawMode, 0, 3);
    if (live())
        repaint();
}

void Picture::paint()
{
    Bitmap& buffer = backBuffer();
    if (buffer.empty())
        return;
    Painter p(buffer);
    // Cleared before the check for frames, so that removing the picture also removes what was
    // drawn before.
    p.clear();
    if (m_frames.empty())
        return;
    const Bitmap& image = m_frames[static_cast<std::size_t>(m_frame) % m_frames.size()];
    if (image.empty())
        return;
    // Frames are kept padded (see padded()): the picture is at (1, 1).
    const float iw = static_cast<float>(image.width() - 2), ih = static_cast<float>(image.height() - 2);
    const float w = width(), h = height();
    const RectF whole{1, 1, iw, ih};
    switch (m_drawMode) {
    case PICTURE_STRETCHED:
        p.drawBitmap(image, whole, RectF{0, 0, w, h}, 255, true);
        break;
    case PICTURE_CENTRED:
        // Rounding down keeps the picture on whole pixels, so it is copied unblurred: width 50 in
        // 101 starts at 25, not 25.5. A larger picture gets a negative start and loses about as
        // much on each side.
        p.drawBitmap(image, whole, RectF{std::floor((w - iw) / 2), std::floor((h - ih) / 2), iw, ih}, 255, true);
        break;
    case PICTURE_NINE_GRID:
        // Without margins the grid is a single cell, so the whole picture is stretched in one
        // call.
        if (m_nineGrid == std::array<int, 4>{0, 0, 0, 0})
            p.drawBitmap(image, whole, RectF{0, 0, w, h}, 255, true);
        else
            drawNineGrid(p, image, RectF{0, 0, w, h}, m_nineGrid);
        break;
    default:
        // The picture keeps its own size at the top left; what exceeds the control is cut off.
        p.drawBitmap(image, whole, RectF{0, 0, iw, ih}, 255, true);
        break;
    }
}

int Picture::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_TAKES_PRESSES:
        return m_takesMouse ? 0 : -1;
    case EV_TIMER:
        if (m_frames.size() > 1) {
            m_frame = (m_frame + 1) % static_cast<int>(m_frames.size());
            // The delay belongs to the frame just chosen. With delays 50, 0, 200 the second frame
            // stays for the default 100 ms and the third for 200. A missing delay also gets the
            // default.
            const int delay = m_delays.size() > static_cast<std::size_t>(m_frame) && m_delays[m_frame] > 0
                                  ? m_delays[m_frame]
                                  : kDefaultFrameDelayMs;
            startTimer(delay);
            repaint();
        }
        return 0;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

}  // namespace ui
