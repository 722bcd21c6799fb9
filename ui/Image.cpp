/*
 * Decodes pictures with stb_image into premultiplied ARGB bitmaps on cairo surfaces. Both loaders
 * request four channels per pixel, convert the decoder's buffer with fromRgba and then release it.
 * GIF data goes through the multi-frame decoder first; if that fails, or for other formats, the
 * single-picture loader supplies one frame with delay 0.
 */
#include "ui/Image.h"

#include <stb_image.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace ui {
namespace {

// RGBA rows from the decoder into a premultiplied ARGB bitmap.
Bitmap fromRgba(const unsigned char* rgba, int width, int height)
{
    Bitmap out(width, height);
    if (out.empty())
        return out;
    unsigned char* dst = out.data();
    for (int y = 0; y < height; ++y) {
        // The stride counts bytes, so the row is found before the cast to pixels. Source rows are
        // packed, width * 4 bytes each.
        auto* row = reinterpret_cast<std::uint32_t*>(dst + y * out.stride());
        const unsigned char* src = rgba + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, src += 4) {
            const std::uint32_t a = src[3];
            // Adding 127 rounds to nearest: c 3 with alpha 128 is 384 / 255, about 1.5, and gives
            // 511 / 255 = 2 where plain division would give 1.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
        }
    }
    // The pixels were written directly, so cairo must be told before it draws from the surface.
    cairo_surface_mark_dirty(out.surface());
    return out;
}

bool isGif(std::string_view bytes)
{
    return bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a");
}

}  // namespace

Bitmap loadImageFromBytes(std::string_view bytes, bool prependPngSignature)
{
    if (bytes.empty())
        return {};
    // Declared outside the if because bytes may point into it until decoding is done.
    std::string owned;
    if (prependPngSignature) {
        owned.assign("\x89PNG\r\n\x1a\n", 8);
        owned.append(bytes);
        bytes = owned;
    }
    int w = 0, h = 0, comp = 0;
    unsigned char* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &w, &h, &comp, 4);
    if (!rgba)
        return {};
    Bitmap out = fromRgba(rgba, w, h);
    stbi_image_free(rgba);
    return out;
}

AnimatedImage loadAnimationFromBytes(std::string_view bytes)
{
    AnimatedImage out;
    if (bytes.empty())
        return out;
    if (isGif(bytes)) {
        int* delays = nullptr;
        int w = 0, h = 0, frames = 0, comp = 0;
        unsigned char* data =
            stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                      &delays, &w, &h, &frames, &comp, 4);
        if (data) {
            for (int i = 0; i < frames; ++i) {
                // Frames lie one after another in a single block, w * h * 4 bytes apart; each is
                // copied out before the block is freed.
                out.frames.push_back(fromRgba(data + static_cast<std::size_t>(i) * w * h * 4, w, h));
                out.delaysMs.push_back(delays ? delays[i] : 0);
            }
            stbi_image_free(data);
            if (delays)
                stbi_image_free(delays);
            return out;
        }
    }
    Bitmap single = loadImageFromBytes(bytes);
    if (!single.empty()) {
        out.frames.push_back(std::move(single));
        out.delaysMs.push_back(0);
    }
    return out;
}

}  // namespace ui
