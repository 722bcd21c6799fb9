/*
 * Wraps a reference-counted cairo ARGB32 image surface as a value type. Copying a Bitmap only adds
 * a reference, while copy() makes a new surface and fills it through copyFrom(). Byte access goes
 * through data(), which flushes cairo's pending drawing first; after bytes are written cairo has
 * to be told, which setPixel() and copyFrom() do themselves. An empty bitmap has a null surface
 * and zero size, and reads on it give null or 0.
 */
#include "ui/Bitmap.h"

#include <cairo.h>

#include <cstring>
#include <utility>

namespace ui {

Bitmap::Bitmap(int width, int height)
{
    if (width < 1 || height < 1)
        return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // On failure cairo returns an error surface, not null, so the status has to be asked. That
    // object still needs its destroy call, and the members keep their empty defaults.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    m_surface = s;
    m_width = width;
    m_height = height;
}

Bitmap::Bitmap(const Bitmap& other) : m_surface(other.m_surface), m_width(other.m_width), m_height(other.m_height)
{
    if (m_surface)
        cairo_surface_reference(m_surface);
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    if (this != &other) {
        // The temporary takes its own reference before the old one here is dropped, so the surface
        // survives even when both objects already share it.
        Bitmap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : m_surface(std::exchange(other.m_surface, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0))
{
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept
{
    if (this != &other) {
        // The reference held here is given up first. The self check above matters: a self-move
        // would otherwise destroy the surface it is about to keep.
        if (m_surface)
            cairo_surface_destroy(m_surface);
        m_surface = std::exchange(other.m_surface, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
    }
    return *this;
}

Bitmap::~Bitmap()
{
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

unsigned char* Bitmap::data()
{
    if (!m_surface)
        return nullptr;
    cairo_surface_flush(m_surface);
    return cairo_image_surface_get_data(m_surface);
}

const unsigned char* Bitmap::data() const
{
    if (!m_surface)
        return nullptr;
    cairo_surface_flush(m_surface);
    return cairo_image_surface_get_data(m_surface);
}

void Bitmap::markDirty()
{
    if (m_surface)
        cairo_surface_mark_dirty(m_surface);
}

int Bitmap::stride() const
{
    return m_surface ? cairo_image_surface_get_stride(m_surface) : 0;
}

Argb Bitmap::pixel(int x, int y) const
{
    if (!m_surface || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    std::uint32_t p;
    std::memcpy(&p, data() + y * stride() + x * 4, 4);
    const std::uint32_t a = p >> 24;
    // Fully transparent pixels carry no colour, and the division below needs a nonzero alpha.
    if (a == 0)
        return 0;
    // Undoes the premultiplication, rounded to nearest: a stored 64 at alpha 128 gives (16320 +
    // 64) / 128 = 128. The cap matters when a channel written through data() exceeds its alpha.
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

void Bitmap::setPixel(int x, int y, Argb colour)
{
    if (!m_surface || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const std::uint32_t a = colour >> 24;
    // Rounded scaling by alpha: 200 at alpha 128 is stored as (25600 + 127) / 255 = 100. pixel()
    // then reads back 199, so low alphas lose some colour precision.
    auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    const std::uint32_t p =
        (a << 24) | (pre((colour >> 16) & 0xFF) << 16) | (pre((colour >> 8) & 0xFF) << 8) | pre(colour & 0xFF);
    std::memcpy(data() + y * stride() + x * 4, &p, 4);
    cairo_surface_mark_dirty(m_surface);
}

void Bitmap::clear(Argb colour)
{
    if (!m_surface)
        return;
    cairo_t* cr = cairo_create(m_surface);
    // SOURCE replaces the pixels. With cairo's default OVER, clearing to a transparent colour
    // would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, redOf(colour) / 255.0, greenOf(colour) / 255.0, blueOf(colour) / 255.0,
                          alphaOf(colour) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
}

Bitmap Bitmap::copy() const
{
    Bitmap out(m_width, m_height);
    if (!out.empty())
        out.copyFrom(*this, RectI{0, 0, m_width, m_height});
    return out;
}

void Bitmap::copyFrom(const Bitmap& source, const RectI& area)
{
    if (!m_surface || source.empty())
        return;
    // Clipping against both sizes keeps each row copy inside both buffers, so an area reaching
    // past either bitmap is simply cut.
    const RectI r = area.intersected({0, 0, m_width, m_height}).intersected({0, 0, source.width(), source.height()});
    if (r.empty())
        return;
    const unsigned char* src = source.data();
    unsigned char* dst = data();
    // Copied row by row because each bitmap has its own stride, which can be longer than its
    // visible pixels.
    for (int row = r.y; row < r.y + r.h; ++row)
        std::memcpy(dst + row * stride() + r.x * 4, src + row * source.stride() + r.x * 4,
                    static_cast<std::size_t>(r.w) * 4);
    cairo_surface_mark_dirty(m_surface);
}

namespace {
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length)
{
    // cairo calls this repeatedly with pieces of the file; the closure is the string that
    // encodePng() returns.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string Bitmap::encodePng() const
{
    std::string out;
    if (m_surface)
        cairo_surface_write_to_png_stream(m_surface, appendPng, &out);
    return out;
}

}  // namespace ui
