#pragma once
// Decoding pictures held in memory (PNG, GIF with its frames, JPEG, BMP).

#include "ui/Bitmap.h"

#include <string_view>
#include <vector>

namespace ui {

// The picture the bytes hold, as an ARGB bitmap (the first frame of an
// animation). With `prependPngSignature` the eight PNG signature bytes are
// put in front first (for data stored without them). Empty or undecodable
// input gives an empty bitmap.
Bitmap loadImageFromBytes(std::string_view bytes, bool prependPngSignature = false);

// Every frame of an animated GIF with its delay in milliseconds; other
// pictures give one frame with delay 0. Empty when undecodable.
struct AnimatedImage {
    std::vector<Bitmap> frames;
    std::vector<int> delaysMs;
};
AnimatedImage loadAnimationFromBytes(std::string_view bytes);

}  // namespace ui
