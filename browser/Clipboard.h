#pragma once
// Where the DevTools layer puts texts meant for the user's clipboard. The
// layer does not know the window toolkit: the program sets a writer when it
// has a window, and without one the texts are not placed anywhere.

#include <functional>
#include <string>

namespace browser {

using ClipboardWriter = std::function<void(const std::string& text)>;

// Sets (or, with an empty writer, removes) the clipboard writer.
void setClipboardWriter(ClipboardWriter writer);
// Hands the text to the writer; false when none is set.
bool writeClipboard(const std::string& text);

}  // namespace browser
