#pragma once
// The caption-button image strip (729 x 20): for each button type its
// normal, hover and pressed glyphs side by side, drawn by the program.

#include <string>

namespace ui {

// PNG bytes of the strip without the 8-byte PNG signature, the way the
// strip is stored.
std::string captionStripBytes();

// PNG bytes of the program's small window icon (16 x 16).
std::string classIconBytes();

}  // namespace ui
