#pragma once
// Every script text that the page operations send to a page, in one place.
// Texts are printf-style templates where they take values; callers escape
// selectors and values before filling them in.

namespace browser::scripts {

// --- navigation, load completion, frames and geometry ---
// --- end of navigation, load completion, frames and geometry ---

// --- content and element scripts ---
// --- end of content and element scripts ---

}  // namespace browser::scripts
